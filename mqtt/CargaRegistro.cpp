// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/CargaRegistro.h"

#include "dias/MomentosDia.h"
#include "dias/NombreDia.h"
#include "dias/RegistroDia.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <charconv>
#include <cstdio>
#include <ctime>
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
    carga_ += ",\"linea\":\"";
    if (largo_)
        carga_ += linea_;
    else
        EscribeJson(carga_, texto);

    // Named as the chart names them: a pair by its name, a number by the line's first word and
    // its position; a name given twice in one record keeps its first value.
    carga_ += "\",\"campos\":{";
    std::unordered_set<std::string> nombres; // a line of numbers may have a great many
    for (const CampoDeLinea& c : campos) {
        std::string nombre;
        NombraCampo(nombre, c);
        if (!nombres.insert(nombre).second) continue;
        if (nombres.size() > 1) carga_ += ',';
        carga_ += '"';
        EscribeJson(carga_, nombre);
        carga_ += "\":";
        EscribeNumero(carga_, c.valor);
    }
    carga_ += "},\"archivo\":\"";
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
// Whether the value of `nombre` in the payload's "campos" is written with a minus: the JSON
// reader gives a zero without its sign ("-0" and "-0.0" come back as 0).
bool ConMenos(QByteArrayView carga, const QString& nombre) {
    const qsizetype campos = carga.indexOf(QByteArrayView("\"campos\""));
    if (campos < 0) return false;
    const QByteArray clave = '"' + nombre.toUtf8() + '"';
    for (qsizetype i = carga.indexOf(clave, campos); i >= 0; i = carga.indexOf(clave, i + 1)) {
        qsizetype j = i + clave.size();
        const auto blancos = [&] {
            while (j < carga.size() &&
                   (carga[j] == ' ' || carga[j] == '\t' || carga[j] == '\n' || carga[j] == '\r'))
                ++j;
        };
        blancos();
        if (j >= carga.size() || carga[j] != ':') continue;
        ++j;
        blancos();
        return j < carga.size() && carga[j] == '-';
    }
    return false;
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
    r.pos = static_cast<long long>(cadena("pos").toDouble());
    const QJsonObject campos = cadena("campos").toObject();
    for (auto it = campos.begin(); it != campos.end(); ++it) {
        if (!it.value().isDouble()) return std::nullopt;
        double valor = it.value().toDouble();
        if (valor == 0 && ConMenos(carga, it.key())) valor = -0.0;
        r.campos.emplace_back(it.key(), valor);
    }
    return r;
}
