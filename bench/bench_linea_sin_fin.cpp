// SPDX-License-Identifier: GPL-3.0-or-later
// Memory for a line that never ends: a pseudo-terminal device sends the real window (offscreen)
// one line of that many megabytes without a carriage return, and the benchmark reports how
// much the program's resident memory grew at its peak, against the bound of three times the
// line's length plus 10 MB.
//
//   bench_linea_sin_fin [megabytes=20] [--lf]
//
// --lf sends 45-byte lines ended by a line feed alone instead of one unbroken line: with the
// 13th line of Settings.Txt at 0 (as here) they are one line too.
#include "app/SerialModemUnidad.h"
#include "bench/MemoriaBench.h"
#include "bench/PtyBench.h"
#include "bench/VentanaBench.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {
// The peak resident memory starts again from the present one.
void ReiniciaPico() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}
} // namespace

int main(int argc, char** argv) {
    VentanaBench banco(argc, argv);
    if (!banco.AbrePuerto()) return 1;
    for (int i = 0; i < 20; ++i) banco.app.processEvents(); // the window settles first
    const long antes = MemoriaKb("VmRSS:");
    ReiniciaPico();
    const PedidoBench pedido(argc, argv, "--lf");
    const size_t total = pedido.total;
    const bool conLF = pedido.opcion;
    QApplication& app = banco.app;
    TForm1& form = banco.form;

    std::string bloque;
    if (conLF) {
        while (bloque.size() + 45 <= 64 * 1024)
            bloque += "T=21.5 P=1013.2 H=45.0 V=12.01 I=0.350 ABCD\n"; // 45 bytes
    } else {
        bloque.assign(64 * 1024, 'x');
    }
    std::atomic<bool> enviado{false};
    QElapsedTimer reloj;
    reloj.start();
    std::thread dispositivo([&] {
        for (size_t hecho = 0; hecho < total; hecho += bloque.size())
            EscribeTodo(banco.entorno.pty.maestro, bloque.data(),
                        std::min(bloque.size(), total - hecho));
        enviado = true;
    });

    // Done once every byte is in the line and the line box has been shown at least once since.
    const size_t marcas = conLF ? total / 45 * 3 : 0; // each LF shows as "(10)"
    int vueltasTras = 0;
    QTimer sondeo;
    QObject::connect(&sondeo, &QTimer::timeout, [&] {
        if (enviado && form.LineaRx.size() >= total + marcas && ++vueltasTras > 10) app.quit();
        if (reloj.elapsed() > 600000) app.exit(2);
        if (qEnvironmentVariableIsSet("KIVO_BENCH_DETALLE"))
            std::fprintf(stderr, "%lld ms: line %zu, pending %zu, sent %d\n", reloj.elapsed(),
                         form.LineaRx.size(), form.PendienteRx[1].Tamano(), int(enviado));
    });
    sondeo.start(20);
    const int r = app.exec();
    dispositivo.join();
    if (r != 0) {
        std::fprintf(stderr, "timed out\n");
        return r;
    }
    const double largoMb = double(form.LineaRx.size()) / 1e6;
    const double crecimientoMb = double(MemoriaKb("VmHWM:") - antes) * 1024 / 1e6;
    std::printf("one line of %.1f MB without CR%s: peak RSS growth %.1f MB (bound 3 x line + 10 "
                "MB = %.1f MB), %.2f s\n",
                largoMb, conLF ? " (45-byte LF lines)" : "", crecimientoMb, 3 * largoMb + 10,
                reloj.elapsed() / 1000.0);
    return crecimientoMb <= 3 * largoMb + 10 ? 0 : 3;
}
