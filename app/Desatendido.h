// Recording without a screen: the same window, never shown, on Qt's offscreen platform. Its
// log goes to standard output line by line, its error boxes to standard error, and a port
// that cannot be opened or disappears is tried again every few seconds, so a recorder in a
// cabinet survives an adapter replugged at night.
#pragma once

#include "app/Opciones.h"

#include <QObject>
#include <QString>
#include <QTimer>

class TForm1;

class Desatendido : public QObject {
  public:
    // How often a closed port is tried again.
    static constexpr int ReintentoMs = 5000;

    // Takes over a window just created: its log so far goes to standard output, then it
    // selects the COM number, checks the filters and does what "Inicializa" does.
    Desatendido(TForm1& f, const OpcionesDesatendido& o);

    // Where the log and the errors go: one UTF-8 line each, written at once.
    static void EscribeLog(const QString& linea);
    static void EscribeError(const QString& titulo, const QString& mensaje);

  private:
    void Reintenta();
    TForm1& f_;
    QTimer reintento_;
};
