// SPDX-License-Identifier: GPL-3.0-or-later
// What one received line costs the job's stop rule (detener_si) at its worst: the expression
// (a+)+$ against lines of thirty "a" and a "b", which backtracks without end, matched as a job
// matches it (within its limit of steps), and the same expression with only the expression
// library's own limit. Prints the time per line of each, and what a usual rule costs a line.
//
//   bench_detener [lines=1000]
#include "cnc/RespuestasCNC.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
// Microseconds per line of `mide` over `lineas` lines.
template <class F> double PorLinea(int lineas, F&& mide) {
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < lineas; ++i) mide();
    return static_cast<double>(t.nsecsElapsed()) / 1000.0 / lineas;
}

RespuestasCNC Regla(const QTemporaryDir& dir, const char* expresion) {
    const QString ruta = dir.filePath(QStringLiteral("OpcionesCNC.Txt"));
    QFile f(ruta);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::exit(1);
    f.write(QByteArray("detener_si=") + expresion + "\n");
    f.close();
    RespuestasCNC r;
    r.Lee(QFile::encodeName(ruta).toStdString(), QStringLiteral("OpcionesCNC.Txt"));
    return r;
}
} // namespace

int main(int argc, char** argv) {
    const int lineas = argc > 1 ? std::atoi(argv[1]) : 1000;
    QTemporaryDir dir;
    const std::string costosa = std::string(30, 'a') + "b";
    const RespuestasCNC regla = Regla(dir, "(a+)+$");
    bool limite = false;
    const double conLimite = PorLinea(lineas, [&] { regla.Detiene(costosa, &limite); });
    QRegularExpression sola(QStringLiteral("(a+)+$"));
    sola.optimize();
    const QString texto = QString::fromStdString(costosa);
    const double sinLimite =
        PorLinea(std::max(1, lineas / 20), [&] { (void)sola.match(texto).hasMatch(); });
    const RespuestasCNC usual = Regla(dir, "^(ALARM|error)");
    const std::string respuesta = "ALARM:1 HARD LIMIT, LOCKED";
    const double usualMs = PorLinea(lineas, [&] { usual.Detiene(respuesta); });
    std::printf("detener_si=(a+)+$ against 30 \"a\" and a \"b\": %.1f µs a line within the job's "
                "limit (limit reached: %s); %.1f µs a line with the library's own limit; "
                "detener_si=^(ALARM|error) against an alarm line: %.2f µs a line\n",
                conLimite, limite ? "yes" : "no", sinLimite, usualMs);
    return 0;
}
