// SPDX-License-Identifier: GPL-3.0-or-later
// The day's files as CSV for a spreadsheet.
#pragma once

#include "datos/LectorDatos.h"

#include <QString>
#include <QStringList>
#include <cstdio>

// Writes "fecha_hora,<field>,..." and one row per record with numbers to `salida`, quoted as
// RFC 4180 says, lines ending in CR LF; a field's unit follows its name ("P [hPa]"). Only the
// records and fields `filtro` lets through are written, the fields it names in its order. A
// file that cannot be read, a name without a date, or no number in any file is told on
// `errores` and gives 1; a field asked for that no file has gives 2; otherwise 0. At most
// ColumnasCsv columns are written: the fields that first appear after those are left out, and
// `errores` says how many. The cost of a record is linear in its fields, however many names
// the files hold.
int EscribeCsv(const QStringList& rutas, std::FILE* salida, std::FILE* errores,
               const FiltroDatos& filtro = {});

// The columns of the CSV at most, fecha_hora included: what a spreadsheet opens whole.
constexpr int ColumnasCsv = 1000;

// A CSV cell: quoted when it holds a comma, a quote or a line end, its quotes doubled.
QByteArray CeldaCsv(const QByteArray& texto);
