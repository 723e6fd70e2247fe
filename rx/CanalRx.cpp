// SPDX-License-Identifier: GPL-3.0-or-later
// The receive channel: clusters are stored by the port's event and folded into the line box,
// character by character, by the tick.
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"
#include "util/Formato.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>

void Nucleo::Serial1RxClusterEvent() { RecibeCluster(1); }

namespace {
// How many of the first characters of `resto` only extend the line: printable ones, except the
// character taken for an acknowledgement (`acuse`; 0, which is none of them, when none is).
size_t TramoLlano(std::string_view resto, char acuse) {
    size_t n = 0;
    while (n < resto.size() && static_cast<unsigned char>(resto[n]) >= 32 && resto[n] != acuse) ++n;
    return n;
}
} // namespace

void Nucleo::RecibeCluster(int n) {
    if (n != 1) return;
    const QByteArray c = Serial1.ReadNextCluster();
    PendienteRx[1].Agrega(std::string_view(c.constData(), static_cast<size_t>(c.size())));
    if (frenoRx_.Retiene(PendienteRx[1].Tamano())) Serial1.SetRecepcionPausada(true);
}

void Nucleo::ReanudaRecepcion() {
    if (!frenoRx_.Retiene(PendienteRx[1].Tamano())) Serial1.SetRecepcionPausada(false);
}

bool Nucleo::HayDatosRx(int n) const { return !PendienteRx[n].Vacia(); }

char Nucleo::TomaCaracterRx(int n) { return PendienteRx[n].Toma(); }

// The tick's receive phase: the filter boxes are read once for the whole phase, the records
// waiting for their day's file get their try, then every character that has arrived is
// processed, in order. A run of characters that only extend the line joins it in one step,
// which is what processing them one by one would leave; every other character is processed on
// its own. Nothing in the phase lets the event loop run, so "Modo CNC" cannot change during it,
// and which character acknowledges is asked once. The day's file stays open through the phase;
// how long the phase took sets how much received text holds the port back.
void Nucleo::FaseRecepcion() {
    const bool datalogger = Marcada(Casilla::Datalogger);
    const bool soloArchivo = Marcada(Casilla::SoloArchivo);
    ArchivoDia::Fase fase(archivoDia_);
    for (const QString& aviso : archivoDia_.EscribeEnEspera()) Log->Agrega(aviso);
    ColaTexto& pendiente = PendienteRx[1];
    const size_t bytes = pendiente.Tamano();
    QElapsedTimer duracion;
    duracion.start();
    const char acuse = CaracterAcuseCNC();
    while (HayDatosRx(1)) {
        const size_t n = TramoLlano(pendiente.Vista(), acuse);
        if (n > 0)
            LineaRx.append(pendiente.TomaTramo(n));
        else
            ProcesaCaracterRx(TomaCaracterRx(1), acuse, datalogger, soloArchivo);
        if (avisoLineaLarga_.Debido(LineaRx.size())) AvisaLineaLarga();
    }
    fase.Termina();
    frenoRx_.FijaSinVentana(!VentanaVisible());
    frenoRx_.Mide(bytes, duracion.nsecsElapsed());
    recibidoUltimaFase_ = bytes;
}

// A line this long without a CR is most likely a device that ends its lines with LF only: the
// log says so once per line, and how to record such a device (line 13 of Settings.Txt).
void Nucleo::AvisaLineaLarga() {
    Log->Agrega(QStringLiteral(" Línea recibida de más de 1 MB sin fin de línea CR; ¿el equipo "
                               "termina sus líneas con LF?"));
}

void Nucleo::ProcesaCaracterRx(char c, char acuse, bool datalogger, bool soloArchivo) {
    const auto codigo = static_cast<unsigned char>(c);
    if (codigo < 32) {
        LineaRx += '(';
        LineaRx += EnteroATexto(codigo);
        LineaRx += ')';
    } else if (c == acuse) {
        if (!AcuseCNC()) LineaRx += c; // it counts when its line ends, and is part of it till then
    } else {
        LineaRx += c;
    }
    if (c == '\r' || (c == '\n' && FinRxConLF)) CompletaLineaRx(datalogger, soloArchivo);
}

// The banner and the line box, refreshed as rx/VistaRx.h says. The line itself is always
// whole in LineaRx; before the operator touches Edit2 it is brought up to date (see
// eventFilter).
void TForm1::MuestraRecepcion(bool forzar) {
    if (SinVentana()) return; // nobody would see it
    if (const auto banner = vistaRx_.TomaBanner()) {
        Letrero->setText(*banner);
        Letrero->adjustSize();
    }
    if (!vistaRx_.MuestraLinea(LineaRx, forzar)) return;
    QElapsedTimer costo;
    costo.start();
    const size_t inicio = VistaRx::InicioVisible(LineaRx);
    Edit2->setText(
        QString::fromLatin1(LineaRx.data() + inicio, qsizetype(LineaRx.size() - inicio)));
    vistaRx_.LineaMostrada(LineaRx, costo.elapsed());
}

void TForm1::Edit2Change(const QString& texto) {
    LineaRx.resize(std::min(LineaRx.size(), vistaRx_.InicioMostrado()));
    LineaRx += ABytes(texto);
    vistaRx_.LineaEditada(LineaRx);
}
