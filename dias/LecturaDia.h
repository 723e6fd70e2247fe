// SPDX-License-Identifier: GPL-3.0-or-later
// A day read whole, as one text: what its compressed file holds (every member), then what its
// plain file holds (dias/AbreDia.h), so an offset in it is the one the day's text will have
// once the plain part has been added to the compressed one. The plain part is read on as it
// grows, and one that appears after the compressed part was read to its end is taken up then.
#pragma once

#include "dias/AbreDia.h"
#include "dias/FuenteDia.h"

#include <QString>
#include <memory>
#include <string>

class LecturaDia {
  public:
    LecturaDia() = default;
    ~LecturaDia() { Cierra(); }
    LecturaDia(const LecturaDia&) = delete;
    LecturaDia& operator=(const LecturaDia&) = delete;

    // Opens the day named `ruta` (its plain name). False when nothing stands at either name
    // (Falta()), or, with Error(), when what stands there cannot be read.
    bool Abre(const std::string& ruta);
    void Cierra();
    bool Abierta() const { return abierta_; }
    bool Falta() const { return falta_; }
    // The day's next bytes: up to `n`; 0 at the end of what is there now, -1 with Error().
    long long Lee(char* destino, size_t n);
    // Passes over up to `n` of the day's next bytes, at most one read's worth while in the
    // compressed part, all at once in the plain one: how many, 0 at the end, -1 with Error().
    long long Salta(long long n);
    // The day's offset after what was read.
    long long Posicion() const { return posicion_; }
    const QString& Error() const { return error_; }

  private:
    bool AbrePlano();
    PartesDia partes_;
    bool abierta_ = false, falta_ = false;
    std::unique_ptr<FuenteDia> comprimido_;
    bool enComprimido_ = false;
    long long largoComprimido_ = 0; // the compressed part's text, once read to its end
    int plano_ = -1;
    long long posicion_ = 0;
    QString error_;
};
