// SPDX-License-Identifier: GPL-3.0-or-later
// The real window of a whole-program receive benchmark, on the offscreen platform (or an X
// server, given --x11), with the
// port opened as the operator's click opens it, and the benchmark's arguments.
#pragma once

#include "app/SerialModemUnidad.h"
#include "bench/PtyBench.h"

#include <QApplication>
#include <QFile>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// What a receive benchmark is asked: the megabytes to send (first argument, 20 when not given)
// and whether the second argument is the benchmark's one option.
struct PedidoBench {
    long megas;
    size_t total; // bytes
    bool opcion;
    PedidoBench(int argc, char** argv, std::string_view nombreOpcion)
        : megas(argc > 1 ? std::atol(argv[1]) : 20),
          total(static_cast<size_t>(megas) * 1000 * 1000),
          opcion(argc > 2 && argv[2] == nombreOpcion) {}
};

// The settings every receive benchmark runs with (115200 baud; no 13th line, so a line ends at
// CR only).
inline constexpr char AjustesBench[] =
    "115200\r\n0\r\n8\r\n0\r\n1\r\n95\r\n2\r\n95\r\n250\r\n0\r\n50\r\n15000\r\n";

// The application on the offscreen platform, the benchmark's folders and device with
// AjustesBench as Settings.Txt, and the real window, made in that order. An error box ends the
// benchmark: nobody is there to click OK, and the figures would not be those of a working
// program.
struct VentanaBench {
    QApplication app;
    EntornoBench entorno;
    TForm1 form;

    VentanaBench(int& argc, char** argv)
        : app(Plataforma(argc, argv), argv), entorno(AjustesBench), form(DialogoFatal) {}
    // Shows the window and opens the port from the event loop, as a click does; false (and why
    // on standard error) when the port did not open.
    bool AbrePuerto() {
        form.show();
        QMetaObject::invokeMethod(&form,
                                  [this] { form.Despacha([this] { form.BotAbrirClick(); }); });
        app.processEvents();
        if (form.PuertoAbierto) return true;
        std::fprintf(stderr, "port did not open\n");
        return false;
    }

  private:
    // Offscreen, unless an argument is --x11: then the X server of DISPLAY (xvfb-run, say).
    static int& Plataforma(int& argc, char** argv) {
        bool x11 = false;
        for (int i = 1; i < argc; ++i) x11 = x11 || std::string_view(argv[i]) == "--x11";
        qputenv("QT_QPA_PLATFORM", x11 ? "xcb" : "offscreen");
        return argc;
    }
    static void DialogoFatal(const QString&, const QString& mensaje) {
        std::fprintf(stderr, "error dialog: %s\n", qPrintable(mensaje));
        std::exit(1);
    }
};
