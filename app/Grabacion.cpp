// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Grabacion.h"

#include "mqtt/VentanaMqtt.h"
#include "util/CarpetaExclusiva.h"

// Ties the events file and publishing to holding the working folder: IniciaArchivo tries to take
// it, and if that fails both are left to Arranca, run from a callback.
Grabacion::Grabacion(Nucleo& f, const QString& retencion, const OpcionesMqtt& mqtt)
    : f_(f), retencion_(retencion), mqtt_(mqtt) {}

Grabacion::~Grabacion() {
    // The callback captures this, so an empty one is handed over before the members go.
    AlTomarCarpeta({});
    publicacion_.reset();
    archivado_.reset();
}

void Grabacion::IniciaArchivo() {
    propia_ = TomaCarpetaTrabajo().empty();
    if (propia_) {
        archivado_ = std::make_unique<Archivado>(f_, retencion_);
        return;
    }
    // Taken by an "Inicializa": the start's event first, then the port's, as at a start.
    AlTomarCarpeta([this] { Arranca(); });
}

void Grabacion::IniciaPublicacion() {
    if (propia_) publicacion_ = IniciaMqtt(f_, mqtt_);
}

void Grabacion::Arranca() {
    archivado_ = std::make_unique<Archivado>(f_, retencion_);
    publicacion_ = IniciaMqtt(f_, mqtt_);
}

void Grabacion::Termina() {
    // Null until the folder is taken: no start was written, so no end is.
    if (archivado_) archivado_->Termina();
}
