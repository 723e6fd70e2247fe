// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/VentanaMqtt.h"

#include "app/Nucleo.h"
#include "mqtt/PublicadorMqtt.h"

#include <QCoreApplication>

namespace {
std::string TextoEstado(EstadoPuerto e) {
    switch (e) {
    case EstadoPuerto::Abierto:
        return "abierto";
    case EstadoPuerto::Desconectado:
        return "desconectado";
    case EstadoPuerto::Cerrado:
        break;
    }
    return "cerrado";
}

std::string NombreCom(const Nucleo& f) { return "COM" + std::to_string(f.NumPuerto); }
} // namespace

PublicacionMqtt::PublicacionMqtt(Nucleo& f, std::unique_ptr<PublicadorMqtt> publicador)
    : publicador_(publicador.release()) {
    hilo_.setObjectName(QStringLiteral("mqtt"));
    publicador_->moveToThread(&hilo_);
    QObject::connect(publicador_, &PublicadorMqtt::Aviso, &f.Avisos(),
                     [&f](const QString& texto, bool conHora) {
                         f.Log->Agrega(conHora ? Nucleo::ConHora(texto) : texto);
                     });
    // Queued: the tick that wrote the records ends before any of them is read back.
    QObject::connect(&f.Avisos(), &AvisosNucleo::RegistrosEscritos, publicador_,
                     &PublicadorMqtt::RegistrosNuevos, Qt::QueuedConnection);
    // The port's name is read here, on the window's thread, and handed on.
    cambioPuerto_ = QObject::connect(&f.Avisos(), &AvisosNucleo::CambioPuerto, &f.Avisos(),
                                     [&f, pub = publicador_](EstadoPuerto e, const QString&) {
                                         QMetaObject::invokeMethod(
                                             pub,
                                             [pub, estado = TextoEstado(e), nombre = NombreCom(f)] {
                                                 pub->CambioPuerto(estado, nombre);
                                             },
                                             Qt::QueuedConnection);
                                     });
    datos_ = QObject::connect(&f.Avisos(), &AvisosNucleo::CambioDatos, &f.Avisos(),
                              [pub = publicador_](bool sinDatos, const QString&) {
                                  QMetaObject::invokeMethod(
                                      pub, [pub, sinDatos] { pub->CambioDatos(sinDatos); },
                                      Qt::QueuedConnection);
                              });
    hilo_.start();
    QMetaObject::invokeMethod(publicador_, &PublicadorMqtt::Inicia, Qt::QueuedConnection);
}

PublicacionMqtt::~PublicacionMqtt() {
    QObject::disconnect(cambioPuerto_);
    QObject::disconnect(datos_);
    QMetaObject::invokeMethod(
        publicador_, [p = publicador_] { delete p; }, Qt::BlockingQueuedConnection);
    hilo_.quit();
    hilo_.wait();
    // Its last lines (a position that could not be kept) reach the log, even after the event
    // loop ended.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

std::unique_ptr<PublicacionMqtt> IniciaMqtt(Nucleo& f, const OpcionesMqtt& o) {
    if (o.sin) return nullptr;
    const LecturaAjustesMqtt lectura = LeeAjustesMqtt(o.conf.toStdString(), o.url.toStdString());
    for (const QString& aviso : lectura.avisos) f.Log->Agrega(aviso);
    if (!lectura.ajustes) return nullptr;
    const AjustesMqtt& a = *lectura.ajustes;

    Secreto clave;
    if (QString error; !LeeSecretosMqtt(a, clave, error)) {
        f.Log->Agrega(error + NoSePublicaMqtt);
        return nullptr;
    }

    PublicadorMqtt::Origen origen;
    origen.host = HostMqtt();
    origen.nombreFijo = !o.nombre.isEmpty();
    origen.nombre = origen.nombreFijo ? o.nombre.toStdString() : NombreCom(f);
    origen.puerto = f.PuertoAbierto ? "abierto" : "cerrado";
    origen.hayEnEspera = [&f] { return f.RegistrosEnEspera(); };
    // Received text not recorded yet, or a flood: so much of it that the port is held back, or
    // that the last tick worked off more than a serial line brings in seconds.
    origen.recibiendo = [&f] { return f.RecepcionOcupada(); };
    return std::make_unique<PublicacionMqtt>(
        f, std::make_unique<PublicadorMqtt>(a, std::move(clave), std::move(origen)));
}
