// SPDX-License-Identifier: GPL-3.0-or-later
// The window's start with a user's puertos.conf of that many lines that are not names (60,000
// unless told): the file is read, its problems told in the log, and the window shown and
// painted. Prints the time from the window's creation until it has been painted, and the lines
// the log got.
//
//   bench_puertos [lines=60000]
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"
#include "port/ArchivoPuertos.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextDocument>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const long lineas = argc > 1 ? std::atol(argv[1]) : 60000;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir configuracion, trabajo;
    qputenv("XDG_CONFIG_HOME", configuracion.path().toLocal8Bit());
    qunsetenv("KIVO_PORT_DIR");
    QDir::setCurrent(trabajo.path());
    QApplication app(argc, argv);
    const QString archivo = ArchivoPuertosUsuario();
    QDir().mkpath(QFileInfo(archivo).path());
    {
        QByteArray malas = "COM1=/dev/null\n";
        for (long i = 0; i < lineas; ++i)
            malas += "COM1 es el puerto del torno " + QByteArray::number(i) + "\n";
        QFile f(archivo);
        if (!f.open(QIODevice::WriteOnly) || f.write(malas) != malas.size()) return 1;
    }
    QElapsedTimer reloj;
    reloj.start();
    TForm1 form(
        [](const QString&, const QString& m) { std::fprintf(stderr, "%s\n", qPrintable(m)); });
    form.show();
    app.processEvents();
    form.grab();
    const qint64 ms = reloj.elapsed();
    std::printf("start with %ld bad lines in puertos.conf: %lld ms, %d lines in the log\n", lineas,
                static_cast<long long>(ms), form.Memo1->document()->blockCount());
    return 0;
}
