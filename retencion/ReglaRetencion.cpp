// SPDX-License-Identifier: GPL-3.0-or-later
#include "retencion/ReglaRetencion.h"

#include "util/Configuracion.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <map>

namespace {
// Turns retencion.conf into a retention rule plus the notes to log about lines it could not use.
// LeeRetencion finds the file, takes its key=value pairs in order and hands each value to LeeDias
// or LeeEspacio. A bad line costs only its own setting, while a file that cannot be read leaves
// the default rule, which is inactive. Notes come out in line order, through a counter that can
// hold some back.
constexpr const char* NombreArchivo = "retencion.conf";
constexpr int DiasMaximos = 36500;

// The whole text must be the number: from_chars stops at the x of "30x", so r.ptr is not fin. By
// then dias already holds 30, and "40000" is stored before the range check too, so after false the
// caller must reset it.
bool LeeDias(const std::string& texto, int& dias) {
    const char* fin = texto.data() + texto.size();
    const auto r = std::from_chars(texto.data(), fin, dias);
    return r.ec == std::errc() && r.ptr == fin && dias >= 1 && dias <= DiasMaximos;
}
} // namespace

// The outputs are written only on success, and the measure not used is set to 0, so a percentage
// and a byte count are never both in force.
bool LeeEspacio(const std::string& texto, double& porcentaje, uint64_t& bytes) {
    if (texto.empty()) return false;
    const char ultimo = texto.back();
    std::string numero = texto;
    double multiplo = 1;
    bool esPorcentaje = false;
    switch (ultimo) {
    case '%':
        esPorcentaje = true;
        break;
    case 'k':
    case 'K':
        multiplo = 1e3;
        break;
    case 'm':
    case 'M':
        multiplo = 1e6;
        break;
    case 'g':
    case 'G':
        multiplo = 1e9;
        break;
    case 't':
    case 'T':
        multiplo = 1e12;
        break;
    default:
        if (ultimo < '0' || ultimo > '9') return false;
    }
    if (esPorcentaje || multiplo != 1) numero.pop_back();
    // Digits and at most one point: no sign, no exponent, no blanks.
    if (numero.empty() || numero.front() == '.' || numero.back() == '.' ||
        numero.find_first_not_of("0123456789.") != std::string::npos ||
        numero.find('.') != numero.rfind('.'))
        return false;
    double valor = 0;
    const auto r = std::from_chars(numero.data(), numero.data() + numero.size(), valor);
    // No check of r.ptr is needed, since the text is already known to be digits with at most one
    // inner point.
    if (r.ec != std::errc() || valor <= 0) return false;
    if (esPorcentaje) {
        if (valor >= 100) return false;
        porcentaje = valor;
        bytes = 0;
        return true;
    }
    // "1.5G" gives 1500000000, while "0.5" floors to 0 and is refused. The upper limit keeps the
    // cast within uint64_t.
    const double total = std::floor(valor * multiplo);
    if (total < 1 || total > 1e18) return false;
    bytes = static_cast<uint64_t>(total);
    porcentaje = 0;
    return true;
}

LecturaRetencion LeeRetencion(const std::string& dada) {
    LecturaRetencion r;
    r.archivo = BuscaConfiguracion(NombreArchivo, dada);
    if (r.archivo.empty()) return r;
    const ArchivoClaveValor a = LeeClaveValor(r.archivo);
    if (a.error == EFBIG) {
        r.avisos.push_back(TextoArchivoGrande(r.archivo) + "; no se comprime ni se borra nada");
        return r;
    }
    if (a.error != 0) {
        r.avisos.push_back(TextoArchivoIlegible(r.archivo, a.error) +
                           "; no se comprime ni se borra nada");
        return r;
    }
    CuentaAvisos cuenta;
    const auto aviso = [&](int linea, const std::string& falla) {
        if (!cuenta.Cuenta()) return;
        r.avisos.push_back(NotaArchivo(r.archivo, linea, falla + "; se ignora"));
    };
    std::map<std::string, int> vistas; // key -> its line
    size_t siguienteSinIgual = 0;
    // Lines without an equals sign come in a list of their own; telling those before each pair
    // merges both kinds by line number.
    const auto avisaSinIgualHasta = [&](int linea) {
        for (; siguienteSinIgual < a.sinIgual.size() && a.sinIgual[siguienteSinIgual] < linea;
             ++siguienteSinIgual)
            aviso(a.sinIgual[siguienteSinIgual], "se espera clave=valor");
    };
    for (const ParClaveValor& p : a.pares) {
        avisaSinIgualHasta(p.linea);
        if (const auto v = vistas.find(p.clave); v != vistas.end()) {
            aviso(p.linea, p.clave + " ya está en la línea " + std::to_string(v->second));
            continue;
        }
        bool bien = true;
        if (p.clave == "comprimir_despues_de_dias") {
            bien = LeeDias(p.valor, r.regla.comprimirDias);
            // Clears what LeeDias may have stored. No earlier good value is lost, because a
            // repeated key never gets here.
            if (!bien) r.regla.comprimirDias = 0;
        } else if (p.clave == "borrar_despues_de_dias") {
            bien = LeeDias(p.valor, r.regla.borrarDias);
            if (!bien) r.regla.borrarDias = 0;
        } else if (p.clave == "espacio_libre_minimo") {
            bien = LeeEspacio(p.valor, r.regla.porcentajeLibre, r.regla.bytesLibres);
            if (bien) r.regla.textoLibre = p.valor;
        } else {
            aviso(p.linea, "clave desconocida " + p.clave);
            continue;
        }
        if (!bien) {
            aviso(p.linea,
                  p.clave == "espacio_libre_minimo"
                      ? "se espera un porcentaje (5%) o un tamaño (500M, 2G)"
                      : "se espera un número de días, de 1 a " + std::to_string(DiasMaximos));
            continue;
        }
        // Only an accepted line claims its key: after a bad value, a later line with the same key
        // still counts.
        vistas[p.clave] = p.linea;
    }
    // Tells the lines without an equals sign that follow the last pair.
    avisaSinIgualHasta(1 << 30);
    if (cuenta.Omitidos() > 0) r.avisos.push_back(cuenta.Resto());
    return r;
}
