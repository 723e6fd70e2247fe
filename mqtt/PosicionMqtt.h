// Where the broker's acknowledgements have reached: the day's file and the byte offset after
// the last record it acknowledged, in order. Kept in the working folder as one line,
// "SAL_20261215.Txt 10234", so a recorder started again (after a crash too) publishes from
// there and nothing in between is lost.
#pragma once

#include "mqtt/ColaDia.h"

#include <QString>
#include <optional>
#include <string>

inline constexpr char ArchivoPosicionMqtt[] = "PosicionMQTT.Txt";

// The position in the file `ruta`; none when there is no file, and also when it cannot be read
// or holds something else, which `aviso` then says.
std::optional<PuntoCola> LeePosicionMqtt(const std::string& ruta, QString& aviso);

// Writes the position so that a reader (or the next start, after any crash) finds either the
// old line or the new one, never a part: a file of its own beside it, renamed over it. Neither is
// written through a link. 0, or the system's error code.
int EscribePosicionMqtt(const std::string& ruta, PuntoCola p);
