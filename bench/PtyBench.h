// SPDX-License-Identifier: GPL-3.0-or-later
// The device of the whole-program benchmarks: a pseudo-terminal pair (tools/Pty.h) linked as
// COM1 in the given link folder. The benchmark writes the device's bytes to `maestro`, which
// blocks when the line is full. A pair or a link that cannot be made ends the benchmark with
// the reason.
#pragma once

#include "tools/Pty.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <stdexcept>
#include <unistd.h>

struct PtyBench : ParPty {
    explicit PtyBench(const QString& carpetaEnlaces) : ParPty(AbrePty(false)) {
        const QString enlace = carpetaEnlaces + QStringLiteral("/COM1");
        if (!QFile::link(QString::fromStdString(ruta), enlace)) {
            CierraPty(*this);
            throw std::runtime_error("cannot link " + enlace.toStdString());
        }
    }
    ~PtyBench() { CierraPty(*this); }
    PtyBench(const PtyBench&) = delete;
    PtyBench& operator=(const PtyBench&) = delete;
};

// Where a whole-program benchmark runs: a fresh working folder (made current, with `ajustes`
// as its Settings.Txt when given), a link folder the program finds its ports in
// (KIVO_PORT_DIR), and the device linked there as COM1.
struct EntornoBench {
    QTemporaryDir trabajo, enlaces;
    PtyBench pty;
    explicit EntornoBench(const char* ajustes = nullptr)
        : pty(Prepara(trabajo, enlaces, ajustes)) {}

  private:
    static QString Prepara(const QTemporaryDir& trabajo, const QTemporaryDir& enlaces,
                           const char* ajustes) {
        QDir::setCurrent(trabajo.path());
        qputenv("KIVO_PORT_DIR", enlaces.path().toLocal8Bit());
        if (ajustes) {
            QFile s(QStringLiteral("Settings.Txt"));
            s.open(QIODevice::WriteOnly);
            s.write(ajustes);
        }
        return enlaces.path();
    }
};

// Writes all `n` bytes to `fd`, waiting while the line is full; stops early only when the
// far side has gone.
inline void EscribeTodo(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}
