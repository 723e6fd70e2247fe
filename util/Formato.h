// SPDX-License-Identifier: GPL-3.0-or-later
// Number, date and time formatting used by every message of the program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

std::string EnteroATexto(long long v);
std::string EnteroConCeros(long long v, int w);
std::string RealATexto(int w, int d, double x);
std::string EligeTexto(bool bandera, const std::string& a, const std::string& b);

// Packed local date YYYYMMDD and time HHMMSS; each call reads the clock once.
int FechaEntera();
int HoraEntera();

// Styles 1..4: "9:05:07", "9:05", " 9:05:07", " 9:05".
std::string FormatoHora(int v, int estilo);
// The time stamp that starts the time-stamped log lines and the records: style 3, " 9:05:07".
std::string MarcaHora(int hora);

// The clock behind FechaEntera and HoraEntera. Tests install a function returning a fixed
// moment; an empty function restores the system's local clock.
struct Momento {
    int fecha; // YYYYMMDD
    int hora;  // HHMMSS
};
void FijaReloj(std::function<Momento()> reloj);

// One reading of the clock with the moment in UTC beside the local date and time it gives:
// milliseconds since the epoch and the local offset from UTC (seconds east) at that moment.
// Under a clock set with FijaReloj, the local time read is taken as the system's zone names it,
// to the second.
struct MomentoExacto {
    int fecha;    // YYYYMMDD, as FechaEntera
    int hora;     // HHMMSS, as HoraEntera
    long long ms; // UTC, since the epoch
    int desfase;  // seconds east of UTC
};
MomentoExacto LeeMomento();
// Seconds since the epoch of the local time `hora` (HHMMSS) of the day `fecha` (YYYYMMDD), as the
// system's zone names it (a record's stamp on its day's file, say); -1 when the system cannot
// tell. `desfase`, when given, gets the local offset from UTC then (seconds east).
int64_t SegundosLocales(int fecha, int hora, int* desfase = nullptr);
// The clock as a moment in UTC (ms since the epoch), for tests that run the clock across a
// change of summer time: the local date and time follow it through the system's zone. An empty
// function restores the system's clock.
void FijaRelojUtc(std::function<long long()> reloj);
