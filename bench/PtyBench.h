// The device of the whole-program benchmarks: a pseudo-terminal in raw mode, linked as COM1 in
// the given link folder. The benchmark writes the device's bytes to `maestro`; the slave side
// is held open so the pair outlives the program's closes and reopens.
#pragma once

#include <QFile>
#include <QString>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

struct PtyBench {
    int maestro = -1;
    int esclavo = -1;

    explicit PtyBench(const QString& carpetaEnlaces) {
        maestro = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(maestro);
        ::unlockpt(maestro);
        QFile::link(QString::fromLocal8Bit(::ptsname(maestro)), carpetaEnlaces + "/COM1");
        esclavo = ::open(::ptsname(maestro), O_RDWR | O_NOCTTY);
        termios t{};
        ::tcgetattr(esclavo, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(esclavo, TCSANOW, &t);
    }
    ~PtyBench() {
        ::close(esclavo);
        ::close(maestro);
    }
    PtyBench(const PtyBench&) = delete;
    PtyBench& operator=(const PtyBench&) = delete;
};
