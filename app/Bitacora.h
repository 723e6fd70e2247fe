// SPDX-License-Identifier: GPL-3.0-or-later
// Where the recorder's log lines go: the window's log box (TMemo), or standard output when
// there is no window (SalidaBitacora). Lines appended during a batch (a tick) may be gathered
// and go out together when the batch ends; batches nest.
#pragma once

#include <QString>
#include <string>
#include <string_view>

class Bitacora {
  public:
    virtual ~Bitacora() = default;
    // Appends one line at the end (out at once unless a batch is open).
    virtual void Agrega(const QString& linea) = 0;
    // The same for a line of Latin-1 bytes (byte n is character U+00nn).
    virtual void AgregaLatin1(std::string_view linea) = 0;
    // Whether the log shows more than `n` lines; a log that keeps nothing shows none.
    virtual bool MasDe(int n) = 0;
    // Deletes the first (oldest) shown line, `veces` times over.
    virtual void BorraPrimeras(int veces) = 0;
    virtual void IniciaLote() = 0;
    virtual void TerminaLote() = 0;
};

// The log without a window: every line goes out as UTF-8 and a line feed, a batch's lines in
// one piece when the batch ends, a line appended outside a batch at once. It keeps nothing.
class SalidaBitacora : public Bitacora {
  public:
    using Escribe = void (*)(std::string_view texto);
    explicit SalidaBitacora(Escribe escribe) : escribe_(escribe) {}
    void Agrega(const QString& linea) override;
    void AgregaLatin1(std::string_view linea) override;
    bool MasDe(int) override { return false; }
    void BorraPrimeras(int) override {}
    void IniciaLote() override { ++lote_; }
    void TerminaLote() override {
        if (lote_ > 0 && --lote_ == 0) Vuelca();
    }

  private:
    void Vuelca();
    Escribe escribe_;
    std::string pendiente_;
    int lote_ = 0;
};
