// SPDX-License-Identifier: GPL-3.0-or-later
// Recording without a screen: the recorder's core (app/Nucleo.h) alone, with no widget, on a
// QCoreApplication. Its log goes to standard output, its error boxes to standard error, the
// filter boxes hold what the command line said, and a port that cannot be opened or disappears
// is tried again every few seconds, so a recorder in a cabinet survives an adapter replugged at
// night.
#pragma once

#include "app/Nucleo.h"
#include "app/Opciones.h"

#include <QString>
#include <string_view>

class Desatendido : public Nucleo {
  public:
    // A fresh program, as the window's is when it is created: the settings read, the
    // warnings of the start logged, the tick started.
    explicit Desatendido(const OpcionesDesatendido& o);
    // Then, once the folder's events are kept: it selects the COM number and does what
    // "Inicializa" does, with the retries.
    void Inicia();

    // Where the log goes: UTF-8 lines, a tick's lines written together when the tick ends,
    // a line logged outside a tick at once.
    static void EscribeSalida(std::string_view texto);
    // Where the errors go: one UTF-8 line each, written at once.
    static void EscribeError(const QString& titulo, const QString& mensaje);

  protected:
    bool Marcada(Casilla c) const override;

  private:
    OpcionesDesatendido opciones_;
    SalidaBitacora salida_{&Desatendido::EscribeSalida};
};
