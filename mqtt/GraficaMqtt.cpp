// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/GraficaMqtt.h"

#include "grafica/VentanaGrafica.h"
#include "mqtt/AjustesMqtt.h"
#include "mqtt/OrigenMqtt.h"

#include <QApplication>
#include <cstdio>
#include <unistd.h>

std::unique_ptr<OrigenMqtt> CreaOrigenMqtt(const QString& direccion, const QString& conf,
                                           const QStringList& campos, QStringList& avisos) {
    QString error;
    const auto d = LeeDireccionSuscripcion(direccion.toStdString(), error);
    if (!d) {
        avisos << QStringLiteral(" --grafica: ") + error;
        return nullptr;
    }
    const QString noSeAbre = QStringLiteral("; no se abre la gráfica");
    // The server is the address's; mqtt.conf gives the rest, as it does to the recorder.
    const LecturaAjustesMqtt lectura =
        LeeAjustesMqtt(conf.toStdString(), d->servidor.Url().toStdString(), noSeAbre);
    avisos << lectura.avisos;
    if (!lectura.ajustes) return nullptr;
    Secreto clave;
    if (!LeeSecretosMqtt(*lectura.ajustes, clave, error)) {
        avisos << error + noSeAbre;
        return nullptr;
    }
    // A client of its own for every chart opened: two charts, or a chart and a recorder of this
    // machine, never take each other's connection.
    const std::string id = "serialkivo-grafica-" + HostMqtt() + "-" + std::to_string(::getpid());
    return std::make_unique<OrigenMqtt>(DatosConexionMqtt(*lectura.ajustes, clave, id), d->filtro,
                                        campos);
}

int AtiendeGraficaMqtt(const QString& direccion, const QString& conf, const FiltroDatos& filtro,
                       const QStringList& campos) {
    QStringList avisos;
    auto origen = CreaOrigenMqtt(direccion, conf, campos, avisos);
    for (const QString& a : avisos)
        std::fputs(("serialkivo:" + a + '\n').toUtf8().constData(), stderr);
    if (!origen) return 1;
    const QString nombre = origen->Direccion();
    TGrafica grafica(std::move(origen), nombre, nullptr, filtro);
    grafica.show();
    return QApplication::exec();
}
