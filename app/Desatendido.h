// SPDX-License-Identifier: GPL-3.0-or-later
// Recording without a screen: the same window, never shown, on Qt's offscreen platform. Its
// log goes to standard output (the box itself keeps nothing), its error boxes to standard error,
// and a port that cannot be opened or disappears is tried again every few seconds, so a recorder in
// a cabinet survives an adapter replugged at night.
#pragma once

#include "app/Opciones.h"

#include <QObject>
#include <QString>
#include <string_view>

class TForm1;

class Desatendido : public QObject {
  public:
    // Takes over a window just created: its log so far goes to standard output, then it
    // selects the COM number, checks the filters and does what "Inicializa" does.
    Desatendido(TForm1& f, const OpcionesDesatendido& o);

    // Where the log goes: UTF-8 lines, a tick's lines written together when the tick ends,
    // a line logged outside a tick at once.
    static void EscribeSalida(std::string_view texto);
    // Where the errors go: one UTF-8 line each, written at once.
    static void EscribeError(const QString& titulo, const QString& mensaje);

  private:
    TForm1& f_;
};
