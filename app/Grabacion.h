// SPDX-License-Identifier: GPL-3.0-or-later
// What makes the program the recorder of its working folder, beside recording itself: the
// events file and the retention rule (Archivado) and publishing to a broker (IniciaMqtt). They
// work on the folder's files, so they start only while the process holds the folder
// (util/CarpetaExclusiva.h): at once when it is free at the start, and otherwise, in a window
// started in a folder another recorder holds, at the "Inicializa" that finds it free. Until
// then such a window writes no event, runs no retention pass and publishes nothing: the
// folder's records are the other recorder's.
#pragma once

#include "app/Archivado.h"
#include "app/Opciones.h"

#include <memory>

class PublicacionMqtt;

class Grabacion {
  public:
    Grabacion(Nucleo& f, const QString& retencion, const OpcionesMqtt& mqtt);
    ~Grabacion();
    Grabacion(const Grabacion&) = delete;
    Grabacion& operator=(const Grabacion&) = delete;

    // The events and the retention rule, when the folder is this process's (taken now if
    // free); else both of these wait for the folder.
    void IniciaArchivo();
    // Publishing, when IniciaArchivo found the folder this process's: after the recorder took
    // the port, so the state published first is the port's own.
    void IniciaPublicacion();
    // The events file's last line, when it was started.
    void Termina();

    bool Iniciada() const { return archivado_ != nullptr; }

  private:
    void Arranca();
    Nucleo& f_;
    QString retencion_;
    OpcionesMqtt mqtt_;
    bool propia_ = false;
    std::unique_ptr<Archivado> archivado_;
    std::unique_ptr<PublicacionMqtt> publicacion_;
};
