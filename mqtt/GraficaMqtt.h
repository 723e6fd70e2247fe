// SPDX-License-Identifier: GPL-3.0-or-later
// What --grafica does with a broker's address, mqtt://HOST[:PUERTO]/FILTRO or mqtts://: the
// live chart of the records of every recorder whose topic the filter matches, connected with
// the user, password and TLS files of mqtt.conf, as the recorder connects.
#pragma once

#include "datos/LectorDatos.h"

#include <QString>
#include <QStringList>
#include <memory>

class OrigenMqtt;

// The chart's origin: `direccion` as the options checked it, `conf` --mqtt-conf (empty: the
// user's mqtt.conf, then the system's; neither is needed), `campos` the fields kept of each
// recorder (empty: all). What the settings have to say goes to `avisos`, one line each; none
// when they cannot be used.
std::unique_ptr<OrigenMqtt> CreaOrigenMqtt(const QString& direccion, const QString& conf,
                                           const QStringList& campos, QStringList& avisos);

// Needs the QApplication. Opens the chart window and returns the event loop's exit code; 1 when
// the settings cannot be used. The settings' lines go to standard error. `filtro` narrows the
// range (its fields are `campos`' business).
int AtiendeGraficaMqtt(const QString& direccion, const QString& conf, const FiltroDatos& filtro,
                       const QStringList& campos);
