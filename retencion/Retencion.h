// SPDX-License-Identifier: GPL-3.0-or-later
// One pass of the retention rule over the working folder: old day's files compressed or
// removed, the oldest removed while the disk has too little free space. Plain C++ and the
// system's file calls; it runs in a worker thread (TareaRetencion) and tells what it did
// through a function, one log line (without its time stamp) per action.
//
// Only the program's own day's files are ever touched: names dias/NombreDia.h accepts for the
// data file (SAL_), the events file (EVENTOS_) and the moments file (MOMENTOS_, removed only
// with its day's data file, never before), plain or compressed, regular files only,
// never through a symbolic link, never today's (nor a later day's: a clock set back), never
// one modified within the last day (the recorder may still write it), never one without any
// write permission (a file its owner made read-only is kept). Everything is done by name
// inside the folder opened once, without following links.
#pragma once

#include "retencion/ReglaRetencion.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

using AnotaRetencion = std::function<void(const std::string& linea)>;

// What compressing one file came to. `error` is the system's code (0: done). A file that
// changed while it was compressed, or a pass cancelled, leaves everything as it was.
struct ResultadoCompresion {
    int error = 0;
    bool cancelada = false;
    bool cambio = false;
    bool sinDueno = false;     // the compressed file could not keep the day's owner and mode
    bool noVerificado = false; // the compressed file did not read back whole
    std::string apartado;      // a damaged compressed file of that day, renamed to this name
    uint64_t antes = 0;        // the plain file's bytes
    uint64_t despues = 0;      // the compressed file's
};

// The clocks a pass is judged by: the day and the time of the clock (seconds since the epoch,
// the clock the files' times are in) and a monotonic count of seconds, which no change of the
// clock moves.
struct InstanteRetencion {
    int hoy = 0; // YYYYMMDD
    int64_t segundos = 0;
    int64_t monotono = 0;
};

// Compresses the plain day's file `nombre` of the folder `carpeta` (a descriptor of it) to
// `nombre`.gz: into a temporary file beside it (`nombre`.gz.parcial), written to the disk,
// read back whole (every byte and record of what went in, counted), then renamed over the
// name. The plain file is removed only after that, and only while it is still the file that
// was read (same file, same size), looked at under the lock the recorder takes to append to
// it (util/Archivos.h), so no record can reach it between the look and the removal. So a
// crash leaves the plain file, or the whole compressed one, never half of one. Where a
// compressed file of that day stands already (records written to the plain file after it was
// compressed), the plain file's bytes are added to it as one more member, but only when it
// reads whole itself: one that does not is renamed aside (`nombre`.gz.dañado) and the plain
// file is compressed alone. `cancelar` is looked at between every megabyte.
ResultadoCompresion ComprimeDia(int carpeta, const std::string& nombre,
                                const std::atomic<bool>& cancelar);

// "13.1 MB", "640 KB", "512 B": bytes as the log says them, decimal units, one decimal place.
std::string TextoTamano(uint64_t bytes);

class Retencion {
  public:
    explicit Retencion(const ReglaRetencion& regla) : regla_(regla) {}
    // Seconds the clock must run steadily before a day is removed again after it disagreed
    // with the folder or stepped; and the step, against the monotonic clock, that counts.
    static constexpr int64_t EsperaReloj = 24 * 3600;
    static constexpr int64_t SaltoReloj = 60;
    // Nothing modified this recently is ever compressed or removed.
    static constexpr int64_t EdadMinima = 24 * 3600;

    // One pass over `carpeta` at `ahora`. Returns early when `cancelar` is set.
    //
    // Compression loses nothing and follows the clock. Removal by age does not trust the clock
    // alone: when the clock is further ahead of the newest day in the folder than the rule's
    // days, or has stepped by more than SaltoReloj seconds against the monotonic clock since
    // the last pass, no day is removed by age until it has run steadily for EsperaReloj.
    void Pasada(const std::string& carpeta, const InstanteRetencion& ahora,
                const std::atomic<bool>& cancelar, const AnotaRetencion& anota);

  private:
    // Whether removal by age waits for the clock; tells so once per wait.
    bool EsperaAlReloj(const InstanteRetencion& ahora, int ultimoDia, const AnotaRetencion& anota);
    // A note that is not an action (a file kept, a compression that failed) is told once per
    // run of the program, not every hour.
    void AnotaUnaVez(const std::string& linea, const AnotaRetencion& anota);
    ReglaRetencion regla_;
    std::set<std::string> contadas_;
    bool hayAnterior_ = false;
    InstanteRetencion anterior_;   // the last pass's clocks
    bool relojConfirmado_ = false; // the clock agreed with the folder, or ran steadily
    bool esperando_ = false;
    int64_t esperaDesde_ = 0; // monotonic
    bool esperaDicha_ = false;
};
