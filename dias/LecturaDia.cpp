// SPDX-License-Identifier: GPL-3.0-or-later
#include "dias/LecturaDia.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <unistd.h>

// Joins a day's compressed and plain parts into one run of bytes with a single offset. `Abre`
// clears the earlier state, finds the parts and opens what is there; `Lee` drains the compressed
// part, then reads the plain one. `posicion_` counts across both, and `largoComprimido_` marks
// where the plain part begins in it.
void LecturaDia::Cierra() {
    if (plano_ >= 0) ::close(plano_);
    plano_ = -1;
    comprimido_.reset();
    abierta_ = enComprimido_ = falta_ = false;
    largoComprimido_ = posicion_ = 0;
}

bool LecturaDia::Abre(const std::string& ruta) {
    Cierra();
    error_.clear();
    partes_ = BuscaPartesDia(ruta);
    if (partes_.Vacio()) {
        falta_ = true;
        return false;
    }
    if (!partes_.comprimido.empty()) {
        comprimido_ = std::make_unique<FuenteDia>();
        if (!comprimido_->Abre(QFile::decodeName(partes_.comprimido.c_str())) ||
            !comprimido_->Empieza(0)) {
            error_ = QFile::decodeName(partes_.comprimido.c_str()) + QStringLiteral(": ") +
                     comprimido_->Error();
            return false;
        }
        enComprimido_ = true;
    }
    // A plain file gone since the search is no failure: `AbrePlano` returns true with `plano_` at
    // -1, and `Lee` tries again later.
    if (!partes_.plano.empty() && !AbrePlano()) return false;
    abierta_ = true;
    return true;
}

bool LecturaDia::AbrePlano() {
    struct stat st {};
    plano_ = AbreDia(partes_.nombrePlano, st);
    if (plano_ >= 0) return true;
    const int codigo = errno;
    if (codigo == ENOENT) return true; // not there (any more): nothing to read yet
    error_ = QFile::decodeName(partes_.nombrePlano.c_str()) + QStringLiteral(": ") +
             MotivoDia(partes_.nombrePlano, codigo);
    return false;
}

long long LecturaDia::Lee(char* destino, size_t n) {
    if (!abierta_) return -1;
    if (enComprimido_) {
        const qint64 r = comprimido_->Lee(destino, static_cast<qint64>(n));
        if (r < 0) {
            error_ = QFile::decodeName(partes_.comprimido.c_str()) + QStringLiteral(": ") +
                     comprimido_->Error();
            return -1;
        }
        if (r > 0) {
            posicion_ += r;
            return r;
        }
        // Falls through to the plain part in the same call, so the caller gets no 0 between the
        // two parts.
        enComprimido_ = false;
        // With 1000 bytes of compressed text, the plain part is read from 1000 - 1000 = 0; at
        // position 1200, from its byte 200.
        largoComprimido_ = posicion_;
    }
    // Records that reach the day after it was compressed: the plain part, when it is there.
    if (plano_ < 0) {
        if (!AbrePlano()) return -1;
        if (plano_ < 0) return 0;
    }
    ssize_t r;
    // The offset comes from `posicion_`, not from the descriptor, which lets `Salta` move by
    // changing `posicion_` alone.
    do r = ::pread(plano_, destino, n, posicion_ - largoComprimido_);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
        error_ = QFile::decodeName(partes_.nombrePlano.c_str()) + QStringLiteral(": ") +
                 MotivoDia(partes_.nombrePlano, errno);
        return -1;
    }
    posicion_ += r;
    return r;
}

long long LecturaDia::Salta(long long n) {
    if (n <= 0) return 0;
    if (!abierta_) return -1;
    if (!enComprimido_) {
        posicion_ += n; // a plain part is read where it is wanted
        return n;
    }
    // Compressed text must be inflated to be passed over, so 100000 bytes take at least two calls.
    char descarte[64 * 1024];
    return Lee(descarte, static_cast<size_t>(std::min<long long>(n, sizeof descarte)));
}
