// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes as a record's payload from a broker, and as a record line the recorder
// publishes. The payload reader must not crash, read out of bounds or convert a number its
// integer cannot hold, and what it gives must keep its documented shape; the payload made of
// any line must read back with that line, its file and its offset.
#include "dias/NombreDia.h"
#include "dias/RegistroDia.h"
#include "mqtt/CargaRegistro.h"

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
    const std::string_view bytes(reinterpret_cast<const char*>(datos), n);

    // As a payload.
    if (const auto r = LeeCargaRegistro(QByteArray(bytes.data(), qsizetype(n)))) {
        if (r->pos < 0 || double(r->pos) > PosMaxima) std::abort();
        const std::string archivo = r->archivo.toStdString();
        if (NombreArchivoDia(FechaArchivoDia(archivo)) != archivo) std::abort();
        for (const auto& campo : r->campos)
            if (!std::isfinite(campo.second)) std::abort();
    }

    // As a record of a day's file, at an offset taken from its first bytes, pieced as it may
    // come (the first half, then the rest).
    long long pos = 0;
    std::memcpy(&pos, bytes.data(), std::min(n, sizeof pos));
    pos = pos < 0 ? -(pos + 1) : pos;
    pos %= static_cast<long long>(PosMaxima) + 1;
    CargaRegistro carga;
    carga.Empieza(20240305, pos);
    carga.Agrega(bytes.substr(0, n / 2));
    carga.Agrega(bytes.substr(n / 2));
    const std::string& json = carga.Termina();
    const auto r = LeeCargaRegistro(QByteArray::fromStdString(json));
    if (!r || r->pos != pos || r->archivo != QLatin1String("SAL_20240305.Txt")) std::abort();
    const std::string_view texto = LeeSello(bytes) >= 0 ? bytes.substr(LargoSello) : bytes;
    if (r->linea != QString::fromLatin1(texto.data(), qsizetype(texto.size()))) std::abort();
    if (r->fechaHora.isValid() != (LeeSello(bytes) >= 0)) std::abort();
    // A unit is only ever given to a field the payload has.
    for (const auto& u : r->unidades)
        if (u.second.isEmpty() || std::none_of(r->campos.begin(), r->campos.end(),
                                               [&u](const auto& c) { return c.first == u.first; }))
            std::abort();
    return 0;
}
