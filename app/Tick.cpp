// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"

void TForm1::Timer1Timer() {
    // Log lines and the line box are brought to the screen once, when the tick ends, whether
    // it ends normally or through an error: nothing else runs during a tick, so the operator
    // sees the same as with an update per character.
    Memo1->IniciaLote();
    const auto terminaTick = [this] {
        TerminaTickRx();
        Memo1->TerminaLote();
    };
    try {
        BombeaTx(1);
        FaseRecepcion();
        FaseComandosCNC();
    } catch (...) {
        terminaTick();
        throw;
    }
    terminaTick();
    InformaFallaArchivo();
}
