// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Desatendido.h"

#include "app/Memo.h"
#include "app/SerialModemUnidad.h"

#include <QCheckBox>
#include <QTextDocument>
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

Desatendido::Desatendido(TForm1& f, const OpcionesDesatendido& o) : f_(f) {
    // What the window logged while it was being created (settings warnings) comes first; from
    // then on the log box keeps nothing and its lines go to standard output, a tick's at once.
    const QString inicio = f_.Memo1->document()->toRawText();
    if (!inicio.isEmpty()) {
        const QByteArray b =
            (inicio.split(QChar::ParagraphSeparator).join(QChar('\n')) + QChar('\n')).toUtf8();
        EscribeSalida(std::string_view(b.constData(), static_cast<size_t>(b.size())));
    }
    f_.Memo1->SoloSalida(&Desatendido::EscribeSalida);
    f_.FijaSinVentana();

    for (int i = 1; i < o.com; ++i) f_.Despacha([this] { f_.BotSelPuerto1Click(); });
    f_.ckDatalogger->setChecked(o.datalogger);
    f_.ckSoloArchivo->setChecked(o.soloArchivo);
    f_.Despacha([this] { f_.BotAbrirClick(); });

    // The window's own retry of a lost device, here for a port that could not be opened too:
    // it runs only while the port is not open, so an open port costs no wake-ups. The log tells
    // only the changes of state (the failure at start or the loss of the device, and the open
    // that ends it), not every try.
    f_.ReintentaFallas();
}
