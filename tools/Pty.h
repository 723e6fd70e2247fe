// SPDX-License-Identifier: GPL-3.0-or-later
// A pseudo-terminal pair that plays a serial device, for the simulator, the tests and the
// benchmarks. The master side is the device's end. The slave side is where the program opens
// "the port": we hold it open too, so the pair outlives the program's closes and reopens, and
// set it raw, so bytes cross unchanged before the program opens it with its own settings.
// Plain POSIX, no Qt.
#pragma once

#include <string>

struct ParPty {
    int maestro = -1;
    int esclavo = -1;
    std::string ruta; // the slave side's path
};

// Opens a pair, both sides close-on-exec, the master side non-blocking when asked. A call that
// fails raises std::system_error naming it, and leaves nothing open.
ParPty AbrePty(bool maestroSinBloqueo);

// Closes the sides still open.
void CierraPty(ParPty& par);
