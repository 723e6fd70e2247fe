// SPDX-License-Identifier: GPL-3.0-or-later
// Whole-program receive benchmark: a pseudo-terminal device floods the real window (offscreen)
// with 64-byte CR LF lines through the serial component, the tick, line assembly, banner, log
// and the day's data file. Prints throughput, the longest stall of the event loop, and memory.
//
//   bench_flujo [megabytes=20] [--sin-retorno]
//
// --sin-retorno sends one line of that many megabytes and no carriage return at all, then one
// CR at the end, and reports the time until the line is recorded.
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"
#include "bench/MemoriaBench.h"
#include "bench/PausaBench.h"
#include "bench/PtyBench.h"
#include "bench/VentanaBench.h"
#include "util/Formato.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    VentanaBench banco(argc, argv);
    if (!banco.AbrePuerto()) return 1;
    QApplication& app = banco.app;
    TForm1& form = banco.form;
    const int maestro = banco.entorno.pty.maestro;
    const PedidoBench pedido(argc, argv, "--sin-retorno");
    const long megas = pedido.megas;
    const size_t total = pedido.total;
    const bool sinRetorno = pedido.opcion;

    // The flood, from another thread: the device writes as fast as the program takes it.
    std::string bloque;
    if (sinRetorno) {
        bloque.assign(64 * 1024, 'x');
    } else {
        for (int i = 0; bloque.size() < 64 * 1024; ++i) {
            char linea[65];
            std::snprintf(linea, sizeof linea,
                          "DAT%05d T=21.5 P=1013.2 H=45.0 V=12.01 I=0.350 ABCDEFGHIJKLMN\r\n",
                          i % 100000);
            bloque.append(linea, 64);
        }
    }
    std::atomic<bool> enviado{false};
    QElapsedTimer reloj;
    reloj.start();
    std::thread dispositivo([&] {
        for (size_t hecho = 0; hecho < total; hecho += bloque.size())
            EscribeTodo(maestro, bloque.data(), std::min(bloque.size(), total - hecho));
        if (sinRetorno) EscribeTodo(maestro, "\r", 1);
        enviado = true;
    });

    // With KIVO_BENCH_DETALLE set, the bench drives the tick itself to report long ticks.
    QTimer tick;
    if (qEnvironmentVariableIsSet("KIVO_BENCH_DETALLE")) {
        form.Timer1.stop();
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const size_t pendiente = form.PendienteRx[1].Tamano();
            QElapsedTimer d;
            d.start();
            form.Despacha([&] { form.Timer1Timer(); });
            if (d.elapsed() > 60 || qEnvironmentVariableIsSet("KIVO_BENCH_TODO"))
                std::fprintf(stderr, "tick of %lld ms for %zu bytes at %lld ms\n", d.elapsed(),
                             pendiente, reloj.elapsed());
        });
        tick.start(50);
    }

    // The event loop's longest stall.
    const PausaBench pausa(qEnvironmentVariableIsSet("KIVO_BENCH_DETALLE"));

    const QString archivo = QString::fromStdString(TForm1::NombreArchivoDia());
    const qint64 esperado =
        sinRetorno ? qint64(total) + 9 + 4 + 2
                   : qint64(total / 64) * (9 + 62 + 8 + 2) - 4; // the first line has no "(10)"
    long rssAl2000 = 0;
    QTimer sondeo;
    QObject::connect(&sondeo, &QTimer::timeout, [&] {
        if (rssAl2000 == 0 && form.Memo1->blockCount() >= 2000) rssAl2000 = MemoriaKb("VmRSS:");
        if (enviado && QFileInfo(archivo).size() >= esperado) app.quit();
        if (reloj.elapsed() > 600000) app.exit(2);
    });
    sondeo.start(20);
    const int r = app.exec();
    const double segundos = reloj.elapsed() / 1000.0;
    dispositivo.join();
    if (r != 0) {
        std::fprintf(stderr, "timed out\n");
        return r;
    }
    if (sinRetorno) {
        std::printf("one %ld MB line without CR: recorded %.2f s after the first byte, longest "
                    "stall %lld ms, peak RSS %ld MB\n",
                    megas, segundos, static_cast<long long>(pausa.Maxima()),
                    MemoriaKb("VmHWM:") / 1024);
    } else {
        std::printf("%ld MB in 64-byte CR LF lines: %.2f MB/s sustained, longest stall %lld ms, "
                    "RSS at 2000 log lines %ld MB, at end %ld MB, peak %ld MB\n",
                    megas, megas / segundos, static_cast<long long>(pausa.Maxima()),
                    rssAl2000 / 1024, MemoriaKb("VmRSS:") / 1024, MemoriaKb("VmHWM:") / 1024);
    }
    return 0;
}
