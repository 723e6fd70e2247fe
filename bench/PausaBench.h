// SPDX-License-Identifier: GPL-3.0-or-later
// The window's longest stall in a benchmark: the longest gap between the turns of a 5 ms timer
// on its event loop, that is how long the tick could not run.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>

class PausaBench {
  public:
    // From now on. With `detalle`, each gap over 100 ms is told on standard error with the
    // moment it began (ms since now).
    explicit PausaBench(bool detalle = false) : detalle_(detalle) {
        reloj_.start();
        vigia_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&vigia_, &QTimer::timeout, [this] {
            const qint64 ahora = reloj_.elapsed();
            maxima_ = std::max(maxima_, ahora - ultimo_);
            if (detalle_ && ahora - ultimo_ > 100)
                std::fprintf(stderr, "stall %lld ms at %lld ms\n", ahora - ultimo_, ultimo_);
            ultimo_ = ahora;
        });
        vigia_.start(5);
    }
    qint64 Maxima() const { return maxima_; }

  private:
    bool detalle_;
    QElapsedTimer reloj_;
    QTimer vigia_;
    qint64 ultimo_ = 0, maxima_ = 0;
};
