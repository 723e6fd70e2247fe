// The device of the whole-program benchmarks: a pseudo-terminal pair (tools/Pty.h) linked as
// COM1 in the given link folder. The benchmark writes the device's bytes to `maestro`, which
// blocks when the line is full. A pair or a link that cannot be made ends the benchmark with
// the reason.
#pragma once

#include "tools/Pty.h"

#include <QFile>
#include <QString>
#include <stdexcept>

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
