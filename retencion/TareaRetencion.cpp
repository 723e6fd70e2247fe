// SPDX-License-Identifier: GPL-3.0-or-later
#include "retencion/TareaRetencion.h"

#include "util/Formato.h"

#include <QFile>
#include <chrono>
#include <ctime>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

TareaRetencion::TareaRetencion(const ReglaRetencion& regla, const QString& carpeta, QObject* parent)
    : QObject(parent), retencion_(regla), carpeta_(QFile::encodeName(carpeta).toStdString()) {
    periodo_.setInterval(PeriodoMs);
    connect(&periodo_, &QTimer::timeout, this, [this] { Pasa(FechaEntera()); });
}

TareaRetencion::~TareaRetencion() {
    periodo_.stop();
    cancelar_ = true;
    if (hilo_.joinable()) hilo_.join();
}

void TareaRetencion::Inicia() {
    Pasa(FechaEntera());
    periodo_.start();
}

void TareaRetencion::Pasa(int hoy) {
    const auto monotono = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // The system's time itself (no local time converted back, which is ambiguous in the hour
    // a change to winter time repeats), moved by whole days when `hoy` is another day.
    const std::time_t ahora = std::time(nullptr);
    std::tm tm{};
    localtime_r(&ahora, &tm);
    const int fecha = (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
    const int64_t segundos =
        int64_t(ahora) +
        (hoy == fecha ? 0 : SegundosLocales(hoy, 120000) - SegundosLocales(fecha, 120000));
    Pasa(InstanteRetencion{hoy, segundos, int64_t(monotono.count())});
}

void TareaRetencion::Pasa(const InstanteRetencion& ahora) {
    if (ocupada_) return;
    if (hilo_.joinable()) hilo_.join(); // the last pass, over already
    ocupada_ = true;
    hilo_ = std::thread([this, ahora] {
        // The worker yields the processor and the disk to the recorder whenever both want
        // them: it runs only when the processor would be idle otherwise (a low nice value is
        // not enough: the threads of one program share one scheduling group, so a busy worker
        // at nice 19 still made the tick wait behind other programs on a loaded machine), and
        // at the lowest priority of the disk's best effort.
        const sched_param ninguna{};
        if (::sched_setscheduler(0, SCHED_IDLE, &ninguna) != 0)
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
        constexpr int ClaseMejorEsfuerzo = 2, DeLaClase = 13, QuienHilo = 1;
        ::syscall(SYS_ioprio_set, QuienHilo, ::gettid(), ClaseMejorEsfuerzo << DeLaClase | 7);
        retencion_.Pasada(carpeta_, ahora, cancelar_, [this](const std::string& linea) {
            QMetaObject::invokeMethod(
                this, [this, l = QString::fromStdString(linea)] { emit Anota(l); },
                Qt::QueuedConnection);
        });
        QMetaObject::invokeMethod(
            this,
            [this] {
                ocupada_ = false;
                emit PasadaTerminada();
            },
            Qt::QueuedConnection);
    });
}
