// SPDX-License-Identifier: GPL-3.0-or-later
// Benchmark of the chart on a long day: a day's file of N records with three fields (100
// records a second, as a fast data logger writes them; a whole day is 8,640,000 records,
// 397 MB) is opened in the chart window (offscreen). Prints, with the machine's load:
//  - mawk splitting the same file into fields, before and after the chart, in the same run;
//  - the time until the window's frame is painted, until it shows the first values (with the
//    share read in its status line), and until the whole file is read and drawn;
//  - the memory the process takes (resident, and its peak) against 60 MB + 8 bytes a value;
//  - zoom and pan: from the wheel's or the key's event to the redrawn view with its new
//    points, median and longest;
//  - the cursor: from a mouse move to its readout painted, median and longest;
//  - the same file drawn by the real program with --salida: its time and peak memory;
//  - then, while a writer appends 1,000 records a second for a while, the longest the
//    window's event loop was held up (a 5 ms timer notes the gaps between its turns).
//
// It says first the cores it ran on (those the process may use: `taskset -c 0-1` gives two)
// and how the reading is spread over them; `--nucleos N` reads as a machine of N cores would
// (its threads and pieces), on the cores there are. `--momentos` writes the day's moments
// file beside it, a line a record, as the recorder does, so each record's moment is read too.
//
//   bench_grafica [records=1000000] [seconds of following=10] [--nucleos N] [--momentos]
#include "bench/MemoriaBench.h"
#include "bench/PausaBench.h"
#include "datos/AnalisisParalelo.h"
#include "grafica/VentanaGrafica.h"
#include "util/Formato.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

std::string Carga() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// A program run to its end, its standard output thrown away: wall time (ms) and peak memory (kB).
struct Corrida {
    double ms;
    long kb;
};
Corrida Corre(const std::vector<std::string>& argumentos) {
    QElapsedTimer reloj;
    reloj.start();
    std::fflush(stdout); // what is printed goes out once, not again from the child
    const pid_t hijo = fork();
    if (hijo == 0) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
        std::vector<char*> argv;
        for (const std::string& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int estado = 0;
    rusage uso{};
    wait4(hijo, &estado, 0, &uso);
    return {static_cast<double>(reloj.nsecsElapsed()) / 1e6, uso.ru_maxrss};
}

double Mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Waits, running the event loop, until `hecho` holds (a minute at most). The loop sleeps
// between events, as the window's does, so waiting takes no core from the reading; a 1 ms
// timer looks again at what changes without an event.
template <class F> void Espera(F&& hecho) {
    QElapsedTimer reloj;
    reloj.start();
    QTimer mira;
    mira.start(1);
    while (!hecho() && reloj.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> posicionales;
    int nucleos = 0;
    bool momentos = false; // the day's moments file beside it, as the recorder writes one
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--nucleos" && i + 1 < argc)
            nucleos = std::atoi(argv[++i]);
        else if (std::string(argv[i]) == "--momentos")
            momentos = true;
        else
            posicionales.push_back(argv[i]);
    }
    const long registros = posicionales.size() > 0 ? std::atol(posicionales[0].c_str()) : 1000000;
    const int segundos = posicionales.size() > 1 ? std::atoi(posicionales[1].c_str()) : 10;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MedidaAnalisis::FijaNucleos(nucleos);
    const MedidaAnalisis medida = MedidaAnalisis::Para();
    std::printf("cores: %d to run on%s; reading on %d parser threads, at most %d pieces of %lld KB "
                "in flight\n",
                QThread::idealThreadCount(),
                nucleos > 0 ? qPrintable(QStringLiteral(", read as on %1").arg(nucleos)) : "",
                medida.hilos, medida.enVuelo, static_cast<long long>(medida.tamanoPieza / 1024));
    QTemporaryDir dir;
    // The day's file of "today" on a fixed clock, so the window follows it.
    FijaReloj([] { return Momento{20240305, 235959}; });
    const QString ruta = dir.filePath(QStringLiteral("SAL_20240305.Txt"));
    double megas = 0, megasMomentos = 0;
    {
        std::ofstream f(ruta.toStdString(), std::ios::binary);
        std::ofstream fm;
        if (momentos)
            fm.open(dir.filePath(QStringLiteral("MOMENTOS_20240305.Txt")).toStdString(),
                    std::ios::binary);
        // Each record's moment: its second of the day, and its hundredth within it.
        std::tm medianoche{};
        medianoche.tm_year = 124;
        medianoche.tm_mon = 2;
        medianoche.tm_mday = 5;
        medianoche.tm_isdst = -1;
        const long long base = static_cast<long long>(std::mktime(&medianoche)) * 1000;
        const long desfase = medianoche.tm_gmtoff / 60;
        std::string trozo, trozoMomentos;
        long long pos = 0;
        for (long n = 0; n < registros; ++n) {
            const std::string r = Registro(n);
            if (momentos) {
                char m[64];
                const long a = desfase < 0 ? -desfase : desfase;
                trozoMomentos.append(
                    m, size_t(std::snprintf(m, sizeof m, "%lld %lld %c%02ld%02ld\n", pos,
                                            base + n / 100 % 86400 * 1000 + n % 100 * 10,
                                            desfase < 0 ? '-' : '+', a / 60, a % 60)));
            }
            pos += static_cast<long long>(r.size());
            trozo += r;
            if (trozo.size() > (1 << 20) || n + 1 == registros) {
                f.write(trozo.data(), static_cast<std::streamsize>(trozo.size()));
                megas += trozo.size() / 1e6;
                trozo.clear();
                fm.write(trozoMomentos.data(), static_cast<std::streamsize>(trozoMomentos.size()));
                megasMomentos += trozoMomentos.size() / 1e6;
                trozoMomentos.clear();
            }
        }
        if (!f || (momentos && !fm)) return 1;
    }
    std::printf("file: %ld records, %.1f MB", registros, megas);
    if (momentos) std::printf(", its moments file %.1f MB", megasMomentos);
    std::printf("; load average %s\n", Carga().c_str());
    const std::string archivo = ruta.toStdString();
    const Corrida mawk1 = Corre({"mawk", "{ n += NF } END { print n }", archivo});
    std::printf("mawk splitting it into fields: %.0f ms\n", mawk1.ms);

    const long antes = MemoriaKb("VmRSS:");
    QElapsedTimer reloj;
    reloj.start();
    TGrafica grafica({ruta});
    grafica.resize(1200, 600);
    grafica.show();
    grafica.grab();
    const double marco = static_cast<double>(reloj.nsecsElapsed()) / 1e6;
    // The window's worker reads the file and hands it over as it goes.
    Espera([&] { return grafica.Registros() > 0; });
    const double primeros = static_cast<double>(reloj.nsecsElapsed()) / 1e6;
    const QString estadoPrimeros = grafica.LetEstado()->text();
    Espera([&] { return grafica.Registros() >= registros && grafica.Leido() >= 1; });
    grafica.EsperaVista();
    grafica.grab();
    const double abre = static_cast<double>(reloj.nsecsElapsed()) / 1e6;
    const long despues = MemoriaKb("VmRSS:");
    const double valores = 3.0 * static_cast<double>(registros);
    std::printf("frame painted: %.0f ms; first values shown: %.0f ms (\"%s\"); all read and "
                "drawn: %.0f ms (%.2f times mawk)\n",
                marco, primeros, qPrintable(estadoPrimeros), abre, abre / mawk1.ms);
    std::printf("memory: %.1f MB more, %.1f bytes per value (%.0f values); the process %.1f MB, "
                "peak %.1f MB (limit 60 MB + 8 bytes a value = %.1f MB)\n",
                (despues - antes) / 1024.0, (despues - antes) * 1024.0 / valores, valores,
                despues / 1024.0, MemoriaKb("VmHWM:") / 1024.0, 60 + valores * 8 / 1048576);

    // Zoom and pan: each from its event to the view redrawn with its new points.
    QWidget* vista = grafica.Vista();
    const QRectF area = grafica.Paneles().front().area;
    const auto redibuja = [&](auto&& evento) {
        QElapsedTimer t;
        t.start();
        evento();
        QCoreApplication::processEvents(); // the request goes out
        grafica.EsperaVista();
        vista->repaint();
        return static_cast<double>(t.nsecsElapsed()) / 1e6;
    };
    std::vector<double> zoom, paneo;
    for (int i = 0; i < 12; ++i) {
        const QPointF p(area.left() + area.width() * (0.3 + 0.03 * i), area.center().y());
        const int notch = i < 8 ? 120 : -120;
        zoom.push_back(redibuja([&] {
            QWheelEvent rueda(p, vista->mapToGlobal(p), QPoint(), QPoint(0, notch), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(vista, &rueda);
        }));
    }
    for (int i = 0; i < 12; ++i)
        paneo.push_back(redibuja([&] {
            QKeyEvent tecla(QEvent::KeyPress, i < 6 ? Qt::Key_Left : Qt::Key_Right, Qt::NoModifier);
            QApplication::sendEvent(vista, &tecla);
        }));
    grafica.Restablece();
    grafica.EsperaVista();
    vista->repaint(); // drawn before the pointer comes, as it is long before an operator's
    std::printf("zoom (the wheel) redrawn: median %.1f ms, longest %.1f ms; pan (the arrow "
                "keys): median %.1f ms, longest %.1f ms\n",
                Mediana(zoom), *std::max_element(zoom.begin(), zoom.end()), Mediana(paneo),
                *std::max_element(paneo.begin(), paneo.end()));

    // The cursor: from the move to its readout painted.
    std::vector<double> cursor;
    for (int i = 0; i < 40; ++i) {
        const QPointF p(area.left() + area.width() * (0.1 + 0.02 * i), area.center().y());
        QElapsedTimer t;
        t.start();
        bool mostrada = false;
        const auto conexion =
            QObject::connect(&grafica, &TGrafica::LecturaMostrada, [&] { mostrada = true; });
        QMouseEvent mueve(QEvent::MouseMove, p, vista->mapToGlobal(p), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(vista, &mueve);
        Espera([&] { return mostrada; });
        vista->repaint();
        cursor.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        QObject::disconnect(conexion);
    }
    std::printf("cursor readout painted: median %.1f ms, longest %.1f ms\n", Mediana(cursor),
                *std::max_element(cursor.begin(), cursor.end()));

    const Corrida salida = Corre({KIVO_SERIALKIVO, "--grafica", archivo, "--salida",
                                  dir.filePath(QStringLiteral("g.png")).toStdString()});
    const Corrida mawk2 = Corre({"mawk", "{ n += NF } END { print n }", archivo});
    std::printf("--salida: %.0f ms, peak %.1f MB (%.2f times mawk); mawk again: %.0f ms; load "
                "average %s\n",
                salida.ms, salida.kb / 1024.0, salida.ms / mawk2.ms, mawk2.ms, Carga().c_str());

    // Following: the writer appends 10 records every 10 ms; the event loop's longest gap is
    // the window's longest stall.
    std::atomic<bool> fin{false};
    std::thread escritor([&] {
        std::ofstream f(archivo, std::ios::app | std::ios::binary);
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
                "memory %.1f MB more than before opening; load average %s\n",
                segundos, static_cast<long long>(pausa.Maxima()), grafica.Registros(),
                (MemoriaKb("VmRSS:") - antes) / 1024.0, Carga().c_str());
    FijaReloj({});
    return 0;
}
