// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/ColaDia.h"

#include "dias/NombreDia.h"

#include <algorithm>

// Cuts a day's file into records in small steps. Lee opens the file when first needed, passes over
// the bytes before the position Situa gave, then looks for line feeds in buffer_ and reads more
// only when it holds none. Offsets hang together because leidos_ minus the size of buffer_ is
// where the buffer starts in the file. The bytes of a Trozo are a view into buffer_, so they must
// be used before the next Lee or Situa.
void ColaDia::Situa(PuntoCola p) {
    Cierra();
    fecha_ = p.fecha;
    inicio_ = leidos_ = p.pos;
    buffer_.clear();
    entregados_ = 0;
}

void ColaDia::Cierra() {
    dia_.Cierra();
    saltar_ = 0;
}

bool ColaDia::Abre() {
    if (dia_.Abierta()) return true;
    if (!dia_.Abre(carpeta_ + '/' + NombreArchivoDia(fecha_))) return false;
    saltar_ = leidos_; // the day is read from its start
    return true;
}

long long ColaDia::LeeArchivo(char* destino, size_t n) { return dia_.Lee(destino, n); }

ColaDia::Lectura ColaDia::Lee(Trozo& t) {
    if (!Abre()) return Lectura::Nada;
    if (saltar_ > 0) {
        const long long n = dia_.Salta(saltar_);
        if (n <= 0) return Lectura::Nada;
        saltar_ -= n;
        return Lectura::Sigue;
    }
    // At most two passes: one over what is already held, one after a single read.
    for (bool leido = false;; leido = true) {
        const std::string_view resto = std::string_view(buffer_).substr(entregados_);
        const size_t lf = resto.find('\n');
        // With leidos_ 100 and 40 bytes held, base is 60; a line feed at index 9 then gives final
        // 70.
        const long long base = leidos_ - static_cast<long long>(buffer_.size());
        if (lf != std::string_view::npos) {
            std::string_view linea = resto.substr(0, lf);
            if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
            entregados_ += lf + 1;
            t = {fecha_, inicio_, linea, true, base + static_cast<long long>(entregados_)};
            inicio_ = t.final;
            return Lectura::Trozo;
        }
        // A record longer than a read goes out in pieces; its last byte is kept back, as it
        // may be the CR of its CR LF.
        if (resto.size() > TamanoLectura / 2) {
            // inicio_ stays put, so every piece of a long record carries the same start.
            t = {fecha_, inicio_, resto.substr(0, resto.size() - 1), false, 0};
            entregados_ += resto.size() - 1;
            return Lectura::Trozo;
        }
        if (leido) return Lectura::Sigue;
        buffer_.erase(0, entregados_);
        entregados_ = 0;
        const size_t antes = buffer_.size();
        buffer_.resize(antes + TamanoLectura);
        const long long n = LeeArchivo(buffer_.data() + antes, TamanoLectura);
        // Trimmed to what really came, also on failure, or the offsets worked out from the
        // buffer's size would be wrong.
        buffer_.resize(antes + static_cast<size_t>(std::max(0LL, n)));
        if (n <= 0) return Lectura::Nada;
        leidos_ += n;
    }
}

QString ColaDia::Error() const {
    const QString carpeta = QString::fromStdString(carpeta_ + '/');
    const QString& error = dia_.Error();
    return error.startsWith(carpeta) ? error.mid(carpeta.size()) : error;
}

bool ColaDia::PasaAlSiguiente() {
    const std::vector<int> dias = DiasDeCarpeta(carpeta_);
    // Strictly later than fecha_, so days without a file are jumped over.
    const auto siguiente = std::upper_bound(dias.begin(), dias.end(), fecha_);
    if (siguiente == dias.end()) return false;
    Situa({*siguiente, 0});
    return true;
}
