// SPDX-License-Identifier: GPL-3.0-or-later
// The paced transmit channel: text is queued, and leaves for the port one character per tick
// (the first at once when the port is free).
#include "app/Nucleo.h"

void Nucleo::TomaTrozo(int n) {
    // A text queued to leave whole goes in one write when it is at the head, together with the
    // whole texts queued right after it; the paced text before it still leaves one character
    // per tick.
    size_t entero = 0;
    if (n == 1)
        while (!lineasTx_.empty() && lineasTx_.front().first == tomadosTx_ + entero) {
            entero += lineasTx_.front().second;
            lineasTx_.pop_front();
        }
    if (entero > 0) {
        TrozoTx[n] = std::string(PendienteTx[n].TomaTramo(entero));
    } else if (PendienteTx[n].Tamano() < 2) {
        TrozoTx[n] = PendienteTx[n].TomaTodo();
    } else {
        TrozoTx[n].assign(1, PendienteTx[n].Toma());
    }
    if (n != 1) return;
    tomadosTx_ += TrozoTx[1].size();
    Serial1.SendString(QByteArray(TrozoTx[1].data(), static_cast<qsizetype>(TrozoTx[1].size())));
}

void Nucleo::EncolaLineaTx(const std::string& texto) {
    if (texto.empty()) return;
    lineasTx_.emplace_back(encoladosTx_, texto.size());
    EncolaTx(1, texto);
}

void Nucleo::EncolaTx(int n, const std::string& texto) {
    PendienteTx[n].Agrega(texto);
    if (n == 1) {
        encoladosTx_ += texto.size();
        OcupadoTx[1] = Serial1.SendInProgress();
    }
    if (!OcupadoTx[n]) TomaTrozo(n);
}

void Nucleo::BombeaTx(int n) {
    if (n == 1) OcupadoTx[1] = Serial1.SendInProgress();
    if (PendienteTx[n].Vacia() || OcupadoTx[n]) return;
    TomaTrozo(n);
}

bool Nucleo::TxOcioso() const { return PendienteTx[1].Vacia() && !Serial1.SendInProgress(); }

void Nucleo::LimpiaCanal(int n) {
    PendienteTx[n].Limpia();
    PendienteRx[n].Limpia();
    if (n == 1) {
        lineasTx_.clear();
        encoladosTx_ = tomadosTx_ = 0;
    }
}
