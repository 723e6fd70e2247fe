// The day's files as CSV for a spreadsheet.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdio>

// Writes "fecha_hora,<field>,..." and one row per record with numbers to `salida`, quoted as
// RFC 4180 says, lines ending in CR LF. A file that cannot be read, a name without a date, or
// no number in any file is told on `errores` and gives 1; otherwise 0.
int EscribeCsv(const QStringList& rutas, std::FILE* salida, std::FILE* errores);

// A CSV cell: quoted when it holds a comma, a quote or a line end, its quotes doubled.
QByteArray CeldaCsv(const QByteArray& texto);
