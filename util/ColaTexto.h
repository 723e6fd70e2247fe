// SPDX-License-Identifier: GPL-3.0-or-later
// A byte queue that takes from the front in constant time: text is appended at the back and
// consumed from the front without moving what remains each time.
#pragma once

#include <string>
#include <string_view>

class ColaTexto {
  public:
    bool Vacia() const { return inicio_ == datos_.size(); }
    size_t Tamano() const { return datos_.size() - inicio_; }
    std::string_view Vista() const { return std::string_view(datos_).substr(inicio_); }
    std::string Texto() const { return std::string(Vista()); }

    void Agrega(std::string_view s) {
        Compacta();
        datos_.append(s);
    }
    // Removes and returns the first character; the queue must not be empty.
    char Toma() { return datos_[inicio_++]; }
    // Removes the first n characters (n at most Tamano()) and returns them; the view holds
    // until the queue is next appended to or emptied.
    std::string_view TomaTramo(size_t n) {
        const std::string_view tramo = Vista().substr(0, n);
        inicio_ += n;
        return tramo;
    }
    // Removes and returns everything.
    std::string TomaTodo() {
        std::string s = Texto();
        Limpia();
        return s;
    }
    void Limpia() {
        datos_.clear();
        inicio_ = 0;
    }

  private:
    // Drops the consumed front once it is at least half the storage, so appends stay amortised
    // constant and memory stays proportional to what is pending.
    void Compacta() {
        if (inicio_ == 0) return;
        if (inicio_ == datos_.size()) {
            Limpia();
        } else if (inicio_ * 2 >= datos_.size()) {
            datos_.erase(0, inicio_);
            inicio_ = 0;
        }
    }

    std::string datos_;
    size_t inicio_ = 0;
};
