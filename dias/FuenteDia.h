// SPDX-License-Identifier: GPL-3.0-or-later
// The bytes of a day's file as they were recorded, from the plain file or from one the
// retention rule compressed (".gz": gzip, one member or several one after another, as
// appending to a compressed day leaves it).
#pragma once

#include <QFile>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// Whether `ruta` names a compressed day's file, by its name.
bool EsComprimido(const QString& ruta);

class FuenteDia {
  public:
    FuenteDia();
    ~FuenteDia();
    FuenteDia(const FuenteDia&) = delete;
    FuenteDia& operator=(const FuenteDia&) = delete;

    // Opens the file by the day's rule (dias/AbreDia.h); false, with Error(), when it cannot
    // be.
    bool Abre(const QString& ruta);
    // A compressed file already open at `fd`, which stays the caller's to close.
    bool AbreDescriptor(int fd);
    // The file's size on disk.
    qint64 Tamano() const { return archivo_.size(); }
    // Reading starts at `desde`, in the file's own bytes: for a compressed file, where a member
    // starts (0, or what Reanudable() said).
    bool Empieza(qint64 desde);
    // Up to `cuanto` bytes of the recorded text; 0 at the end, -1 with Error() on a failure (a
    // compressed file that is damaged or cut short is one).
    qint64 Lee(char* destino, qint64 cuanto);
    // Where a later read may start again: for a plain file, after what was read; for a
    // compressed one, after the last whole member read.
    qint64 Reanudable() const { return reanudable_; }
    const QString& Error() const { return error_; }
    // Of a compressed file: the members read to their end so far, and how many had ended
    // before the first byte of the last piece read (a piece never holds bytes of two members).
    int Miembros() const { return miembros_; }
    int MiembrosAntesDePieza() const { return miembrosAntesDePieza_; }

  private:
    qint64 Descomprime(char* destino, qint64 cuanto);
    bool Rellena();
    QFile archivo_;
    bool comprimido_ = false;
    struct Inflado;
    std::unique_ptr<Inflado> z_;
    std::vector<char> entrada_; // compressed bytes read from the file
    qint64 posicion_ = 0;       // of the file, after the bytes read
    qint64 reanudable_ = 0;
    bool enMiembro_ = false;
    int miembros_ = 0;
    int miembrosAntesDePieza_ = 0;
    QString error_;
};

// What a gzip file holds, read back whole: every member, to its end. `entero` is false for
// anything that does not read whole (random bytes, a file cut short, plain text, bytes after
// the last member).
struct ResumenGz {
    bool entero = false;
    bool cancelada = false;
    uint64_t bytes = 0;       // uncompressed
    uint64_t registros = 0;   // line ends
    unsigned long crc = 0;    // CRC-32 of the uncompressed bytes
    uint64_t ultimoBytes = 0; // of the last member
    unsigned long ultimoCrc = 0;
};

// Reads the gzip file open at `fd` whole, from its start, through FuenteDia, as retention
// checks a compressed day before it trusts it (the CRC-32 of each member against the plain
// file it came from).
// `cancelar` is looked at between every megabyte.
ResumenGz LeeGzEntero(int fd, const std::atomic<bool>& cancelar);
