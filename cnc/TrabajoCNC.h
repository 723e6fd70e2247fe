// SPDX-License-Identifier: GPL-3.0-or-later
// A command job as the operator follows it: where it stands, whether it is paused, how long it
// has run and how long it may still take, as the status line under the log shows it.
//
// The job's time is counted in the tick's intervals, as the command clock is: from the tick
// that sends its first command, in every tick that it runs. A paused job counts no time, so the
// estimate stays right after a pause. The estimate is the mean time between the commands sent
// so far, times the commands still to send, less the time since the last one.
#pragma once

#include <QString>

class TrabajoCNC {
  public:
    enum class Fase { Ninguno, Armado, Pausado, Terminado, Detenido };

    // A job armed to send commands `desde`..`total`; `guiado` when the operator steers it beyond
    // the plain "Iniciar CNC" (see Guiado).
    void Arma(int desde, int total, bool guiado);
    // No job: the status line is empty again.
    void Quita() { *this = {}; }
    // Command `indice` has gone to the transmit queue.
    void Envia(int indice);
    // A tick of a running job.
    void Cuenta(int ms) {
        if (enviados_ > 0) ms_ += ms;
    }
    void Pausa() { fase_ = Fase::Pausado; }
    void Continua() { fase_ = Fase::Armado; }
    void Guia() { guiado_ = true; }
    void Termina() { fase_ = Fase::Terminado; }
    void Detiene() { fase_ = Fase::Detenido; }

    Fase Estado() const { return fase_; }
    bool Pausado() const { return fase_ == Fase::Pausado; }
    // Paused, continued, started from a chosen command, or run with OpcionesCNC.Txt: such a job
    // logs its time when it ends. A job of plain "Iniciar CNC" logs what it always has.
    bool Guiado() const { return guiado_; }
    // The command the job started from, and how many it has sent.
    int Desde() const { return desde_; }
    int Enviados() const { return enviados_; }

    // The status line: "CNC 6/12 · 0:42 · quedan ~1:10" while it runs ("esperando acuse" when
    // `esperaAcuse`), "CNC 6/12 · en pausa", "CNC 12/12 · terminado en 2:31" or
    // "... · detenido en ..." after; empty without a job.
    QString Linea(bool esperaAcuse) const;
    // The job's time for the log, "0:02:31".
    QString Duracion() const;
    // "2:31" below an hour, "1:02:31" from one on.
    static QString Tiempo(long long ms);

  private:
    Fase fase_ = Fase::Ninguno;
    int total_ = 0;
    int desde_ = 0;
    int ultimo_ = 0;         // the last command sent (the one before the first, while none is)
    int enviados_ = 0;       // commands sent by this job
    long long ms_ = 0;       // the job's time
    long long msUltimo_ = 0; // the job's time when the last command was sent
    bool guiado_ = false;
};
