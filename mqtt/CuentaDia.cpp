// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/CuentaDia.h"

#include "dias/NombreDia.h"
#include "mqtt/CargaRegistro.h"
#include "mqtt/ColaDia.h"

#include <algorithm>
#include <limits>
#include <vector>

// Keeps one day's running count, which covers the file from its start up to hasta_. Registro adds
// the record that starts exactly there and has CuentaArchivo fill any gap before it; Completa runs
// the same count to the end of the file. Each file pass uses a ColaDia of its own, so the
// publisher's place in the queue is not moved. A different day drops the whole count.
void CuentaDia::Reinicia(int fecha) {
    fecha_ = fecha;
    registros_ = hasta_ = 0;
    primero_ = ultimo_ = "null";
}

void CuentaDia::Registro(int fecha, long long inicio, long long final, std::string_view fechaHora) {
    if (fecha != fecha_) Reinicia(fecha);
    if (inicio < hasta_) return;                     // counted already
    // With hasta_ at 0 and a record at 500, the records below 500 are counted from the file first,
    // and this one is added below.
    if (inicio > hasta_) CuentaArchivo(inicio);      // what the queue did not read in this run
    if (inicio != hasta_ || final <= inicio) return; // the file says otherwise: it is read again
    if (++registros_ == 1) primero_ = fechaHora;
    ultimo_ = fechaHora;
    hasta_ = final;
}

bool CuentaDia::Completa(int fecha) {
    if (fecha != fecha_) Reinicia(fecha);
    const std::vector<int> dias = DiasDeCarpeta(carpeta_);
    // Needed because a missing file leaves no error, and CuentaArchivo would return true for it.
    if (!std::binary_search(dias.begin(), dias.end(), fecha_)) return false;
    return CuentaArchivo(std::numeric_limits<long long>::max());
}

bool CuentaDia::CuentaArchivo(long long limite) {
    ColaDia cola(carpeta_);
    cola.Situa({fecha_, hasta_});
    long long primero = -1, ultimo = -1; // where the first and last records counted here start
    for (ColaDia::Trozo t{};;) {
        const ColaDia::Lectura l = cola.Lee(t);
        if (l == ColaDia::Lectura::Sigue) continue;
        // The record at limite itself is left out, as Registro adds it.
        if (l == ColaDia::Lectura::Nada || t.inicio >= limite) break;
        if (!t.fin) continue;
        // primero stays -1 when earlier records were already counted, so primero_ is kept.
        if (registros_++ == 0) primero = t.inicio;
        ultimo = t.inicio;
        hasta_ = t.final;
    }
    // Only the two end records are read again for their stamps, not each one counted.
    if (primero >= 0) primero_ = MomentoDe(primero);
    if (ultimo >= 0) ultimo_ = MomentoDe(ultimo);
    return cola.Error().isEmpty();
}

std::string CuentaDia::MomentoDe(long long inicio) const {
    ColaDia cola(carpeta_);
    cola.Situa({fecha_, inicio});
    for (ColaDia::Trozo t{};;) {
        const ColaDia::Lectura l = cola.Lee(t);
        if (l == ColaDia::Lectura::Sigue) continue;
        if (l == ColaDia::Lectura::Nada) return "null";
        // The moment is the record's own: its first piece is enough.
        CargaRegistro carga;
        carga.FijaCarpeta(carpeta_);
        carga.Empieza(fecha_, inicio);
        carga.Agrega(t.bytes);
        carga.Termina();
        return std::string(carga.FechaHora());
    }
}

std::string CuentaDia::Carga() const {
    std::string c = "{\"archivo\":\"" + NombreArchivoDia(fecha_) + "\",\"registros\":";
    c += std::to_string(registros_);
    // Both go in without added quotes: they hold JSON text already, null included.
    c += ",\"primero\":" + primero_ + ",\"ultimo\":" + ultimo_ + ",\"hasta_pos\":";
    c += std::to_string(hasta_);
    return c + '}';
}
