// SPDX-License-Identifier: GPL-3.0-or-later
// The day's events file, written and read back here: EVENTOS_YYYYMMDD.Txt beside the day's data
// file holds one time-stamped line per change of the port's state (the log's own line of it) and
// the program's start and end. From it, the spans of a day when nothing could be recorded.
#pragma once

#include <QString>
#include <string_view>
#include <vector>

// The lines of the program's start and end in the events file, after the time stamp.
inline constexpr std::string_view TextoInicioPrograma = " Programa iniciado";
inline constexpr std::string_view TextoFinPrograma = " Programa terminado";

enum class MotivoAusencia {
    SinPrograma,  // the program was not running
    Cerrado,      // the program ran with its port closed (not opened yet, or closed)
    Desconectado, // the device went away under the open port
};

// A span of a day, in seconds since midnight, from `desde` up to `hasta` (86400: the day's end).
struct TramoAusencia {
    int desde;
    int hasta;
    MotivoAusencia motivo;
};

// The spans of day `fecha` (YYYYMMDD) when the port was not open, from the events files in
// `carpeta` (compressed ones too): that day's, and for the state at midnight the last one
// before it. A span still open when the day's file ends runs to the day's end (for today: up to
// now, as far as anyone knows). No events file for the day nor before it: no span, since
// nothing is known. A start after a start without an end between them (the program was killed)
// opens its span at the second start: when the first run ended is not known.
std::vector<TramoAusencia> TramosAusencia(const QString& carpeta, int fecha);

// Appends one line (its stamp and text, without a line end) to the events file of day `fecha`
// in the working folder, as a record of the day's file is appended (util/Archivos.h); throws
// ErrorES when it cannot be written.
void AnotaEventoDia(int fecha, const std::string& registro);
