// SPDX-License-Identifier: GPL-3.0-or-later
// The moments of the program the receive side has to hear of: the end of each tick, a lost
// device, the end by a signal and the window's close.
#include "app/Nucleo.h"

void Nucleo::TerminaTickRx() {
    MuestraRecepcion(false);
    ReanudaRecepcion();
    recepcionOcupada_.store(HayDatosRx(1) || Serial1.ClustersGuardados() > 0 ||
                                Serial1.RecepcionPausada() ||
                                recibidoUltimaFase_ >= FrenoRx::MedidaMinima,
                            std::memory_order_relaxed);
    registrosEnEspera_.store(archivoDia_.RegistrosSinEscribir() > 0, std::memory_order_relaxed);
    if (recibidoUltimaFase_ > 0) VigilaSilencio();
    if (archivoDia_.TomaEscritos()) emit avisos_.RegistrosEscritos();
}

// A failure of the day's file does not cut the tick short: the records are safe in the
// program, so the error is raised only when the tick's work is done, and shown like any other.
void Nucleo::InformaFallaArchivo() {
    if (const auto falla = archivoDia_.TomaFalla()) throw *falla;
}

// Everything the port has received up to now goes through the receive phase at once, as the
// next tick would take it, with the port's stored clusters and the bytes still waiting at it.
// For the moments after which no tick would: the device is lost, the program is ending.
void Nucleo::ProcesaTodoLoRecibido() {
    Serial1.RecogeRecibido();
    while (Serial1.ClustersGuardados() > 0) RecibeCluster(1);
    Log->IniciaLote();
    FaseRecepcion();
    TerminaTickRx();
    Log->TerminaLote();
}

// The device is gone: what it sent before is processed, and the part of a line it sent before
// it went is recorded as it stands, without the "(13)" it never got. The next connection's
// first line then starts clean: a record never joins text from two connections.
void Nucleo::PierdeDispositivoRx() {
    ProcesaTodoLoRecibido();
    if (LineaRx.empty()) return;
    CompletaLineaRx(Marcada(Casilla::Datalogger), Marcada(Casilla::SoloArchivo));
    TerminaTickRx();
}

// The program's end ("Salir", the window's close, a signal): complete lines are recorded (the
// line still being received is not, it is incomplete); a failure of the day's file is not
// shown, the program is ending.
void Nucleo::TerminaRecepcion() {
    ProcesaTodoLoRecibido();
    archivoDia_.TomaFalla();
}

bool Nucleo::RxOcioso() const {
    return PendienteRx[1].Vacia() && Serial1.ClustersGuardados() == 0 &&
           archivoDia_.RegistrosSinEscribir() == 0 && !archivoDia_.HayFalla() &&
           (sinVentana_ || vistaRx_.AlDia(LineaRx));
}

// The window closes: records still waiting for their day's file get one last try. What a file
// still refuses ends with the program.
void Nucleo::CierraRecepcion() {
    for (const QString& aviso : archivoDia_.EscribeEnEspera()) Log->Agrega(aviso);
}
