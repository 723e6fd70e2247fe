// The receive channel: clusters are stored by the port's event and folded into the line box,
// character by character, by the tick.
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"
#include "util/Archivos.h"
#include "util/Formato.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

void TForm1::Serial1RxClusterEvent() { RecibeCluster(1); }

namespace {
// Under a flood from a fast device the port is held back while more received text waits for
// the tick than the receive phase works off in FaseRxObjetivoMs, at the rate the last phases
// showed; otherwise each tick's work (and the window's pause) would grow without bound. The
// limit starts at LimiteRxInicial and stays between LimiteRxMinimo and LimiteRxMaximo; a
// serial line never comes near it between two ticks. Phases with less than MedidaRxMinima to
// do are too short to tell the rate.
constexpr qint64 FaseRxObjetivoMs = 30;
constexpr size_t LimiteRxMinimo = 128 * 1024;
constexpr size_t LimiteRxMaximo = 2 * 1024 * 1024;
constexpr size_t MedidaRxMinima = 64 * 1024;
// Refreshing the line box costs a text layout of the whole line. A refresh that took at least
// MuestraCostosaMs makes the next one wait EsperaPorCostoMuestra times as long.
constexpr qint64 MuestraCostosaMs = 10;
constexpr qint64 EsperaPorCostoMuestra = 10;
} // namespace

void TForm1::RecibeCluster(int n) {
    if (n != 1) return;
    const QByteArray c = Serial1.ReadNextCluster();
    PendienteRx[1].Agrega(std::string_view(c.constData(), static_cast<size_t>(c.size())));
    if (PendienteRx[1].Tamano() >= limiteRxPendiente_) Serial1.SetRecepcionPausada(true);
}

void TForm1::ReanudaRecepcion() {
    if (PendienteRx[1].Tamano() < limiteRxPendiente_) Serial1.SetRecepcionPausada(false);
}

// Everything the port has received up to now goes through the receive phase at once, as the
// next tick would take it, with the port's stored clusters and the bytes still waiting at it.
// For the moments after which no tick would: the device is lost, the program is ending.
void TForm1::ProcesaTodoLoRecibido() {
    DespiertaTick(); // records may be left waiting for their file
    Serial1.RecogeRecibido();
    while (Serial1.ClustersGuardados() > 0) RecibeCluster(1);
    Memo1->IniciaLote();
    FaseRecepcion();
    MuestraRecepcion();
    ReanudaRecepcion();
    Memo1->TerminaLote();
}

bool TForm1::HayDatosRx(int n) const { return !PendienteRx[n].Vacia(); }

char TForm1::TomaCaracterRx(int n) { return PendienteRx[n].Toma(); }

// The tick's receive phase: the filter boxes are read once for the whole phase, the records
// waiting for their day's file get their try, then every character that has arrived is
// processed, in order. A run of characters that only extend the line (printable ones, and "K"
// unless command mode takes it for an acknowledgement) joins the line in one step, which is
// what processing them one by one would leave; every other character is processed on its own.
// Nothing in the phase lets the event loop run, so "Modo CNC" cannot change during it and is
// read once. The day's file stays open from the phase's first record to its end (a batch of
// appends): each record still goes to the system in its own write, before the next character
// is looked at.
void TForm1::FaseRecepcion() {
    const bool datalogger = ckDatalogger->isChecked();
    const bool soloArchivo = ckSoloArchivo->isChecked();
    LoteAgregados lote;
    EscribeRegistrosEnEspera();
    ColaTexto& pendiente = PendienteRx[1];
    const size_t bytes = pendiente.Tamano();
    QElapsedTimer duracion;
    duracion.start();
    const bool acuseK = ckModoCNC->isChecked();
    while (HayDatosRx(1)) {
        const std::string_view resto = pendiente.Vista();
        size_t n = 0;
        while (n < resto.size() && static_cast<unsigned char>(resto[n]) >= 32 &&
               !(resto[n] == 'K' && acuseK))
            ++n;
        if (n > 0)
            LineaRx.append(pendiente.TomaTramo(n));
        else
            ProcesaCaracterRx(TomaCaracterRx(1), datalogger, soloArchivo);
    }
    // The records are in the file already; a failure to close it is told like a failed append.
    try {
        lote.Termina();
    } catch (const ErrorES& e) {
        fallaPorInformar_ = e;
    }
    if (bytes >= MedidaRxMinima) {
        // Half the old limit and half the new one: one phase slowed by the rest of the machine
        // does not throttle the port at once.
        const double porMs =
            double(bytes) * 1e6 / double(std::max<qint64>(duracion.nsecsElapsed(), 1));
        const auto medido =
            static_cast<size_t>(std::min(porMs * FaseRxObjetivoMs, double(LimiteRxMaximo)));
        limiteRxPendiente_ =
            std::clamp((limiteRxPendiente_ + medido) / 2, LimiteRxMinimo, LimiteRxMaximo);
    }
}

void TForm1::ProcesaCaracterRx(char c, bool datalogger, bool soloArchivo) {
    const auto codigo = static_cast<unsigned char>(c);
    if (codigo < 32) {
        LineaRx += '(';
        LineaRx += EnteroATexto(codigo);
        LineaRx += ')';
    } else if (c == 'K' && ckModoCNC->isChecked()) {
        AcuseCNC();
    } else {
        LineaRx += c;
    }
    if (c == '\r') CompletaLineaRx(datalogger, soloArchivo);
}

// Edit2 shows the line being received and the banner the last recorded one. Both are refreshed
// once per tick and only when they changed, so a flood of data costs one update per tick, not
// one per character or per line. A line box holding a very long line (a device that never
// sends a carriage return) costs a full text layout per refresh; such refreshes are spaced by
// ten times their own cost, so showing the line never takes more than a tenth of the time and
// the work stays linear in the line's length. The line itself is always whole in LineaRx;
// before the operator touches Edit2 it is brought up to date (see eventFilter).
void TForm1::MuestraRecepcion(bool forzar) {
    if (bannerPendiente_) {
        Letrero->setText(QStringLiteral("Hora de Datos : ") + DeBytes(MarcaHora(horaBanner_)) +
                         QStringLiteral("\nDatos Recibidos : \n") + DeBytes(lineaBanner_));
        Letrero->adjustSize();
        bannerPendiente_ = false;
    }
    if (LineaRx == lineaMostrada_) return;
    if (!forzar && ultimaMuestra_.isValid() && ultimaMuestra_.elapsed() < esperaMuestraMs_) return;
    QElapsedTimer costo;
    costo.start();
    Edit2->setText(DeBytes(LineaRx));
    lineaMostrada_ = LineaRx;
    esperaMuestraMs_ =
        costo.elapsed() >= MuestraCostosaMs ? costo.elapsed() * EsperaPorCostoMuestra : 0;
    ultimaMuestra_.start();
}
