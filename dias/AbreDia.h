// SPDX-License-Identifier: GPL-3.0-or-later
// The one rule on what is read as a day's file, for every reader of the day's files (the chart
// and its worker, --csv, the broker feed, retention): a regular file at the day's name, opened
// without following a link there and without waiting. A link, a folder, a FIFO, a socket or a
// device put at a day's name is refused at once, and never opened: opening a device can change
// it, and reading a FIFO waits for a writer that may never come. The recorder writes its days
// the same way (util/Archivos.h), so a day's file is only ever what the recorder wrote there.
//
// A day is its compressed file (the name with ".gz", which the retention rule makes) and its
// plain file, read in that order: records that reach a day after it was compressed wait in a
// plain file beside the ".gz" until the next pass adds them to it.
#pragma once

#include <QString>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>

// Opens `nombre` of folder `carpeta` (AT_FDCWD: the working folder; a path then works too) for
// reading when it is a regular file; `st` is then what was opened. -1 with errno otherwise:
// ENOENT nothing there, ELOOP a link, EISDIR a folder, ENXIO a FIFO, a socket or a device.
int AbreDia(int carpeta, const char* nombre, struct stat& st);
inline int AbreDia(const std::string& ruta, struct stat& st) {
    return AbreDia(AT_FDCWD, ruta.c_str(), st);
}

// The errno AbreDia gives for what of mode `modo` stands at a day's name (not a regular file).
int CodigoNoRegular(mode_t modo);

// Why the day's file at `ruta` could not be opened (AbreDia's errno), in the file tools' words:
// "no existe", "es una FIFO, no un archivo del día", ...
QString MotivoDia(const std::string& ruta, int codigo);

// Whether `ruta` names a compressed day's file, by its name (".gz", in any case).
bool EsNombreComprimido(std::string_view ruta);

// The files of the day named `ruta` (its plain name or the one with ".gz"), each when anything
// stands at its name: opening it then says whether it can be read.
struct PartesDia {
    std::string comprimido;  // the ".gz"; empty when there is none
    std::string plano;       // empty when there is none
    std::string nombrePlano; // the plain file's name, there or not
    bool Vacio() const { return comprimido.empty() && plano.empty(); }
};
PartesDia BuscaPartesDia(const std::string& ruta);
