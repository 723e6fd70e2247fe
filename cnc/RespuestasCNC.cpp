#include "cnc/RespuestasCNC.h"

#include "util/Configuracion.h"

#include <cerrno>

namespace {
bool Quita(std::string_view& texto, std::string_view marca, bool alFinal) {
    if (texto.size() < marca.size()) return false;
    if (alFinal ? !texto.ends_with(marca) : !texto.starts_with(marca)) return false;
    if (alFinal)
        texto.remove_suffix(marca.size());
    else
        texto.remove_prefix(marca.size());
    return true;
}

QString Latin1(const std::string& s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}
} // namespace

void RespuestasCNC::Lee(const std::string& ruta, const QString& nombre) {
    *this = {};
    const ArchivoClaveValor archivo = LeeClaveValor(ruta);
    if (archivo.error == EFBIG) {
        leido_ = true;
        avisos_ << QStringLiteral(" Archivo %1: más de %2 KB, no se lee; valen los valores por "
                                  "omisión")
                       .arg(nombre)
                       .arg(TamanoMaximo / 1024);
        return;
    }
    if (archivo.error != 0) return; // as if there were none
    leido_ = true;
    CuentaAvisos cuenta;
    const auto aviso = [&](int linea, const QString& motivo) {
        if (!cuenta.Cuenta()) return;
        avisos_ << QStringLiteral(" Archivo %1, línea %2: %3").arg(nombre).arg(linea).arg(motivo);
    };
    // The lines in the file's order, so each warning comes at its line.
    auto sinIgual = archivo.sinIgual.begin();
    for (const ParClaveValor& par : archivo.pares) {
        for (; sinIgual != archivo.sinIgual.end() && *sinIgual < par.linea; ++sinIgual)
            aviso(*sinIgual, QStringLiteral("se espera clave=valor; se ignora"));
        const QString valor = Latin1(par.valor);
        if (par.clave == "detener_si") {
            if (valor.isEmpty()) {
                detener_.reset();
                continue;
            }
            // The limit as the pattern's first item: the library takes the lower of it and any
            // the operator's expression sets itself.
            QRegularExpression expresion(
                QStringLiteral("(*LIMIT_MATCH=%1)").arg(LimiteCoincidencia) + valor);
            if (!expresion.isValid()) {
                aviso(par.linea,
                      QStringLiteral("expresión no válida (%1)").arg(expresion.errorString()));
                continue;
            }
            expresion.optimize();
            detener_ = std::move(expresion);
        } else if (par.clave == "acuse") {
            if (par.valor == "K") {
                lineaAcuse_.reset();
            } else if (par.valor.starts_with("linea:") && par.valor.size() > 6) {
                lineaAcuse_ = par.valor.substr(6);
            } else {
                aviso(par.linea,
                      QStringLiteral("valor no válido para acuse: %1 (se espera K o linea:TEXTO)")
                          .arg(valor));
            }
        } else if (par.clave == "esperar_acuse") {
            if (par.valor == "0" || par.valor == "1") {
                esperarAcuse_ = par.valor == "1";
            } else {
                aviso(par.linea,
                      QStringLiteral("valor no válido para esperar_acuse: %1 (se espera 0 o 1)")
                          .arg(valor));
            }
        } else {
            aviso(par.linea,
                  QStringLiteral("clave desconocida: %1; se ignora").arg(Latin1(par.clave)));
        }
    }
    for (; sinIgual != archivo.sinIgual.end(); ++sinIgual)
        aviso(*sinIgual, QStringLiteral("se espera clave=valor; se ignora"));
    if (cuenta.Omitidos() > 0) avisos_ << QString::fromStdString(cuenta.Resto());
}

bool RespuestasCNC::Detiene(std::string_view texto, bool* costosa) const {
    if (!detener_) return false;
    const QRegularExpressionMatch m =
        detener_->match(QString::fromLatin1(texto.data(), static_cast<qsizetype>(texto.size())));
    // A valid expression gives an invalid match only when the matching gave up (the limit).
    if (costosa) *costosa = !m.isValid();
    return m.hasMatch();
}

std::string_view RespuestasCNC::TextoDeLinea(std::string_view linea) {
    if (!Quita(linea, "(13)", true)) Quita(linea, "(10)", true);
    Quita(linea, "(10)", false);
    return linea;
}
