// SPDX-License-Identifier: GPL-3.0-or-later
// How long recording is held up by a very wide line, with and without the chart open: the real
// window (offscreen) records a pseudo-terminal device that sends one line of that many numbers
// ("0 1 2 ..."), then a short line every 100 ms, the first right behind it (in the tick that
// records the wide line, or the next). With --grafica the chart of the day's file is
// open and following, as "Gráfica de datos" opens it. Prints how many short lines reached the
// day's file and how long after they were sent (the median and the worst), the longest stall
// of the window's event loop (the longest gap of a 5 ms timer), the peak memory, and how long
// the end asked by a signal takes afterwards.
//
// With --x11 the window is on the X server of DISPLAY (run it under xvfb-run) rather than
// offscreen.
//
//   bench_atasco [numbers=20000] [--grafica] [--x11] [short lines=60]
#include "app/SerialModemUnidad.h"
#include "bench/MemoriaBench.h"
#include "bench/PausaBench.h"
#include "bench/PtyBench.h"
#include "bench/VentanaBench.h"
#include "grafica/VentanaGrafica.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    std::vector<long> posicionales;
    bool conGrafica = false, x11 = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--grafica") == 0)
            conGrafica = true;
        else if (std::strcmp(argv[i], "--x11") == 0)
            x11 = true;
        else
            posicionales.push_back(std::atol(argv[i]));
    }
    const long numeros = posicionales.size() > 0 ? posicionales[0] : 20000;
    const int cortas = posicionales.size() > 1 ? static_cast<int>(posicionales[1]) : 60;
    VentanaBench banco(argc, argv);
    if (!banco.AbrePuerto()) return 1;
    QApplication& app = banco.app;
    TForm1& form = banco.form;
    const int maestro = banco.entorno.pty.maestro;
    for (int i = 0; i < 20; ++i) app.processEvents(); // the window settles first

    const std::string archivo = TForm1::NombreArchivoDia();
    if (conGrafica) {
        // The chart follows the day's file from its first record on.
        EscribeTodo(maestro, "T=0\r\n", 5);
        QElapsedTimer espera;
        espera.start();
        while (!QFile::exists(QString::fromStdString(archivo)) && espera.elapsed() < 10000)
            app.processEvents(QEventLoop::AllEvents, 5);
        AbreGraficaDelDia(&form);
        for (int i = 0; i < 20; ++i) app.processEvents(QEventLoop::AllEvents, 10);
    }

    std::string ancha;
    for (long i = 0; i < numeros; ++i) ancha += std::to_string(i % 1000) + ' ';
    ancha += "\r\n";

    QElapsedTimer reloj;
    reloj.start();
    std::mutex cerrojo;
    std::vector<qint64> enviadas; // when each short line was written
    std::atomic<bool> terminado{false};
    std::thread dispositivo([&] {
        EscribeTodo(maestro, ancha.data(), ancha.size());
        const auto inicio = std::chrono::steady_clock::now();
        for (int i = 0; i < cortas; ++i) {
            std::this_thread::sleep_until(inicio + std::chrono::milliseconds(100 * i));
            char linea[32];
            const int n = std::snprintf(linea, sizeof linea, "CORTA%04d T=21.5\r\n", i);
            {
                std::lock_guard<std::mutex> l(cerrojo);
                enviadas.push_back(reloj.elapsed());
            }
            EscribeTodo(maestro, linea, static_cast<size_t>(n));
        }
        terminado = true;
    });

    const PausaBench pausa;

    // The day's file, looked at from another thread so the figure does not depend on the
    // window's loop: when each short line arrived there.
    std::vector<std::atomic<qint64>> grabadas(cortas);
    for (auto& g : grabadas) g = -1;
    std::atomic<bool> fin{false};
    std::thread lector([&] {
        std::string visto;
        while (!fin) {
            QFile f(QString::fromStdString(archivo));
            if (f.open(QIODevice::ReadOnly)) {
                const QByteArray todo = f.readAll();
                const qint64 ahora = reloj.elapsed();
                for (int i = 0; i < cortas; ++i) {
                    if (grabadas[i] >= 0) continue;
                    char marca[16];
                    std::snprintf(marca, sizeof marca, "CORTA%04d", i);
                    if (todo.contains(marca)) grabadas[i] = ahora;
                }
            }
            if (std::all_of(grabadas.begin(), grabadas.end(), [](const auto& t) { return t >= 0; }))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    QTimer sondeo;
    QObject::connect(&sondeo, &QTimer::timeout, [&] {
        const bool todas =
            std::all_of(grabadas.begin(), grabadas.end(), [](const auto& t) { return t >= 0; });
        if ((terminado && todas) || reloj.elapsed() > 100000 + 100 * cortas) app.quit();
    });
    sondeo.start(20);
    app.exec();
    fin = true;
    lector.join();
    dispositivo.join();

    std::vector<qint64> demoras;
    for (int i = 0; i < cortas; ++i)
        if (grabadas[i] >= 0 && i < static_cast<int>(enviadas.size()))
            demoras.push_back(grabadas[i] - enviadas[i]);
    std::sort(demoras.begin(), demoras.end());
    const qint64 mediana = demoras.empty() ? -1 : demoras[demoras.size() / 2];
    const qint64 peor = demoras.empty() ? -1 : demoras.back();

    // The end a signal asks for, from now: everything received is recorded, then "Salir".
    QElapsedTimer cierre;
    cierre.start();
    QMetaObject::invokeMethod(
        &form, [&form] { form.TerminaPorSenal(); }, Qt::QueuedConnection);
    app.exec();
    const qint64 msCierre = cierre.elapsed();

    std::printf("%s, a line of %ld numbers (%zu bytes) then %d short lines, chart %s: %zu of %d "
                "recorded, delay median "
                "%lld ms, worst %lld ms; longest stall %lld ms; peak memory %ld MB; end by a "
                "signal %lld ms\n",
                x11 ? "X server" : "offscreen", numeros, ancha.size(), cortas,
                conGrafica ? "open" : "closed", demoras.size(), cortas,
                static_cast<long long>(mediana), static_cast<long long>(peor),
                static_cast<long long>(pausa.Maxima()), MemoriaKb("VmHWM:") / 1024,
                static_cast<long long>(msCierre));
    return demoras.size() == static_cast<size_t>(cortas) ? 0 : 1;
}
