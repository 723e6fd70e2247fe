// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/CargaRegistro.h"

#include "dias/MomentosDia.h"
#include "dias/NombreDia.h"
#include "dias/RegistroDia.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

namespace {
// Latin-1 bytes as the content of a JSON string in UTF-8.
void EscribeJson(std::string& s, std::string_view bytes) {
    static const char hex[] = "0123456789abcdef";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '"' || b == '\\') {
            s += '\\';
            s += c;
        } else if (b < 0x20) {
            s += "\\u00";
            s += hex[b >> 4];
            s += hex[b & 15];
        } else if (b < 0x80) {
            s += c;
        } else {
            s += static_cast<char>(0xC0 | (b >> 6));
            s += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
}

// The shortest digits that read back as the same number, never in exponent form: a record's
// numbers are written out in full, and "100000" stays 100000, not 1e+05.
void EscribeNumero(std::string& s, double v) {
    char b[400]; // the largest double written out in full has 309 digits
    const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed);
    s.append(b, r.ptr);
}

} // namespace

void CargaRegistro::Empieza(int fecha, long long pos) {
    if (fecha != fecha_ || !momentos_)
        momentos_ = std::make_unique<MomentosDia>(carpeta_ + '/' + NombreArchivoDia(fecha), fecha);
    fecha_ = fecha;
    pos_ = pos;
    crudo_.clear();
    linea_.clear();
    largo_ = false;
    segundos_ = -1;
}

void CargaRegistro::Agrega(std::string_view trozo) {
    if (largo_) {
        EscribeJson(linea_, trozo);
        return;
    }
    crudo_.append(trozo);
    if (crudo_.size() <= LargoConCampos) return;
    // Too long for fields: from now on its text is made as it comes, a piece at a time.
    largo_ = true;
    segundos_ = LeeSello(crudo_);
    EscribeJson(linea_, std::string_view(crudo_).substr(segundos_ >= 0 ? LargoSello : 0));
    crudo_ = std::string();
}

const std::string& CargaRegistro::Termina() {
    std::vector<CampoDeLinea> campos;
    std::string_view texto;
    if (!largo_) {
        segundos_ = LeeSello(crudo_);
        texto = std::string_view(crudo_).substr(segundos_ >= 0 ? LargoSello : 0);
        int segundos;
        AnalizaRegistro(crudo_, segundos, campos);
    }

    carga_.assign("{\"fecha_hora\":");
    if (segundos_ < 0) {
        carga_ += "null";
    } else {
        momentos_->Mira();
        const MomentosDia::Instante m = momentos_->Registro(segundos_, pos_);
        carga_ += '"';
        carga_ += MomentosDia::TextoIso(m.ms, m.desfase);
        carga_ += '"';
    }
    finFechaHora_ = carga_.size();
    carga_ += ",\"linea\":\"";
    if (largo_)
        carga_ += linea_;
    else
        EscribeJson(carga_, texto);

    // Named as the chart names them: a pair by its name, a number by the line's first word and
    // its position; a name given twice in one record keeps its first value.
    carga_ += "\",\"campos\":{";
    std::unordered_set<std::string> nombres; // a line of numbers may have a great many
    std::string unidades;                    // of the fields taken that have one: "P":"hPa"
    for (const CampoDeLinea& c : campos) {
        std::string nombre;
        NombraCampo(nombre, c);
        if (!nombres.insert(nombre).second) continue;
        if (nombres.size() > 1) carga_ += ',';
        carga_ += '"';
        EscribeJson(carga_, nombre);
        carga_ += "\":";
        EscribeNumero(carga_, c.valor);
        if (c.unidad.empty()) continue;
        unidades += unidades.empty() ? "\"" : ",\"";
        EscribeJson(unidades, nombre);
        unidades += "\":\"";
        EscribeJson(unidades, c.unidad);
        unidades += '"';
    }
    carga_ += '}';
    if (!unidades.empty()) carga_.append(",\"unidades\":{").append(unidades).append(1, '}');
    carga_ += ",\"archivo\":\"";
    carga_ += NombreArchivoDia(fecha_);
    carga_ += "\",\"pos\":";
    carga_ += std::to_string(pos_);
    carga_ += '}';
    return carga_;
}

std::string TemaMqtt(std::string_view prefijo, std::string_view host, std::string_view nombre,
                     std::string_view hoja) {
    std::string t(prefijo);
    for (const std::string_view parte : {host, nombre, hoja}) t.append(1, '/').append(parte);
    return t;
}

std::string CargaEstado(bool enLinea, std::string_view puerto, bool sinDatos) {
    std::string c = enLinea ? "{\"estado\":\"en línea\"" : "{\"estado\":\"fuera de línea\"";
    if (!puerto.empty()) c.append(",\"puerto\":\"").append(puerto).append("\"");
    if (!puerto.empty() && sinDatos) c.append(",\"datos\":\"sin datos\"");
    return c + "}";
}

namespace {
// The names in the payload's "campos" whose value is written with a minus (the first time a name
// is given), as their bytes stand: the JSON reader gives a zero without its sign ("-0" and "-0.0"
// come back as 0). One pass over the object's text, however many fields it has.
std::unordered_map<std::string, bool> ConMenos(QByteArrayView carga, size_t campos) {
    std::unordered_map<std::string, bool> menos;
    menos.reserve(campos);
    qsizetype i = carga.indexOf(QByteArrayView("\"campos\""));
    if (i < 0) return menos;
    i += 8;
    const auto blancos = [&] {
        while (i < carga.size() &&
               (carga[i] == ' ' || carga[i] == '\t' || carga[i] == '\n' || carga[i] == '\r'))
            ++i;
    };
    const auto toma = [&](char c) {
        blancos();
        if (i >= carga.size() || carga[i] != c) return false;
        ++i;
        return true;
    };
    if (!toma(':') || !toma('{')) return menos;
    for (;;) {
        if (!toma('"')) return menos;
        const qsizetype desde = i;
        while (i < carga.size() && carga[i] != '"') i += carga[i] == '\\' ? 2 : 1;
        if (i >= carga.size()) return menos;
        const std::string nombre(carga.data() + desde, size_t(i - desde));
        ++i;
        if (!toma(':')) return menos;
        blancos();
        menos.try_emplace(nombre, i < carga.size() && carga[i] == '-');
        while (i < carga.size() &&
               std::string_view("+-.0123456789eE").find(carga[i]) != std::string_view::npos)
            ++i;
        if (!toma(',')) return menos;
    }
}
} // namespace

std::optional<RegistroPublicado> LeeCargaRegistro(QByteArrayView carga) {
    QJsonParseError error;
    const QJsonDocument d = QJsonDocument::fromJson(carga.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !d.isObject()) return std::nullopt;
    const QJsonObject o = d.object();
    const auto cadena = [&o](const char* clave) { return o.value(QLatin1String(clave)); };
    if (!cadena("linea").isString() || !cadena("archivo").isString() || !cadena("pos").isDouble() ||
        !cadena("campos").isObject())
        return std::nullopt;
    RegistroPublicado r;
    if (cadena("fecha_hora").isString()) {
        r.fechaHora = QDateTime::fromString(cadena("fecha_hora").toString(), Qt::ISODate);
        if (!r.fechaHora.isValid()) return std::nullopt;
    } else if (!cadena("fecha_hora").isNull()) {
        return std::nullopt;
    }
    r.linea = cadena("linea").toString();
    r.archivo = cadena("archivo").toString();
    // The file is a day's, as the recorder names it; the offset a whole number of bytes that a
    // double holds exactly. Anything else is no record, and is never converted.
    const std::string archivo = r.archivo.toStdString();
    if (const int dia = FechaArchivoDia(archivo); dia == 0 || NombreArchivoDia(dia) != archivo)
        return std::nullopt;
    const double pos = cadena("pos").toDouble();
    if (!(pos >= 0 && pos <= PosMaxima) || pos != std::floor(pos)) return std::nullopt;
    r.pos = static_cast<long long>(pos);
    const QJsonObject campos = cadena("campos").toObject();
    std::optional<std::unordered_map<std::string, bool>> menos; // read at the first zero
    for (auto it = campos.begin(); it != campos.end(); ++it) {
        if (!it.value().isDouble() || !std::isfinite(it.value().toDouble())) return std::nullopt;
        double valor = it.value().toDouble();
        if (valor == 0) {
            if (!menos) menos = ConMenos(carga, size_t(campos.size()));
            const auto m = menos->find(it.key().toUtf8().toStdString());
            if (m != menos->end() && m->second) valor = -0.0;
        }
        r.campos.emplace_back(it.key(), valor);
    }
    // A payload without units is one whose fields have none.
    if (const QJsonValue u = cadena("unidades"); !u.isUndefined()) {
        if (!u.isObject()) return std::nullopt;
        const QJsonObject unidades = u.toObject();
        for (auto it = unidades.begin(); it != unidades.end(); ++it) {
            if (!it.value().isString()) return std::nullopt;
            r.unidades.emplace_back(it.key(), it.value().toString());
        }
    }
    return r;
}
