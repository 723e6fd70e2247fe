// The names of the program's files of a day: the received records "SAL_YYYYMMDD.Txt" in the
// working folder, and whatever else is kept per day beside them under a prefix of its own.
// The recorder makes the names and every reader parses them back here, so the two cannot
// disagree at midnight.
#pragma once

#include <string>
#include <string_view>

// The day's data file's prefix.
inline constexpr std::string_view PrefijoDatos = "SAL_";
// The day's events file's prefix: the port's changes of state and the program's start and end.
inline constexpr std::string_view PrefijoEventos = "EVENTOS_";

// The file of day `fecha` (YYYYMMDD): the prefix, the date's digits, ".Txt".
std::string NombreArchivoDia(int fecha, std::string_view prefijo = PrefijoDatos);

// The date of a name NombreArchivoDia makes (a bare name, no folder), also with ".gz" after
// it: the prefix, eight digits that are a date of the calendar, ".Txt". 0 for any other name.
int FechaArchivoDia(std::string_view nombre, std::string_view prefijo = PrefijoDatos);

// Whether YYYYMMDD is a day of the calendar (29 February only in a leap year).
bool FechaValida(int fecha);
