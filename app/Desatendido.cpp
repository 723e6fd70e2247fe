// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Desatendido.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

// Straight to the descriptor, all of it, a write cut short going on where it stopped: a tick's
// lines cost one system call, not a write and a flush per line. A standard output that is gone
// loses them; the day's file is the record.
void Desatendido::EscribeSalida(std::string_view texto) {
    while (!texto.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, texto.data(), texto.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        texto.remove_prefix(static_cast<size_t>(n));
    }
}

void Desatendido::EscribeError(const QString& titulo, const QString& mensaje) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(titulo), qPrintable(mensaje));
    std::fflush(stderr);
}

Desatendido::Desatendido(const OpcionesDesatendido& o)
    : Nucleo(&Desatendido::EscribeError, nullptr), opciones_(o) {
    Log = &salida_;
    Timer1.start();
    Despacha([this] { FormCreate(); });
}

void Desatendido::Inicia() {
    FijaSinVentana();
    for (int i = 1; i < opciones_.com; ++i) Despacha([this] { BotSelPuerto1Click(); });
    Despacha([this] { BotAbrirClick(); });

    // The window's own retry of a lost device, here for a port that could not be opened too:
    // it runs only while the port is not open, so an open port costs no wake-ups. The log tells
    // only the changes of state (the failure at start or the loss of the device, and the open
    // that ends it), not every try.
    ReintentaFallas();
}

// "Agregar Z" is checked as the window starts; nothing can check "Modo CNC".
bool Desatendido::Marcada(Casilla c) const {
    switch (c) {
    case Casilla::AgregarZ:
        return true;
    case Casilla::ModoCNC:
        return false;
    case Casilla::Datalogger:
        return opciones_.datalogger;
    case Casilla::SoloArchivo:
        break;
    }
    return opciones_.soloArchivo;
}
