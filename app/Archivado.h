// SPDX-License-Identifier: GPL-3.0-or-later
// What the recorder keeps beside the day's files, for the window and --headless alike: the
// day's events file (EVENTOS_YYYYMMDD.Txt, dias/Eventos.h), one time-stamped line per change
// of the port's state, per silence of the device and at the program's start and end; and the
// retention rule
// (retencion.conf), whose notes and actions go to the log.
#pragma once

#include "app/Nucleo.h"

#include <QObject>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

class TareaRetencion;

class Archivado : public QObject {
  public:
    // A line of the events file that could not be written waits for the next one, up to this
    // many; the oldest go first beyond it.
    static constexpr size_t EventosEnEsperaMaximos = 1000;

    // Writes the start, follows the window's port, reads the retention rule (`retencionConf`:
    // --retencion-conf, empty to look it up) and, when there is one, starts its passes in the
    // working folder.
    Archivado(Nucleo& f, const QString& retencionConf = {});
    // Termina, when it has not been called.
    ~Archivado() override;
    // Writes the end, once; a pass of the rule still under way stops.
    void Termina();

    TareaRetencion* Retencion() const { return retencion_.get(); }

  private:
    void AnotaEvento(std::string_view texto);
    void AlCambioPuerto(EstadoPuerto estado, const QString& linea);
    Nucleo& f_;
    struct Evento {
        int fecha;
        std::string registro;
    };
    std::deque<Evento> enEspera_;
    bool terminado_ = false;
    std::unique_ptr<TareaRetencion> retencion_;
};
