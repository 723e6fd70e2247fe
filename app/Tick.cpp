#include "app/Memo.h"
#include "app/SerialModemUnidad.h"

void TForm1::Timer1Timer() {
    // Log lines and the line box are brought to the screen once, when the tick ends, whether
    // it ends normally or through an error: nothing else runs during a tick, so the operator
    // sees the same as with an update per character.
    Memo1->IniciaLote();
    struct AlTerminar {
        TForm1* f;
        ~AlTerminar() {
            f->MuestraRecepcion();
            f->ReanudaRecepcion();
            f->Memo1->TerminaLote();
        }
    } alTerminar{this};

    BombeaTx(1);
    FaseRecepcion();
    FaseComandosCNC();
    InformaFallaArchivo();
}
