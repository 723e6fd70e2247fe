// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Nucleo.h"

void Nucleo::Timer1Timer() {
    // Log lines and the line box are brought to the screen once, when the tick ends, whether
    // it ends normally or through an error: nothing else runs during a tick, so the operator
    // sees the same as with an update per character.
    Log->IniciaLote();
    const auto terminaTick = [this] {
        TerminaTickRx();
        Log->TerminaLote();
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
