// SPDX-License-Identifier: GPL-3.0-or-later
// The least a recorder with the same wake-ups as `serialkivo --headless` costs: what
// ../shared/tools/gateway_bench.py measures of it, with nothing of ours around it. It takes the
// recorder's command line (`--port COM1=PATH`, the rest ignored), says " Puerto COM1
// Inicializado OK" when its device is open, and records each CR-ended line into the day's
// file in the recorder's form, "hh:mm:ss " and the line with its control characters as "(n)".
// Bytes become one batch 290 ms after the first of them arrived (the grouping rule's limit at
// the benchmark's settings, at the tick after it), so it wakes 1.5 times a line at 5 lines a
// second, as the recorder does.
//
// By default it waits on Qt's event loop (a QSocketNotifier and a single-shot precise QTimer);
// with KIVO_PISO_POLL set, on a plain poll() loop. Use it as gateway_bench's --kivo-exe.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {
constexpr int PlazoMs = 290;
std::string espera, linea;

void Registra() {
    std::string lote;
    for (const char c : espera) {
        const auto codigo = static_cast<unsigned char>(c);
        if (codigo < 32)
            linea += '(' + std::to_string(codigo) + ')';
        else
            linea += c;
        if (c != '\r') continue;
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        char hora[16];
        const int n =
            std::snprintf(hora, sizeof hora, "%2d:%02d:%02d ", tm.tm_hour, tm.tm_min, tm.tm_sec);
        lote.append(hora, size_t(n)).append(linea).append("\r\n");
        linea.clear();
    }
    espera.clear();
    if (lote.empty()) return;
    char nombre[32];
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::strftime(nombre, sizeof nombre, "SAL_%Y%m%d.Txt", &tm);
    const int fd = ::open(nombre, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t w = ::write(fd, lote.data(), lote.size());
    ::close(fd);
}

// What arrived, behind what waits; true when it is the first of a batch.
bool Toma(int fd) {
    char b[4096];
    const ssize_t n = ::read(fd, b, sizeof b);
    if (n <= 0) return false;
    const bool primero = espera.empty();
    espera.append(b, size_t(n));
    return primero;
}

long long AhoraMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}
} // namespace

int main(int argc, char** argv) {
    const char* ruta = nullptr;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "COM1=", 5) == 0) ruta = argv[i] + 5;
    if (!ruta) {
        std::puts("bench_piso");
        return 0;
    }
    const int fd = ::open(ruta, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (fd < 0 || tcgetattr(fd, &t) != 0) return 1;
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    std::printf(" Puerto COM1 Inicializado OK\n");
    std::fflush(stdout);
    if (std::getenv("KIVO_PISO_POLL")) {
        for (long long plazo = -1;;) {
            pollfd p{fd, POLLIN, 0};
            const int espera = plazo < 0 ? -1 : int(std::max(0LL, plazo - AhoraMs()));
            const int r = ::poll(&p, 1, espera);
            if (r > 0 && Toma(fd)) plazo = AhoraMs() + PlazoMs;
            if (r == 0) {
                Registra();
                plazo = -1;
            }
        }
    }
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QSocketNotifier aviso(fd, QSocketNotifier::Read);
    QTimer plazo;
    plazo.setSingleShot(true);
    plazo.setTimerType(Qt::PreciseTimer);
    QObject::connect(&plazo, &QTimer::timeout, [] { Registra(); });
    QObject::connect(&aviso, &QSocketNotifier::activated, [&] {
        if (Toma(fd)) plazo.start(PlazoMs);
    });
    return app.exec();
}
