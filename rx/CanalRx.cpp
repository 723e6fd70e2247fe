// The receive channel: clusters are stored by the port's event and folded into the line box,
// one character at a time, by the tick.
#include "Formato.h"
#include "Memo.h"
#include "SerialModemUnidad.h"

#include <QCheckBox>
#include <QLineEdit>

void TForm1::Serial1RxClusterEvent() { RecibeCluster(1); }

void TForm1::RecibeCluster(int n) {
    if (n != 1) return;
    const QByteArray c = Serial1.ReadNextCluster();
    PendienteRx[1].Agrega(std::string_view(c.constData(), static_cast<size_t>(c.size())));
}

bool TForm1::HayDatosRx(int n) const { return !PendienteRx[n].Vacia(); }

char TForm1::TomaCaracterRx(int n) { return PendienteRx[n].Toma(); }

void TForm1::ProcesaCaracterRx(char c, bool datalogger, bool soloArchivo) {
    const auto codigo = static_cast<unsigned char>(c);
    if (codigo < 32) {
        LineaRx += '(';
        LineaRx += EnteroATexto(codigo);
        LineaRx += ')';
    } else if (c == 'K' && ckModoCNC->isChecked()) {
        TiempoCNC = PeriodoCNC + 1;
        Memo1->Agrega(DeBytes(FormatoHora(HoraEntera(), 3)) + QStringLiteral(" Llegó K"));
    } else {
        LineaRx += c;
    }
    if (c == '\r') CompletaLineaRx(datalogger, soloArchivo);
}

// Edit2 shows the line being received. It is refreshed once per tick and only when the line
// changed, so a flood of data costs one repaint per tick, not one per character.
void TForm1::MuestraLineaRx() {
    if (LineaRx == lineaMostrada_) return;
    lineaMostrada_ = LineaRx;
    Edit2->setText(DeBytes(LineaRx));
}
