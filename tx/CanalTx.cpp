// The paced transmit channel: text is queued, and leaves for the port one character per tick
// (the first at once when the port is free).
#include "app/SerialModemUnidad.h"

void TForm1::TomaTrozo(int n) {
    if (PendienteTx[n].Tamano() < 2) {
        TrozoTx[n] = PendienteTx[n].TomaTodo();
    } else {
        TrozoTx[n].assign(1, PendienteTx[n].Toma());
    }
    if (n == 1)
        Serial1.SendString(
            QByteArray(TrozoTx[1].data(), static_cast<qsizetype>(TrozoTx[1].size())));
}

void TForm1::EncolaTx(int n, const std::string& texto) {
    PendienteTx[n].Agrega(texto);
    if (n == 1) OcupadoTx[1] = Serial1.SendInProgress();
    if (!OcupadoTx[n]) TomaTrozo(n);
}

void TForm1::BombeaTx(int n) {
    if (n == 1) OcupadoTx[1] = Serial1.SendInProgress();
    if (PendienteTx[n].Vacia() || OcupadoTx[n]) return;
    TomaTrozo(n);
}

bool TForm1::TxOcioso() const { return PendienteTx[1].Vacia() && !Serial1.SendInProgress(); }

void TForm1::LimpiaCanal(int n) {
    PendienteTx[n].Limpia();
    PendienteRx[n].Limpia();
}
