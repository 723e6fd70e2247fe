// SPDX-License-Identifier: GPL-3.0-or-later
// Where the broker's acknowledgements have reached: the day's file and the byte offset after
// the last record it acknowledged, in order. Kept in the working folder as one line,
// "SAL_20261215.Txt 10234", so a recorder started again (after a crash too) publishes from
// there and nothing in between is lost.
#pragma once

#include "mqtt/ColaDia.h"

#include <QString>
#include <optional>
#include <string>
#include <vector>

inline constexpr char ArchivoPosicionMqtt[] = "PosicionMQTT.Txt";

// The position in the file `ruta`; none when there is no file, and also when it cannot be read
// or holds something else, which `ilegible` then says.
std::optional<PuntoCola> LeePosicionMqtt(const std::string& ruta, bool& ilegible);

// Where `pos` stands among the records of day `fecha`'s file, as the queue's reader finds
// them (a compressed day too): the record boundary at or before it, and whether that is `pos`
// itself, the start of the record `pos` falls in, or the end of the last whole record of a
// file that ends before `pos`.
struct LimiteRegistro {
    enum Como { Exacto, EnMedio, PasadoFinal };
    long long pos = 0;
    Como como = Exacto;
};
LimiteRegistro LimiteAnterior(const std::string& carpeta, int fecha, long long pos);

// Where publishing starts on day `hoy`: the kept position when it is a record boundary of a
// day no later than today (or of a day without a file). Otherwise the nearest record
// boundary before it; for a later day than today, the start of the last day up to today that
// has a file; for a position that cannot be read, the start of the oldest day with a file.
// So a record may go out twice, none is left out or torn. `aviso` says what was found and
// where publishing starts instead, once.
PuntoCola InicioPublicacion(const std::string& carpeta, int hoy, QString& aviso);

// The log line of a position not used: what it named and why (`motivo`), and where publishing
// goes on instead.
QString AvisoPosicionMqtt(const QString& hallado, PuntoCola desde);

// Writes the position so that a reader (or the next start, after any crash) finds either the
// old line or the new one, never a part: a file of its own beside it, renamed over it. Neither is
// written through a link. 0, or the system's error code.
int EscribePosicionMqtt(const std::string& ruta, PuntoCola p);
