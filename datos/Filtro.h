// SPDX-License-Identifier: GPL-3.0-or-later
// The range and the fields a reading is narrowed to (--desde, --hasta, --campos), from the
// operator's text.
#pragma once

#include "datos/LectorDatos.h"

#include <QString>
#include <QStringList>
#include <optional>

// A moment written "YYYY-MM-DD HH:MM[:SS]", or "HH:MM[:SS]" on day `fecha` (YYYYMMDD), the hour
// also of one digit as the day's file writes it: local time, ms since the epoch. None for any other
// text, or a time or day that does not exist.
std::optional<qint64> LeeMomento(const QString& texto, int fecha);

// Why `texto`, given to `opcion`, is not a moment.
QString TextoMomentoNoValido(const char* opcion, const QString& texto);

// What --desde, --hasta and --campos ask for, as the operator wrote it.
struct PedidoFiltro {
    QString desde, hasta; // empty: not given
    QStringList campos;   // empty: every field
    bool Vacio() const { return desde.isEmpty() && hasta.isEmpty() && campos.isEmpty(); }
};

// The filter, the short times taken on day `fecha` (the first file's). False, with `error`
// naming what is wrong, when a time cannot be read or the range ends before it begins.
bool ArmaFiltro(const PedidoFiltro& pedido, int fecha, FiltroDatos& filtro, QString& error);

// The title of a chart drawn to a file: the range when one was asked for, else the files'
// days ("Datos del 05/03/2024", "Datos del 05/03/2024 al 06/03/2024").
QString TituloDatos(const FiltroDatos& filtro, const QStringList& rutas);

// The first field asked for that the reading never met; empty when it met them all.
QString CampoDesconocido(const LectorDatos& lector, const FiltroDatos& filtro);
