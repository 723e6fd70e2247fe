// SPDX-License-Identifier: GPL-3.0-or-later
// Whole-program benchmark of a day's file that cannot be written: the real window (offscreen)
// receives 20 CR LF lines a second from a pseudo-terminal device through the serial component
// and the tick, first with the day's file writable, then with a folder standing at its name.
// Prints how much the memory grew against the bytes received during the fault and the share
// of one core the program used, then removes the folder and checks that every line reached
// the file once, whole and in order.
//
//   bench_disco [seconds of the fault=120]
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"
#include "bench/MemoriaBench.h"
#include "bench/PtyBench.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {
constexpr int LineasPorSegundo = 20;
constexpr int SegundosNormales = 10; // the same load with a writable file, for comparison

// CPU time of the whole process (program and device thread), in seconds.
double Cpu() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Muestra {
    qint64 ms;
    double cpu;
    long rssKb;
    long long bytes;
    long long lineas;
};
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int segundos = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;

    const EntornoBench entorno;
    const int maestro = entorno.pty.maestro;

    long long dialogos = 0; // the error box, replaced by a counter: nobody is there to click OK
    TForm1 form([&](const QString&, const QString&) { ++dialogos; });
    form.show();
    form.Despacha([&] { form.BotAbrirClick(); });
    if (!form.PuertoAbierto) {
        std::fprintf(stderr, "port did not open\n");
        return 1;
    }

    // The device: a data logger sending one CR LF line every 50 ms.
    std::atomic<long long> bytes{0}, lineas{0};
    std::atomic<bool> parar{false};
    std::thread dispositivo([&] {
        auto cuando = std::chrono::steady_clock::now();
        while (!parar) {
            char linea[64];
            const int n = std::snprintf(linea, sizeof linea, "DAT%06lld T=21.5 P=1013.2 H=45.0\r\n",
                                        lineas.load() + 1);
            if (::write(maestro, linea, size_t(n)) != n) break;
            bytes += n;
            ++lineas;
            cuando += std::chrono::milliseconds(1000 / LineasPorSegundo);
            std::this_thread::sleep_until(cuando);
        }
    });

    QElapsedTimer reloj;
    reloj.start();
    auto Toma = [&] { return Muestra{reloj.elapsed(), Cpu(), MemoriaKb("VmRSS:"), bytes, lineas}; };
    const QString dia = QString::fromStdString(TForm1::NombreArchivoDia());
    Muestra inicioNormal{}, inicioFalla{}, finFalla{};
    QByteArray escritoAntes; // what the day's file held when the fault began
    long rssMaximoKb = 0;
    QTimer medida;
    QObject::connect(&medida, &QTimer::timeout,
                     [&] { rssMaximoKb = std::max(rssMaximoKb, MemoriaKb("VmRSS:")); });
    medida.start(1000);

    QTimer::singleShot(1000, [&] { inicioNormal = Toma(); });
    QTimer::singleShot(1000 + SegundosNormales * 1000, [&] {
        QFile f(dia);
        if (f.open(QIODevice::ReadOnly)) escritoAntes = f.readAll();
        f.close();
        f.remove();
        QDir().mkdir(dia);
        inicioFalla = Toma();
        rssMaximoKb = inicioFalla.rssKb;
    });
    QTimer::singleShot(1000 + (SegundosNormales + segundos) * 1000, [&] {
        finFalla = Toma();
        parar = true;
        QDir().rmdir(dia);
    });
    // After the fault: done once the last line sent is in the file.
    QTimer fin;
    QObject::connect(&fin, &QTimer::timeout, [&] {
        if (!parar) return;
        QFile f(dia);
        if (f.open(QIODevice::ReadOnly) &&
            f.readAll().contains("DAT" + QByteArray::number(lineas.load()).rightJustified(6, '0')))
            app.quit();
        if (reloj.elapsed() > (SegundosNormales + segundos + 60) * 1000LL) app.exit(2);
    });
    fin.start(100);
    const int r = app.exec();
    dispositivo.join();
    if (r != 0) {
        std::fprintf(stderr, "the lines did not all reach the file\n");
        return r;
    }

    // Every line once, whole, in order, each its own record.
    QByteArray todo = escritoAntes;
    for (const QString& f : QDir().entryList({"SAL_*.Txt"}, QDir::Files, QDir::Name)) {
        QFile a(f);
        a.open(QIODevice::ReadOnly);
        todo += a.readAll();
    }
    const QRegularExpression registro(
        QStringLiteral("^[ 12][0-9]:[0-5][0-9]:[0-5][0-9] (\\(10\\))?DAT([0-9]{6}) T=21.5 "
                       "P=1013.2 H=45.0\\(13\\)$"));
    long long esperado = 1;
    bool bien = true;
    for (const QByteArray& l : todo.split('\n')) {
        if (l.isEmpty()) continue;
        const auto m = registro.match(QString::fromLatin1(l.chopped(1)));
        if (!l.endsWith('\r') || !m.hasMatch() || m.captured(2).toLongLong() != esperado) {
            std::printf("bad record %lld: %s\n", esperado, l.constData());
            bien = false;
            break;
        }
        ++esperado;
    }
    const QString aviso = form.Memo1->toPlainText().split('\n').filter("disponible").join(" / ");

    const double normalCpu = (inicioFalla.cpu - inicioNormal.cpu) * 1000.0 /
                             double(inicioFalla.ms - inicioNormal.ms) * 100.0;
    const double fallaCpu =
        (finFalla.cpu - inicioFalla.cpu) * 1000.0 / double(finFalla.ms - inicioFalla.ms) * 100.0;
    const long long recibidos = finFalla.bytes - inicioFalla.bytes;
    const double crecimientoMb = double(finFalla.rssKb - inicioFalla.rssKb) / 1024.0;
    const double limiteMb = (2.0 * double(recibidos)) / (1024.0 * 1024.0) + 5.0;
    std::printf("day's file unwritable for %d s at %d lines/s: %lld lines, %lld bytes received\n",
                segundos, LineasPorSegundo, finFalla.lineas - inicioFalla.lineas, recibidos);
    std::printf(
        "RSS %.1f -> %.1f MB (peak %.1f): growth %.2f MB, limit 2 x bytes + 5 MB = %.2f MB\n",
        inicioFalla.rssKb / 1024.0, finFalla.rssKb / 1024.0, rssMaximoKb / 1024.0, crecimientoMb,
        limiteMb);
    std::printf("CPU %.2f %% of a core during the fault, %.2f %% with the file writable\n",
                fallaCpu, normalCpu);
    std::printf("error reports during the fault: %lld\n", dialogos);
    std::printf("after the fault: %lld of %lld lines in the file, %s; log: \"%s\"\n", esperado - 1,
                lineas.load(), bien ? "each once, whole, in order" : "NOT as sent",
                qPrintable(aviso));
    return bien && crecimientoMb <= limiteMb && fallaCpu <= 5.0 ? 0 : 1;
}
