// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes as Settings.Txt and as a text file read field by field: the reader must not
// crash, hang or read out of bounds, and its results must keep their documented shape.
#include "util/Archivos.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {
int ArchivoEnMemoria(const uint8_t* datos, size_t n) {
    const int fd = memfd_create("lector", 0);
    if (fd < 0) std::abort();
    size_t hecho = 0;
    while (hecho < n) {
        const ssize_t w = write(fd, datos + hecho, n - hecho);
        if (w <= 0) std::abort();
        hecho += static_cast<size_t>(w);
    }
    return fd;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
    const int fd = ArchivoEnMemoria(datos, n);
    const std::string nombre = "/proc/self/fd/" + std::to_string(fd);

    // As the settings file: twelve numeric lines.
    if (!AbreLectura(nombre)) std::abort();
    for (int i = 0; i < 12; ++i) {
        const int v = LeeNumero();
        if (v < 0 || v > MaximoNumero) std::abort();
        SaltaLinea();
    }
    CierraLectura();

    // As the command file: text fields until the end.
    if (!AbreLectura(nombre)) std::abort();
    size_t campos = 0;
    while (!FinLectura()) {
        const std::string s = LeeCampoTexto();
        for (char c : s)
            if (c == '\r' || c == '\n' || c == '"' || c == ',') std::abort();
        SaltaLinea();
        if (++campos > n + 1) std::abort(); // every field consumes at least one byte
    }
    CierraLectura();
    close(fd);
    return 0;
}
