// Benchmark of the chart on a long day: a day's file of 1,000,000 records with three fields
// (100 records a second, as a fast data logger writes them) is opened in the chart window
// (offscreen) and drawn; then a writer thread appends 1,000 records a second to it for a while
// and the window follows. Prints the time to open and draw, the memory the values took (per
// value, and in all), and the longest the window's event loop was held up while following
// (a 5 ms timer notes the gaps between its turns).
//
//   bench_grafica [records=1000000] [seconds of following=10]
#include "bench/MemoriaBench.h"
#include "bench/PausaBench.h"
#include "datos/LectorDatos.h"
#include "grafica/VentanaGrafica.h"
#include "util/Formato.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {
// The record n of the day, as the recorder writes it: 100 a second from midnight.
std::string Registro(long n) {
    const long s = n / 100 % 86400;
    const double t = static_cast<double>(n);
    char b[96];
    const int largo = std::snprintf(
        b, sizeof b, "%2ld:%02ld:%02ld (10)DAT T=%.2f H=%.1f P=%.1f(13)\r\n", s / 3600, s / 60 % 60,
        s % 60, 21.5 + 3 * std::sin(t / 9000), 45 + 10 * std::cos(t / 7000), 1013 + (n % 17) * 0.1);
    return std::string(b, largo);
}
} // namespace

int main(int argc, char** argv) {
    const long registros = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int segundos = argc > 2 ? std::atoi(argv[2]) : 10;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // The day's file of "today" on a fixed clock, so the window follows it.
    FijaReloj([] { return Momento{20240305, 235959}; });
    const QString ruta = dir.filePath(QStringLiteral("SAL_20240305.Txt"));
    {
        std::string todo;
        for (long n = 0; n < registros; ++n) todo += Registro(n);
        QFile f(ruta);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(todo.data(), todo.size()) != qint64(todo.size()))
            return 1;
        std::printf("file: %ld records, %.1f MB\n", registros, todo.size() / 1e6);
    }

    const long antes = MemoriaKb("VmRSS:");
    QElapsedTimer reloj;
    reloj.start();
    TGrafica grafica({ruta});
    grafica.resize(1200, 600);
    grafica.show();
    // The window's worker reads the file; the window waits for its first view, then paints it.
    while (grafica.Registros() < registros)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    grafica.EsperaVista();
    grafica.grab();
    const qint64 abre = reloj.elapsed();
    const long despues = MemoriaKb("VmRSS:");
    const double valores = 3.0 * static_cast<double>(registros);
    std::printf("open and draw: %lld ms\n", static_cast<long long>(abre));
    std::printf("memory: %.1f MB more, %.1f bytes per value (%.0f values)\n",
                (despues - antes) / 1024.0, (despues - antes) * 1024.0 / valores, valores);

    // Following: the writer appends 10 records every 10 ms; the event loop's longest gap is
    // the window's longest stall.
    std::atomic<bool> fin{false};
    std::thread escritor([&] {
        std::ofstream f(ruta.toStdString(), std::ios::app | std::ios::binary);
        long n = registros;
        const auto inicio = std::chrono::steady_clock::now();
        for (long k = 1; !fin; ++k) {
            for (int i = 0; i < 10; ++i) f << Registro(n++);
            f.flush();
            std::this_thread::sleep_until(inicio + std::chrono::milliseconds(10 * k));
        }
    });
    const PausaBench pausa;
    QTimer::singleShot(segundos * 1000, &app, [&] {
        fin = true;
        app.quit();
    });
    app.exec();
    escritor.join();
    QElapsedTimer espera;
    espera.start();
    while (espera.elapsed() < 2 * TGrafica::PeriodoSigue)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("following %d s at 1000 records/s: longest stall %lld ms, %lld records shown, "
                "memory %.1f MB more than before opening\n",
                segundos, static_cast<long long>(pausa.Maxima()), grafica.Registros(),
                (MemoriaKb("VmRSS:") - antes) / 1024.0);
    FijaReloj({});
    return 0;
}
