// One pass of the retention rule over the working folder: old day's files compressed or
// removed, the oldest removed while the disk has too little free space. Plain C++ and the
// system's file calls; it runs in a worker thread (TareaRetencion) and tells what it did
// through a function, one log line (without its time stamp) per action.
//
// Only the program's own day's files are ever touched: names dias/NombreDia.h accepts for the
// data file (SAL_) and the events file (EVENTOS_), plain or compressed, regular files only,
// never through a symbolic link, never today's (nor a later day's: a clock set back), never
// one without any write permission (a file its owner made read-only is kept). Everything is
// done by name inside the folder opened once, without following links.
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
    uint64_t antes = 0;   // the plain file's bytes
    uint64_t despues = 0; // the compressed file's
};

// Compresses the plain day's file `nombre` of the folder `carpeta` (a descriptor of it) to
// `nombre`.gz: into a temporary file beside it (`nombre`.gz.parcial), written to the disk,
// then renamed over the name; the plain file is removed only after that. So a crash leaves
// the plain file, or the whole compressed one, never half of one. Where a compressed file of
// that day stands already (records written to the plain file after it was compressed), the
// plain file's bytes are added to it as one more member. `cancelar` is looked at between
// every megabyte.
ResultadoCompresion ComprimeDia(int carpeta, const std::string& nombre,
                                const std::atomic<bool>& cancelar);

// "13.1 MB", "640 KB", "512 B": bytes as the log says them, decimal units, one decimal place.
std::string TextoTamano(uint64_t bytes);

class Retencion {
  public:
    explicit Retencion(const ReglaRetencion& regla) : regla_(regla) {}
    // One pass over `carpeta` on day `hoy` (YYYYMMDD). Returns early when `cancelar` is set.
    void Pasada(const std::string& carpeta, int hoy, const std::atomic<bool>& cancelar,
                const AnotaRetencion& anota);

  private:
    // A note that is not an action (a file kept, a compression that failed) is told once per
    // run of the program, not every hour.
    void AnotaUnaVez(const std::string& linea, const AnotaRetencion& anota);
    ReglaRetencion regla_;
    std::set<std::string> contadas_;
};
