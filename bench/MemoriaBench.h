// SPDX-License-Identifier: GPL-3.0-or-later
// The process's own memory figures, as the kernel reports them in /proc/self/status.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

// The field `campo` ("VmRSS:" the resident memory now, "VmHWM:" its peak) in kB; 0 when the
// kernel does not report it.
inline long MemoriaKb(const char* campo) {
    std::ifstream f("/proc/self/status");
    std::string linea;
    while (std::getline(f, linea))
        if (linea.rfind(campo, 0) == 0) return std::atol(linea.c_str() + std::strlen(campo));
    return 0;
}
