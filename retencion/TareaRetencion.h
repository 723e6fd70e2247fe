// SPDX-License-Identifier: GPL-3.0-or-later
// The retention rule at work beside the recorder: a pass at start and once an hour, each in a
// worker thread of its own, so that listing, compressing and removing never delay a tick. The
// worker touches no widget and no state of the window: its log lines come back as a signal,
// delivered on the thread this object lives in.
#pragma once

#include "retencion/Retencion.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <thread>

class TareaRetencion : public QObject {
    Q_OBJECT
  public:
    static constexpr int PeriodoMs = 3600 * 1000;

    // `carpeta`: the working folder, whose day's files the rule keeps.
    TareaRetencion(const ReglaRetencion& regla, const QString& carpeta, QObject* parent = nullptr);
    // A pass under way stops within a megabyte of work (its temporary file removed), and is
    // waited for.
    ~TareaRetencion() override;

    // A pass now, then once an hour.
    void Inicia();
    // A pass now, unless one is still under way; `hoy` is the day the pass counts ages from,
    // at the clock's time of day, with the monotonic clock's reading.
    void Pasa(int hoy);
    // The same at the clocks given (tests play a clock that steps).
    void Pasa(const InstanteRetencion& ahora);
    bool Ocupada() const { return ocupada_; }

  signals:
    // One action or note of a pass: a log line without its time stamp.
    void Anota(const QString& linea);
    void PasadaTerminada();

  private:
    Retencion retencion_; // the worker's only while a pass runs
    std::string carpeta_;
    std::thread hilo_;
    std::atomic<bool> cancelar_{false};
    std::atomic<bool> ocupada_{false};
    QTimer periodo_;
};
