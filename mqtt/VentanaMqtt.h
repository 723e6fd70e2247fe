// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder's publishing to a broker, for the window and for --headless alike: the settings
// read, the publisher given what it needs from the window (the records it wrote, the port's
// state and name, the records still waiting for their file) and its lines taken into the log.
#pragma once

#include "app/Opciones.h"

#include <QMetaObject>
#include <QThread>
#include <memory>

class PublicadorMqtt;
class Nucleo;

// The publisher on a thread of its own, with its own event loop: reading the day's files back,
// making the payloads and talking to the broker (a TLS handshake, a slow disk) never take the
// window's thread, which records. It hears of the window through queued signals and the state
// the tick leaves for other threads (Nucleo::RecepcionOcupada, RegistrosEnEspera); its lines
// come back to the log the same way.
class PublicacionMqtt {
  public:
    PublicacionMqtt(Nucleo& f, std::unique_ptr<PublicadorMqtt> publicador);
    // The position reached is kept, the connection ends (the broker publishes the last will)
    // and the thread stops; the lines it left on the way are taken into the log.
    ~PublicacionMqtt();

  private:
    QThread hilo_;
    PublicadorMqtt* publicador_; // lives on hilo_, and is deleted there
    QMetaObject::Connection cambioPuerto_, datos_;
};

// None when nothing is configured or --sin-mqtt says so (the program is as without MQTT), or
// when the settings are refused (the log says why).
std::unique_ptr<PublicacionMqtt> IniciaMqtt(Nucleo& f, const OpcionesMqtt& o);
