// SPDX-License-Identifier: GPL-3.0-or-later
// Benchmark of the retention rule and of reading compressed days.
//
// 1. The real window records a device sending 100 lines a second (so its tick never sleeps)
//    while the rule compresses an old day's file of 100 MB in its worker: how long the
//    compression takes, how far it shrinks the file, and the longest gap between two ticks
//    during it, against the same stretch of time before it (the tick's usual).
// 2. A compressed day of 1,000,000 records with three fields: --csv of it, and the chart's
//    reading and drawing of it, against the same day plain.
//
//   bench_retencion [megabytes=100] [records=1000000]
#include "bench/VentanaBench.h"
#include "datos/Csv.h"
#include "grafica/VentanaGrafica.h"
#include "retencion/Retencion.h"
#include "retencion/TareaRetencion.h"

#include <QDate>
#include <QElapsedTimer>
#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

namespace {
QString NombreDia(int edad) {
    const QDate d = QDate::currentDate().addDays(-edad);
    return QStringLiteral("SAL_%1.Txt").arg(d.year() * 10000 + d.month() * 100 + d.day());
}

// A day's file of `bytes` or `registros` records, whichever comes first: a logger's record a
// second fraction apart, three fields that drift.
std::string Dia(size_t bytes, long registros) {
    std::string todo;
    char b[96];
    for (long n = 0; n < registros && todo.size() < bytes; ++n) {
        const long s = n / 12 % 86400;
        todo.append(
            b, size_t(std::snprintf(b, sizeof b,
                                    "%2ld:%02ld:%02ld (10)DAT,%04ld,T=%.2f,H=%.1f,P=%.1f(13)\r\n",
                                    s / 3600, s / 60 % 60, s % 60, n % 10000, 20 + (n % 997) * 0.01,
                                    40 + (n % 331) * 0.1, 1000 + (n % 53) * 0.5)));
    }
    return todo;
}

bool Guarda(const QString& ruta, const std::string& texto) {
    QFile f(ruta);
    return f.open(QIODevice::WriteOnly) &&
           f.write(texto.data(), qint64(texto.size())) == qint64(texto.size());
}

// The gaps between consecutive ticks, longest, 99th percentile and median, in ms.
struct Ticks {
    std::vector<qint64> momentos; // ns
    void Anota(qint64 ns) { momentos.push_back(ns); }
    struct Huecos {
        double mayor = 0, p99 = 0, mediana = 0;
    };
    Huecos Entre(qint64 desde, qint64 hasta) const {
        std::vector<qint64> h;
        for (size_t i = 1; i < momentos.size(); ++i)
            if (momentos[i - 1] >= desde && momentos[i] <= hasta)
                h.push_back(momentos[i] - momentos[i - 1]);
        if (h.empty()) return {};
        std::sort(h.begin(), h.end());
        return {h.back() / 1e6, h[h.size() * 99 / 100] / 1e6, h[h.size() / 2] / 1e6};
    }
};
} // namespace

int main(int argc, char** argv) {
    const long megas = argc > 1 ? std::atol(argv[1]) : 100;
    const long registros = argc > 2 ? std::atol(argv[2]) : 1000000;
    VentanaBench banco(argc, argv);
    if (!banco.AbrePuerto()) return 1;

    // 1. Compressing while the tick runs.
    const QString viejo = NombreDia(10);
    const std::string dia = Dia(size_t(megas) * 1000 * 1000, 1L << 40);
    if (!Guarda(viejo, dia)) return 1;
    {
        // Last written ten days ago: a file written within the last day is never compressed.
        QFile f(viejo);
        if (!f.open(QIODevice::ReadWrite) ||
            !f.setFileTime(QDateTime::currentDateTime().addDays(-10),
                           QFileDevice::FileModificationTime))
            return 1;
    }
    std::atomic<bool> fin{false};
    std::thread dispositivo([&] {
        const char linea[] = "DAT T=21.5 H=40.2\r\n";
        while (!fin) {
            EscribeTodo(banco.entorno.pty.maestro, linea, sizeof linea - 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    QElapsedTimer reloj;
    reloj.start();
    Ticks ticks;
    QObject::connect(&banco.form.Timer1, &QTimer::timeout,
                     [&] { ticks.Anota(reloj.nsecsElapsed()); });
    const auto espera = [](int ms) {
        QEventLoop bucle;
        QTimer::singleShot(ms, &bucle, &QEventLoop::quit);
        bucle.exec();
    };
    espera(1000);
    const qint64 inicioBase = reloj.nsecsElapsed();
    espera(10000);
    const qint64 finBase = reloj.nsecsElapsed();

    ReglaRetencion regla;
    regla.comprimirDias = 1;
    TareaRetencion tarea(regla, QDir::currentPath());
    QString accion;
    QObject::connect(&tarea, &TareaRetencion::Anota, [&](const QString& l) { accion = l; });
    QEventLoop hastaFin;
    QObject::connect(&tarea, &TareaRetencion::PasadaTerminada, &hastaFin, &QEventLoop::quit);
    const qint64 inicio = reloj.nsecsElapsed();
    tarea.Pasa(QDate::currentDate().year() * 10000 + QDate::currentDate().month() * 100 +
               QDate::currentDate().day());
    hastaFin.exec();
    const qint64 finCompresion = reloj.nsecsElapsed();
    fin = true;
    dispositivo.join();
    const QFileInfo comprimido(viejo + QStringLiteral(".gz"));
    const Ticks::Huecos base = ticks.Entre(inicioBase, finBase);
    const Ticks::Huecos con = ticks.Entre(inicio, finCompresion);
    std::printf("compress %.1f MB: %.2f s, %.1f MB -> %.1f MB (ratio %.1f : 1)%s\n",
                double(dia.size()) / 1e6, (finCompresion - inicio) / 1e9, double(dia.size()) / 1e6,
                double(comprimido.size()) / 1e6,
                double(dia.size()) / double(std::max<qint64>(1, comprimido.size())),
                accion.contains(QStringLiteral(" comprimido (")) ? "" : " (NOT DONE)");
    std::printf("tick gaps (50 ms tick, device at 100 lines/s), median / p99 / longest: "
                "10 s before %.2f / %.2f / %.2f ms; while compressing %.2f / %.2f / %.2f ms\n",
                base.mediana, base.p99, base.mayor, con.mediana, con.p99, con.mayor);

    // 2. Reading a compressed day of `registros` records.
    const QString plano = NombreDia(3);
    const std::string grande = Dia(size_t(1) << 40, registros);
    if (!Guarda(plano, grande)) return 1;
    const QString gz = plano + QStringLiteral(".gz");
    {
        const int carpeta = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::atomic<bool> nunca{false};
        // Keep the plain one to compare: compress a copy. A day is read whole (its .gz, then
        // its plain file), so each form is measured with the other one aside.
        QFile::copy(plano, QStringLiteral("copia.Txt"));
        const ResultadoCompresion r = ComprimeDia(carpeta, plano.toStdString(), nunca);
        ::close(carpeta);
        std::printf("day of %ld records: %.1f MB, compressed %.1f MB\n", registros,
                    double(r.antes) / 1e6, double(r.despues) / 1e6);
    }
    std::FILE* nulo = std::fopen("/dev/null", "w");
    const auto mide = [&](const QString& ruta) {
        QElapsedTimer t;
        t.start();
        const int codigo = EscribeCsv({ruta}, nulo, stderr);
        const qint64 csv = t.elapsed();
        t.restart();
        TGrafica grafica({ruta}, false);
        grafica.resize(1200, 600);
        grafica.show();
        QCoreApplication::processEvents();
        grafica.grab();
        const qint64 grafico = t.elapsed();
        return QString::asprintf(
            "%s: --csv %lld ms%s; chart read and drawn %lld ms (%lld records)\n", qPrintable(ruta),
            static_cast<long long>(csv), codigo ? " (FAILED)" : "", static_cast<long long>(grafico),
            grafica.Registros());
    };
    const QString lineaGz = mide(gz);
    QFile::rename(gz, QStringLiteral("copia.Txt.gz"));
    QFile::rename(QStringLiteral("copia.Txt"), plano);
    const QString lineaPlano = mide(plano);
    QFile::rename(QStringLiteral("copia.Txt.gz"), gz);
    std::fputs(qPrintable(lineaPlano + lineaGz), stdout);
    std::fclose(nulo);
    return 0;
}
