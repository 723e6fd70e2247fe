// SPDX-License-Identifier: GPL-3.0-or-later
#include "cnc/RespuestasCNC.h"

#include "util/Configuracion.h"

#include <cerrno>

namespace {
// Narrows the caller's view and leaves the bytes beneath it alone; false means `marca` was not at
// that end and the view is unchanged.
bool Quita(std::string_view& texto, std::string_view marca, bool alFinal) {
    if (texto.size() < marca.size()) return false;
    if (alFinal ? !texto.ends_with(marca) : !texto.starts_with(marca)) return false;
    if (alFinal)
        texto.remove_suffix(marca.size());
    else
        texto.remove_prefix(marca.size());
    return true;
}

// One byte becomes one character, so no byte fails to decode. Detiene converts replies the same
// way, which lets an expression and a reply compare byte for byte.
QString Latin1(const std::string& s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}
} // namespace

// Begins from a default object, so a key taken out of the file returns to its default at the next
// read, and the notices of the last read go with it.
void RespuestasCNC::Lee(const std::string& ruta, const QString& nombre) {
    *this = {};
    const ArchivoClaveValor archivo = LeeClaveValor(ruta);
    if (archivo.error == EFBIG) {
        // A file too large still counts as read, though none of its keys is applied: ArmaCNC
        // passes Leido() on as `guiado`, so the job logs its time.
        leido_ = true;
        avisos_ << QString::fromStdString(TextoArchivoGrande(nombre.toStdString())) +
                       QStringLiteral("; valen los valores por omisión");
        return;
    }
    if (archivo.error != 0) return; // as if there were none
    leido_ = true;
    CuentaAvisos cuenta;
    const auto aviso = [&](int linea, const QString& motivo) {
        // Once the count refuses a notice it is dropped here; the ones left out are summed up in a
        // single closing notice after the last line.
        if (!cuenta.Cuenta()) return;
        avisos_ << QString::fromStdString(
            NotaArchivo(nombre.toStdString(), linea, motivo.toStdString()));
    };
    const auto linea = [&](const ParClaveValor& par) {
        const QString valor = Latin1(par.valor);
        if (par.clave == "detener_si") {
            // An empty value withdraws the expression, and with it the wait for the end of the
            // line: a "K" acknowledges at once again.
            if (valor.isEmpty()) {
                detener_.reset();
                return;
            }
            // The limit as the pattern's first item: the library takes the lower of it and any
            // the operator's expression sets itself.
            QRegularExpression expresion(
                QStringLiteral("(*LIMIT_MATCH=%1)").arg(LimiteCoincidencia) + valor);
            // Checked before detener_ is touched, so a bad expression leaves the current setting
            // in force.
            if (!expresion.isValid()) {
                aviso(par.linea,
                      QStringLiteral("expresión no válida (%1)").arg(expresion.errorString()));
                return;
            }
            // Compiles the pattern now, so that the first reply of a running job does not bear
            // that cost.
            expresion.optimize();
            detener_ = std::move(expresion);
        } else if (par.clave == "acuse") {
            if (par.valor == "K") {
                lineaAcuse_.reset();
            } else if (par.valor.starts_with("linea:") && par.valor.size() > 6) {
                // 6 is the length of "linea:", so "linea:ok" keeps "ok". A bare "linea:" is
                // refused, as it would let an empty line acknowledge.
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
        } else if (QString motivo; LeeOpcionControlador(par.clave, par.valor, motivo)) {
            // A known key with a bad value lands here too, with its reason, and so is not reported
            // as unknown.
            if (!motivo.isEmpty()) aviso(par.linea, motivo);
        } else {
            aviso(par.linea,
                  QStringLiteral("clave desconocida: %1; se ignora").arg(Latin1(par.clave)));
        }
    };
    RecorreClaveValor(archivo, linea, [&](int numero) {
        aviso(numero, QStringLiteral("se espera clave=valor; se ignora"));
    });
    if (cuenta.Omitidos() > 0) avisos_ << QString::fromStdString(cuenta.Resto());
}

bool RespuestasCNC::Detiene(std::string_view texto, bool* costosa) const {
    // `costosa` is not written on this path: the caller must set it to false beforehand.
    if (!detener_) return false;
    const QRegularExpressionMatch m =
        detener_->match(QString::fromLatin1(texto.data(), static_cast<qsizetype>(texto.size())));
    // A valid expression gives an invalid match only when the matching gave up (the limit).
    if (costosa) *costosa = !m.isValid();
    // A match that gave up has no match either, so such a line does not stop the job.
    return m.hasMatch();
}

// The marks are literal text, not control bytes: "(10)ok(13)" gives "ok". The result points into
// the storage of `linea` and holds only while that is unchanged.
std::string_view RespuestasCNC::TextoDeLinea(std::string_view linea) {
    // At most one mark leaves the end: "(10)" is tried there only when "(13)" was not found.
    if (!Quita(linea, "(13)", true)) Quita(linea, "(10)", true);
    Quita(linea, "(10)", false);
    return linea;
}

// The keys of a GRBL-class controller: whether `clave` is one; `motivo` says why a value is
// refused (the key then keeps its default).
bool RespuestasCNC::LeeOpcionControlador(const std::string& clave, const std::string& valor,
                                         QString& motivo) {
    const auto refusa = [&](const char* espera) {
        motivo = QStringLiteral("valor no válido para %1: %2 (se espera %3)")
                     .arg(Latin1(clave), Latin1(valor), QString::fromUtf8(espera));
    };
    const auto numero = [](const std::string& texto, int minimo, int maximo) -> std::optional<int> {
        bool bien = false;
        const int n = Latin1(texto).toInt(&bien);
        // toInt also reports failure for empty text and for a number too large for an int, so the
        // range is compared only with a real value.
        if (!bien || n < minimo || n > maximo) return std::nullopt;
        return n;
    };
    // A key whose one value turns it on.
    const auto palabra = [&](const char* unica, bool& activa) {
        if (valor == unica)
            activa = true;
        else
            refusa(unica);
    };
    // Generic because agregarZ_ is an optional: assigning false there means "no Z", which differs
    // from unset, where the check box decides.
    const auto ceroUno = [&](auto& activa) {
        if (valor == "0" || valor == "1")
            activa = valor == "1";
        else
            refusa("0 o 1");
    };
    if (clave == "fin_de_linea") {
        if (valor == "CR")
            finDeLinea_ = "\r";
        else if (valor == "LF")
            finDeLinea_ = "\n";
        else if (valor == "CRLF")
            finDeLinea_ = "\r\n";
        else
            refusa("CR, LF o CRLF");
    } else if (clave == "agregar_z") {
        ceroUno(agregarZ_);
    } else if (clave == "comentarios") {
        palabra("quitar", quitarComentarios_);
    } else if (clave == "envio") {
        palabra("linea", envioLinea_);
    } else if (clave == "flujo") {
        // 7 is the length of "conteo:", so "conteo:127" gives 127 bytes. The minimum of 1 keeps
        // the count positive for CabeSiguienteCNC, which casts it to size_t.
        const auto n =
            valor.starts_with("conteo:") ? numero(valor.substr(7), 1, 1 << 20) : std::nullopt;
        if (valor == "uno") {
            flujo_ = Flujo::Uno;
        } else if (n) {
            flujo_ = Flujo::Conteo;
            bufferConteo_ = *n;
        } else {
            refusa("uno o conteo:N");
        }
    } else if (clave == "archivo") {
        if (!valor.empty())
            archivo_ = valor;
        else
            refusa("la ruta de un archivo");
    } else if (clave == "tiempo_real") {
        palabra("grbl", tiempoReal_);
    } else if (clave == "estado") {
        palabra("?", pideEstado_);
    } else if (clave == "estado_cada_ms") {
        if (const auto n = numero(valor, 50, 3600000))
            estadoCadaMs_ = *n;
        else
            refusa("un número de 50 a 3600000");
    } else if (clave == "preambulo") {
        ceroUno(preambulo_);
    } else {
        return false;
    }
    // Reached for a refused value as well: naming one of these keys is enough to move
    // EnviaComandoCNC to the controller's path.
    controlador_ = true;
    return true;
}

// Worked out at each call, so the order of the keys in the file does not matter. For example,
// acuse=linea:ok alone gives Periodo; with fin_de_linea=LF beside it, Uno.
RespuestasCNC::Flujo RespuestasCNC::ModoFlujo() const {
    if (flujo_) return *flujo_;
    return controlador_ && lineaAcuse_ ? Flujo::Uno : Flujo::Periodo;
}

std::string RespuestasCNC::SinComentarios(std::string_view linea) {
    std::string s;
    bool parentesis = false;
    for (const char c : linea) {
        if (parentesis) {
            // The first ")" closes the comment, since these do not nest, and a ";" inside is
            // skipped like the rest: "G1 (a;b) X5" keeps its X5. An unclosed "(" drops the
            // remainder of the line.
            parentesis = c != ')';
        } else if (c == '(') {
            parentesis = true;
        } else if (c == ';') {
            break;
        } else {
            s += c;
        }
    }
    const size_t desde = s.find_first_not_of(" \t");
    // Must come before the substr below, which throws when it starts at npos.
    if (desde == std::string::npos) return {};
    return s.substr(desde, s.find_last_not_of(" \t") - desde + 1);
}

// Without comentarios=quitar even a blank line is sent as it stands; nullopt, which makes
// SiguienteCNC pass to the next index, comes only with that key.
std::optional<std::string> RespuestasCNC::Comando(std::string_view linea) const {
    if (!quitarComentarios_) return std::string(linea);
    std::string s = SinComentarios(linea);
    if (s.empty()) return std::nullopt;
    return s;
}
