// SPDX-License-Identifier: GPL-3.0-or-later
// The names of the program's files of a day: the received records "SAL_YYYYMMDD.Txt" in the
// working folder, and whatever else is kept per day beside them under a prefix of its own.
// The recorder makes the names and every reader parses them back here, so the two cannot
// disagree at midnight.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <string_view>
#include <vector>

// The day's data file's prefix.
inline constexpr std::string_view PrefijoDatos = "SAL_";
// The day's events file's prefix: the port's changes of state and the program's start and end.
inline constexpr std::string_view PrefijoEventos = "EVENTOS_";
// The day's moments file: one line per record of the day's data file, in the order written,
// "<pos> <ms> <±HHMM>": the record's byte offset in the day's file, its moment in UTC
// (milliseconds since the epoch, when its line ended) and the local offset from UTC then.
inline constexpr std::string_view PrefijoMomentos = "MOMENTOS_";
// What the retention rule adds to a day's name when it compresses it.
inline constexpr std::string_view FinComprimido = ".gz";

// The file of day `fecha` (YYYYMMDD): the prefix, the date's digits, ".Txt".
std::string NombreArchivoDia(int fecha, std::string_view prefijo = PrefijoDatos);

// The date of a name NombreArchivoDia makes (a bare name, no folder), also with ".gz" after
// it: the prefix, eight digits that are a date of the calendar, ".Txt". 0 for any other name.
int FechaArchivoDia(std::string_view nombre, std::string_view prefijo = PrefijoDatos);

// Whether YYYYMMDD is a day of the calendar (29 February only in a leap year).
bool FechaValida(int fecha);

// The date a day's file is of, from its name (FechaArchivoDia); a copy renamed by hand
// ("copia_20240305.txt") by the last eight digits in its name that are a date; 0 if none.
int FechaDeNombre(const QString& ruta);

// What a file tool says of a file whose name tells no day.
QString TextoSinFecha(const QString& ruta);

// The files in the order of their days (the date in each name), the given order kept within a
// day; none given means the day's file of the working folder.
QStringList ArchivosDelDia(QStringList rutas);

// The days of `carpeta` that have a file under `prefijo` (plain, compressed or both; whatever
// stands at the name: opening it decides whether it can be read), oldest first, each once.
std::vector<int> DiasDeCarpeta(const std::string& carpeta, std::string_view prefijo = PrefijoDatos);
