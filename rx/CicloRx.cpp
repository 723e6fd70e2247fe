// The moments of the program the receive side has to hear of: the end of each tick, a lost
// device, the end by a signal and the window's close.
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"

void TForm1::TerminaTickRx() {
    MuestraRecepcion();
    ReanudaRecepcion();
}

// A failure of the day's file does not cut the tick short: the records are safe in the
// program, so the error is raised only when the tick's work is done, and shown like any other.
void TForm1::InformaFallaArchivo() {
    if (const auto falla = archivoDia_.TomaFalla()) throw *falla;
}

// Everything the port has received up to now goes through the receive phase at once, as the
// next tick would take it, with the port's stored clusters and the bytes still waiting at it.
// For the moments after which no tick would: the device is lost, the program is ending.
void TForm1::ProcesaTodoLoRecibido() {
    Serial1.RecogeRecibido();
    while (Serial1.ClustersGuardados() > 0) RecibeCluster(1);
    Memo1->IniciaLote();
    FaseRecepcion();
    TerminaTickRx();
    Memo1->TerminaLote();
}

// The end asked for by a signal: complete lines are recorded (the line still being received is
// not, it is incomplete); a failure of the day's file is not shown, the program is ending.
void TForm1::TerminaRecepcion() {
    ProcesaTodoLoRecibido();
    archivoDia_.TomaFalla();
}

// The window closes: records still waiting for their day's file get one last try. What a file
// still refuses ends with the program.
void TForm1::CierraRecepcion() {
    for (const QString& aviso : archivoDia_.EscribeEnEspera()) Memo1->Agrega(aviso);
}
