// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Bitacora.h"

// Gathers log lines as UTF-8 in one buffer, each ended by a line feed, and hands it to the output
// function at once or, inside a batch, when the outermost batch ends.
void SalidaBitacora::Agrega(const QString& linea) {
    pendiente_.append(linea.toUtf8().constData()).append(1, '\n');
    if (lote_ == 0) Vuelca();
}

void SalidaBitacora::AgregaLatin1(std::string_view linea) {
    // Byte n is character U+00nn: ASCII stays one byte, the upper half becomes two.
    std::string& s = pendiente_;
    for (size_t i = 0; i < linea.size();) {
        size_t ascii = i;
        while (ascii < linea.size() && static_cast<unsigned char>(linea[ascii]) < 0x80) ++ascii;
        s.append(linea, i, ascii - i);
        if (ascii == linea.size()) break;
        const auto b = static_cast<unsigned char>(linea[ascii]);
        // 0xE9 becomes 0xC3 0xA9: the top two bits go in the first byte, the low six in the
        // second.
        s.append(1, char(0xC0 | (b >> 6))).append(1, char(0x80 | (b & 0x3F)));
        i = ascii + 1;
    }
    s.append(1, '\n');
    if (lote_ == 0) Vuelca();
}

void SalidaBitacora::Vuelca() {
    if (pendiente_.empty()) return;
    escribe_(pendiente_);
    pendiente_.clear();
}
