// SPDX-License-Identifier: GPL-3.0-or-later
#include "dias/RegistroDia.h"

#include "util/Configuracion.h"

#include <cerrno>

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>

namespace {
std::atomic<bool> comaDecimal{false};

// What a byte is to the parser, as bits, so that the common byte costs one look-up.
enum : uint8_t {
    Separa = 1,   // blank, comma, semicolon, tab, CR
    Abre = 2,     // '(': maybe a control marker
    Corta = 4,    // '=' or ':': maybe a pair
    Digito = 8,   //
    Letra = 16,   // starts a name: ASCII or Latin-1 letter, or an underscore
    DeUnidad = 32 // may be in a unit: ASCII letters, '%', and any byte of 0x80 and above (°, µ,
                  // and the letters of Latin-1 or UTF-8)
};
constexpr std::array<uint8_t, 256> Clases = [] {
    std::array<uint8_t, 256> t{};
    for (char c : {' ', ',', ';', '\t', '\r'}) t[static_cast<unsigned char>(c)] |= Separa;
    t['('] |= Abre;
    t['='] |= Corta;
    t[':'] |= Corta;
    for (int c = '0'; c <= '9'; ++c) t[c] |= Digito;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] |= Letra | DeUnidad;
    for (int c = 'a'; c <= 'z'; ++c) t[c] |= Letra | DeUnidad;
    t['_'] |= Letra;
    t['%'] |= DeUnidad;
    for (int c = 0x80; c < 0x100; ++c) t[c] |= DeUnidad;
    for (int c = 0xC0; c < 0x100; ++c)
        if (c != 0xD7 && c != 0xF7) t[c] |= Letra;
    return t;
}();
uint8_t Clase(char c) { return Clases[static_cast<unsigned char>(c)]; }
bool EsDigito(char c) { return c >= '0' && c <= '9'; }

// Length of the control marker "(n)" at p, or 0.
size_t LargoMarca(const char* p, const char* fin) {
    if (fin - p < 3 || *p != '(') return 0;
    const char* q = p + 1;
    while (q < fin && q - p <= 3 && EsDigito(*q)) ++q;
    return q - p > 1 && q < fin && *q == ')' ? static_cast<size_t>(q - p + 1) : 0;
}

// A unit: a short word of letters, '%' or '°'.
bool EsUnidad(std::string_view s) {
    if (s.empty() || s.size() > 16) return false;
    for (char c : s)
        if (!(Clase(c) & DeUnidad)) return false;
    return true;
}

constexpr double Potencias[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The whole of [s, e) as a number, a unit without digits allowed after it ("40%", "21.5C");
// `fin` is left where the number's own characters end. With `coma`, a comma is a decimal mark
// as a point is. `fuera`: the number is well written but beyond a double.
bool LeeNumero(const char* s, const char* e, bool coma, double& valor, DecimalCorto& decimal,
               const char*& fin, bool& fuera) {
    const char* p = s;
    const bool negativo = p < e && *p == '-';
    if (p < e && (*p == '+' || *p == '-')) ++p;
    const char* inicio = p;
    uint64_t mantisa = 0;
    int cifras = 0, decimales = 0;
    while (p < e && EsDigito(*p)) {
        mantisa = mantisa * 10 + static_cast<uint64_t>(*p - '0');
        ++cifras;
        ++p;
    }
    if (p == inicio) return false;
    const char* marca = nullptr;
    if (e - p >= 2 && (*p == '.' || (coma && *p == ',')) && EsDigito(p[1])) {
        marca = p;
        ++p;
        while (p < e && EsDigito(*p)) {
            mantisa = mantisa * 10 + static_cast<uint64_t>(*p - '0');
            ++cifras;
            ++decimales;
            ++p;
        }
    }
    bool exponente = false;
    if (e - p >= 2 && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        if (q < e && (*q == '+' || *q == '-')) ++q;
        if (q < e && EsDigito(*q)) {
            while (q < e && EsDigito(*q)) ++q;
            p = q;
            exponente = true;
        }
    }
    for (const char* q = p; q < e; ++q)
        if (EsDigito(*q)) return false;
    fin = p;
    // Up to 15 digits both the digits and the power of ten are exact doubles, and a division
    // of exact doubles is rounded as the decimal number itself would be: the value from_chars
    // gives, at a fraction of its cost.
    if (cifras <= 15 && !exponente) {
        const double v = static_cast<double>(mantisa) / Potencias[decimales];
        valor = negativo ? -v : v;
        decimal = DecimalCorto();
        if (cifras <= 9) {
            decimal.mantisa = static_cast<int32_t>(negativo ? -static_cast<int64_t>(mantisa)
                                                            : static_cast<int64_t>(mantisa));
            decimal.decimales = static_cast<int8_t>(decimales);
        }
        return true;
    }
    decimal = DecimalCorto();
    // from_chars takes a minus but not a plus, and a point but not a comma.
    std::string_view texto(*s == '+' ? s + 1 : s, p - (*s == '+' ? s + 1 : s));
    std::string copia;
    if (marca && *marca == ',') {
        copia.assign(texto);
        copia[marca - texto.data()] = '.';
        texto = copia;
    }
    const auto r = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    if (r.ec == std::errc::result_out_of_range) fuera = true;
    return r.ec == std::errc() && r.ptr == texto.data() + texto.size();
}

} // namespace

void FijaComaDecimal(bool coma) { comaDecimal.store(coma, std::memory_order_relaxed); }
bool ComaDecimal() { return comaDecimal.load(std::memory_order_relaxed); }

std::vector<std::string> CargaAjustesDatos() {
    std::vector<std::string> avisos;
    bool coma = false;
    const std::string ruta = BuscaConfiguracion(ArchivoAjustesDatos);
    if (!ruta.empty()) {
        const ArchivoClaveValor archivo = LeeClaveValor(ruta);
        if (archivo.error == EFBIG) avisos.push_back(TextoArchivoGrande(ruta).substr(1));
        for (const ParClaveValor& par : archivo.pares) {
            if (par.clave != "decimal") continue;
            if (par.valor == "coma" || par.valor == ",") {
                coma = true;
            } else if (par.valor == "punto" || par.valor == ".") {
                coma = false;
            } else {
                avisos.push_back(NotaArchivo(ruta, par.linea,
                                             "decimal=" + par.valor + " no vale; se lee el punto")
                                     .substr(1));
                coma = false;
            }
        }
    }
    FijaComaDecimal(coma);
    return avisos;
}

std::string OmitidosDia::Motivos() const {
    std::string texto;
    const auto agrega = [&](const char* motivo, long long n) {
        if (n == 0) return;
        texto += texto.empty() ? " (" : ", ";
        texto += motivo;
        texto += ": ";
        texto += std::to_string(n);
    };
    agrega("sin número", sinNumero);
    agrega("otra unidad", otraUnidad);
    agrega("coma decimal", comaDecimal);
    agrega("fuera de rango", fueraDeRango);
    if (!texto.empty()) texto += ')';
    return texto;
}

bool AnalizaRegistro(std::string_view linea, int& segundos, std::vector<CampoDeLinea>& campos,
                     ValoresOmitidos* omitidos) {
    campos.clear();
    const bool coma = ComaDecimal();
    segundos = LeeSello(linea);
    if (segundos < 0 || linea.size() <= LargoSello) return false;

    const char* p = linea.data() + LargoSello;
    const char* const fin = linea.data() + linea.size();
    std::string_view palabra; // the first word, when the line starts with one
    bool primera = true;
    bool conPares = false;
    int posicion = 0;
    while (p < fin) {
        const uint8_t clase = Clase(*p);
        if (clase & Separa) {
            ++p;
            continue;
        }
        if (clase & Abre) {
            if (const size_t marca = LargoMarca(p, fin)) {
                p += marca;
                continue;
            }
        }
        // A piece: up to a separator or a marker.
        const char* inicio = p;
        const char* corte = clase & Corta ? p : nullptr;
        for (++p; p < fin; ++p) {
            const uint8_t c = Clase(*p);
            if (!(c & (Separa | Abre | Corta))) continue;
            if (c & Separa) {
                // A decimal comma is within the number.
                if (coma && *p == ',' && EsDigito(p[-1]) && p + 1 < fin && EsDigito(p[1])) continue;
                break;
            }
            if ((c & Abre) && LargoMarca(p, fin)) break;
            if ((c & Corta) && !corte) corte = p;
        }
        const bool esPrimera = primera;
        primera = false;
        double valor;
        DecimalCorto decimal;
        const char* finNumero;
        bool fuera = false;
        std::string_view unidad;
        // The unit after a number: joined to it, or the next piece after blanks.
        const auto buscaUnidad = [&] {
            if (finNumero < p) {
                if (const std::string_view u(finNumero, p - finNumero); EsUnidad(u)) unidad = u;
                return;
            }
            const char* q = p;
            while (q < fin && (*q == ' ' || *q == '\t')) ++q;
            if (q == p || q == fin) return;
            const char* r = q;
            while (r < fin && (Clase(*r) & DeUnidad)) ++r;
            if (r != q && (r == fin || (Clase(*r) & Separa) || LargoMarca(r, fin)) &&
                EsUnidad(std::string_view(q, r - q))) {
                unidad = std::string_view(q, r - q);
                p = r;
            }
        };
        const bool esPar = corte && corte > inicio && (Clase(*inicio) & Letra);
        if (esPar && LeeNumero(corte + 1, p, coma, valor, decimal, finNumero, fuera)) {
            if (!conPares) campos.clear(); // pairs, when there are any, are the fields
            conPares = true;
            if (finNumero == p && p + 1 < fin && *p == ',' && EsDigito(p[1]) && EsDigito(p[-1])) {
                // "T=21,5" from a device that writes a decimal comma, read with the point:
                // neither 21 nor 5 is its value.
                if (omitidos) ++omitidos->coma;
                for (++p; p < fin && EsDigito(*p);) ++p;
                continue;
            }
            const std::string_view nombre(inicio, corte - inicio);
            buscaUnidad();
            campos.push_back({nombre, 0, valor, unidad, decimal});
        } else if (!fuera && LeeNumero(inicio, p, coma, valor, decimal, finNumero, fuera)) {
            if (!conPares) {
                buscaUnidad();
                campos.push_back({palabra, ++posicion, valor, unidad, decimal});
            }
        } else if (fuera) {
            if (omitidos) ++omitidos->fueraDeRango;
        } else if (esPrimera && (Clase(*inicio) & Letra)) {
            palabra = std::string_view(inicio, p - inicio);
        }
    }
    return !campos.empty();
}

void LoteRegistros::Vacia(int fechaLote) {
    fecha = fechaLote;
    campos.clear();
    unidades.clear();
    registros.clear();
    valores.clear();
    omitidos = 0;
    comas = 0;
    fueraDeRango = 0;
    corte = false;
    sellos.clear();
    momentos = nullptr;
}

void AnalizadorDia::Analiza(std::string_view texto, int fecha, const qint64 (&horas)[24],
                            LoteRegistros& lote) {
    Empieza(fecha, lote);
    size_t inicio = 0;
    while (inicio < texto.size()) {
        const void* lf = std::memchr(texto.data() + inicio, '\n', texto.size() - inicio);
        const size_t fin = lf ? static_cast<const char*>(lf) - texto.data() : texto.size();
        std::string_view linea = texto.substr(inicio, fin - inicio);
        if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
        AnalizaLinea(linea, horas, lote);
        inicio = fin + 1;
    }
}

void AnalizadorDia::Empieza(int fecha, LoteRegistros& lote) {
    lote.Vacia(fecha);
    indices_.clear();
    indicesUnidad_.clear();
    porPosicion_.clear();
    anteriores_.clear();
    palabraAnterior_ = {};
    posicionesAnteriores_ = nullptr;
}

int AnalizadorDia::Campo(std::string_view nombre, LoteRegistros& lote) {
    if (auto it = indices_.find(nombre); it != indices_.end()) return it->second;
    const int i = static_cast<int>(lote.campos.size());
    lote.campos.emplace_back(nombre);
    indices_.emplace(lote.campos.back(), i);
    return i;
}

int AnalizadorDia::Unidad(std::string_view unidad, LoteRegistros& lote) {
    if (!lote.unidades.empty() && lote.unidades.back() == unidad)
        return static_cast<int>(lote.unidades.size()) - 1;
    if (auto it = indicesUnidad_.find(unidad); it != indicesUnidad_.end()) return it->second;
    const int i = static_cast<int>(lote.unidades.size());
    lote.unidades.emplace_back(unidad);
    indicesUnidad_.emplace(lote.unidades.back(), i);
    return i;
}

std::vector<int>& AnalizadorDia::CamposPorPosicion(std::string_view palabra) {
    if (posicionesAnteriores_ && palabra == palabraAnterior_) return *posicionesAnteriores_;
    auto it = porPosicion_.find(palabra);
    if (it == porPosicion_.end())
        it = porPosicion_.emplace(std::string(palabra), std::vector<int>()).first;
    // The key's own bytes: the line's are gone with the next line.
    palabraAnterior_ = it->first;
    posicionesAnteriores_ = &it->second;
    return it->second;
}

void AnalizadorDia::AnalizaLinea(std::string_view linea, const qint64 (&horas)[24],
                                 LoteRegistros& lote) {
    int segundos = 0;
    omitidos_ = {};
    const bool leido = AnalizaRegistro(linea, segundos, leidos_, &omitidos_);
    lote.comas += omitidos_.coma;
    lote.fueraDeRango += omitidos_.fueraDeRango;
    const auto enLote = static_cast<uint32_t>(lote.sellos.size());
    lote.sellos.push_back(leido ? segundos : LeeSello(linea));
    if (!leido) {
        // A line whose values were all skipped for a reason counts under that reason.
        if (omitidos_.coma == 0 && omitidos_.fueraDeRango == 0) ++lote.omitidos;
        return;
    }
    ++registro_;
    const auto desde = static_cast<uint32_t>(lote.valores.size());
    // Numbers by position all follow the line's first word (the same for the whole record):
    // its fields are found by position, without making their names again.
    std::vector<int>* porPosicion = nullptr;
    size_t lugar = 0;
    for (const CampoDeLinea& c : leidos_) {
        int campo;
        if (c.posicion == 0) {
            campo = lugar < anteriores_.size() && lote.campos[anteriores_[lugar]] == c.nombre
                        ? anteriores_[lugar]
                        : Campo(c.nombre, lote);
        } else {
            if (!porPosicion) porPosicion = &CamposPorPosicion(c.nombre);
            if (c.posicion <= static_cast<int>(porPosicion->size())) {
                campo = (*porPosicion)[c.posicion - 1];
            } else {
                NombraCampo(nombre_, c);
                campo = Campo(nombre_, lote);
                porPosicion->push_back(campo);
            }
        }
        if (lugar < anteriores_.size())
            anteriores_[lugar] = campo;
        else
            anteriores_.push_back(campo);
        ++lugar;
        // A name given twice in one record keeps its first value.
        if (campo >= static_cast<int>(registroDeCampo_.size()))
            registroDeCampo_.resize(lote.campos.size(), 0);
        if (registroDeCampo_[campo] == registro_) continue;
        registroDeCampo_[campo] = registro_;
        lote.valores.push_back(
            {campo, c.unidad.empty() ? -1 : Unidad(c.unidad, lote), c.valor, c.decimal});
    }
    lote.registros.push_back(
        {horas[segundos / 3600] + qint64(segundos % 3600) * 1000, segundos, desde, enLote});
}
