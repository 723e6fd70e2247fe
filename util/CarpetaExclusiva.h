// SPDX-License-Identifier: GPL-3.0-or-later
// One recorder per working folder. The day's files, the events and the broker's position of a
// folder belong to the one device recorded there: a second recorder in the same folder would
// mix its records into them. So a recorder (the window at "Inicializa", --headless at its
// start) holds an exclusive lock (flock) on a small file of its own in the folder,
// .serialkivo.cerrojo, for as long as the process lives: the system drops it when the process
// ends, however it ends, so nothing is ever left to clean up. The file holds the owner's PID,
// for the refusal of the next one. The programs that only read the folder (--csv, --grafica,
// --list-ports) take no lock.
#pragma once

#include <functional>
#include <string>

inline constexpr const char* ArchivoCerrojoCarpeta = ".serialkivo.cerrojo";

// Takes the lock on the process's working folder, or keeps it when this process holds it
// already. Empty when the process holds it; otherwise the log's line that says who does:
// " Carpeta /home/ana ya en uso por serialkivo (PID 4242): cada equipo necesita su carpeta de
// trabajo". A folder where the lock file can be neither made nor opened, or whose file system
// has no locks, is not refused: nothing could be told about it, and the recorder's own writes
// say what is wrong with the folder.
std::string TomaCarpetaTrabajo();

// What to do once, the next time this process takes the lock on a folder (not when it keeps one
// it holds): called from within that TomaCarpetaTrabajo, before it returns. Empty: nothing.
void AlTomarCarpeta(std::function<void()> accion);
