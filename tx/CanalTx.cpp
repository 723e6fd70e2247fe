// SPDX-License-Identifier: GPL-3.0-or-later
// The paced transmit channel: text is queued, and leaves for the port one character per tick
// (the first at once when the port is free).
#include "app/Nucleo.h"

void Nucleo::TomaTrozo(int n) {
    if (n == 1 && !lineasTx_.empty()) {
        // A text queued to leave whole goes in one write when it is at the head; the paced
        // text before it still leaves one character per tick.
        if (lineasTx_.front().first == tomadosTx_) {
            // Whole texts queued one after another go together.
            size_t largo = 0;
            while (!lineasTx_.empty() && lineasTx_.front().first == tomadosTx_ + largo) {
                largo += lineasTx_.front().second;
                lineasTx_.pop_front();
            }
            TrozoTx[1] = std::string(PendienteTx[1].TomaTramo(largo));
        } else {
            TrozoTx[1].assign(1, PendienteTx[1].Toma());
        }
        tomadosTx_ += TrozoTx[1].size();
        Serial1.SendString(
            QByteArray(TrozoTx[1].data(), static_cast<qsizetype>(TrozoTx[1].size())));
        return;
    }
    if (PendienteTx[n].Tamano() < 2) {
        TrozoTx[n] = PendienteTx[n].TomaTodo();
    } else {
        TrozoTx[n].assign(1, PendienteTx[n].Toma());
    }
    if (n == 1) {
        tomadosTx_ += TrozoTx[1].size();
        Serial1.SendString(
            QByteArray(TrozoTx[1].data(), static_cast<qsizetype>(TrozoTx[1].size())));
    }
}

void Nucleo::EncolaLineaTx(const std::string& texto) {
    if (texto.empty()) return;
    lineasTx_.emplace_back(encoladosTx_, texto.size());
    EncolaTx(1, texto);
}

void Nucleo::EncolaTx(int n, const std::string& texto) {
    PendienteTx[n].Agrega(texto);
    if (n == 1) encoladosTx_ += texto.size();
    if (n == 1) OcupadoTx[1] = Serial1.SendInProgress();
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
