// SPDX-License-Identifier: GPL-3.0-or-later
// Recording of a completed received line: banner, activity log (with its filters and
// trimming) and the day's data file (rx/ArchivoDia.h).
#include "app/Nucleo.h"
#include "dias/NombreDia.h"
#include "util/Formato.h"

namespace {
constexpr size_t LargoMinimo = 5; // lines of this length or less are discarded
constexpr int LineasMaximasLog = 2000;
constexpr int LineasRecorte = 50;
} // namespace

std::string Nucleo::NombreArchivoDia() { return ::NombreArchivoDia(FechaEntera()); }

void Nucleo::CompletaLineaRx(bool datalogger, bool soloArchivo) {
    // The job hears of the line first: an acknowledgement that waited for the line's end leaves
    // it as it would have at once. A status report the job asked for is no record.
    if (LineaRecibidaCNC()) {
        LineaRx.clear();
        avisoLineaLarga_.LineaTerminada();
        return;
    }
    const std::string& linea = LineaRx;
    // The moment the line ended, read once: its stamp, its day and its moment in UTC agree.
    const MomentoExacto ahora = linea.size() > LargoMinimo ? LeeMomento() : MomentoExacto{};
    if (linea.size() > LargoMinimo) vistaRx_.AnotaBanner(ahora.hora, linea);
    if (Log->MasDe(LineasMaximasLog)) Log->BorraPrimeras(LineasRecorte);
    if (linea.size() > LargoMinimo) {
        const std::string& registro = archivoDia_.ArmaRegistro(ahora.hora, linea);
        if (!soloArchivo && !(datalogger && linea.compare(0, 3, "DAT") == 0))
            Log->AgregaLatin1(registro);
        archivoDia_.Guarda(ahora.fecha, ahora.ms, ahora.desfase);
    }
    LineaRx.clear();
    avisoLineaLarga_.LineaTerminada();
}

size_t Nucleo::RegistrosSinEscribir() const { return archivoDia_.RegistrosSinEscribir(); }
