// The real window of a whole-program receive benchmark, on the offscreen platform, with the
// port opened as the operator's click opens it.
#pragma once

#include "app/SerialModemUnidad.h"

#include <QApplication>
#include <QFile>
#include <QString>
#include <cstdio>
#include <cstdlib>

// Settings.Txt in the working folder, the same for every receive benchmark (115200 baud; no
// 13th line, so a line ends at CR only).
inline void EscribeAjustesBench() {
    QFile s("Settings.Txt");
    s.open(QIODevice::WriteOnly);
    s.write("115200\r\n0\r\n8\r\n0\r\n1\r\n95\r\n2\r\n95\r\n250\r\n0\r\n50\r\n15000\r\n");
}

// An error box ends the benchmark: nobody is there to click OK, and the figures would not be
// those of a working program.
inline void DialogoFatalBench(const QString&, const QString& mensaje) {
    std::fprintf(stderr, "error dialog: %s\n", qPrintable(mensaje));
    std::exit(1);
}

// Shows the window and opens the port from the event loop, as a click does; false (and why on
// standard error) when the port did not open.
inline bool AbrePuertoBench(QApplication& app, TForm1& form) {
    form.show();
    QMetaObject::invokeMethod(&form, [&] { form.Despacha([&] { form.BotAbrirClick(); }); });
    app.processEvents();
    if (form.PuertoAbierto) return true;
    std::fprintf(stderr, "port did not open\n");
    return false;
}
