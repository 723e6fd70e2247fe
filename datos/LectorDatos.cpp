#include "datos/LectorDatos.h"

#include "datos/FuenteDia.h"

#include "util/Formato.h"
#include "util/NombreDia.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <charconv>

namespace {
bool EsSeparador(char c) { return c == ' ' || c == ',' || c == ';' || c == '\t' || c == '\r'; }
bool EsDigito(char c) { return c >= '0' && c <= '9'; }
// A name starts with a letter: ASCII or Latin-1, or an underscore.
bool EsLetra(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' ||
           (u >= 0xC0 && u != 0xD7 && u != 0xF7);
}

// Length of the control marker "(n)" at the start of s, or 0.
size_t LargoMarca(std::string_view s) {
    if (s.size() < 3 || s[0] != '(') return 0;
    size_t i = 1;
    while (i < s.size() && i <= 3 && EsDigito(s[i])) ++i;
    return i > 1 && i < s.size() && s[i] == ')' ? i + 1 : 0;
}

// The whole of s as a number, a unit without digits allowed after it ("40%", "21.5C").
bool LeeNumero(std::string_view s, double& valor) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t inicio = i;
    while (i < s.size() && EsDigito(s[i])) ++i;
    if (i == inicio) return false;
    if (i + 1 < s.size() && s[i] == '.' && EsDigito(s[i + 1])) {
        i += 2;
        while (i < s.size() && EsDigito(s[i])) ++i;
    }
    for (size_t j = i; j < s.size(); ++j)
        if (EsDigito(s[j])) return false;
    // from_chars takes a minus but not a plus.
    const size_t desde = s[0] == '+' ? 1 : 0;
    return std::from_chars(s.data() + desde, s.data() + i, valor).ec == std::errc();
}

int Dos(char a, char b) { return EsDigito(a) && EsDigito(b) ? (a - '0') * 10 + (b - '0') : -1; }
} // namespace

bool AnalizaRegistro(std::string_view linea, int& segundos, std::vector<CampoDeLinea>& campos) {
    campos.clear();
    // The stamp: "HH:MM:SS " with the hour's tens a blank before 10 o'clock.
    if (linea.size() < 10 || linea[2] != ':' || linea[5] != ':' || linea[8] != ' ') return false;
    const int h = Dos(linea[0] == ' ' ? '0' : linea[0], linea[1]);
    const int m = Dos(linea[3], linea[4]);
    const int s = Dos(linea[6], linea[7]);
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return false;
    segundos = h * 3600 + m * 60 + s;

    const std::string_view texto = linea.substr(9);
    std::string_view palabra; // the first word, when the line starts with one
    bool primera = true;
    bool conPares = false;
    int posicion = 0;
    size_t i = 0;
    while (i < texto.size()) {
        if (EsSeparador(texto[i])) {
            ++i;
            continue;
        }
        if (const size_t marca = LargoMarca(texto.substr(i))) {
            i += marca;
            continue;
        }
        size_t fin = i;
        while (fin < texto.size() && !EsSeparador(texto[fin]) && !LargoMarca(texto.substr(fin)))
            ++fin;
        const std::string_view pieza = texto.substr(i, fin - i);
        i = fin;
        const bool esPrimera = primera;
        primera = false;
        double valor;
        const size_t corte = pieza.find_first_of("=:");
        if (corte != std::string_view::npos && corte > 0 && EsLetra(pieza[0]) &&
            LeeNumero(pieza.substr(corte + 1), valor)) {
            if (!conPares) campos.clear(); // pairs, when there are any, are the fields
            conPares = true;
            campos.push_back({pieza.substr(0, corte), 0, valor});
        } else if (LeeNumero(pieza, valor)) {
            if (!conPares) campos.push_back({palabra, ++posicion, valor});
        } else if (esPrimera && EsLetra(pieza[0])) {
            palabra = pieza;
        }
    }
    return !campos.empty();
}

int FechaDeNombre(const QString& ruta) {
    const QString nombre = QFileInfo(ruta).fileName();
    if (const int fecha = FechaArchivoDia(nombre.toStdString())) return fecha;
    // A copy renamed by hand ("copia_20240305.txt") still tells its day by its last date.
    static const QRegularExpression ocho(QStringLiteral("(?<![0-9])([0-9]{8})(?![0-9])"));
    int fecha = 0;
    for (auto it = ocho.globalMatch(nombre); it.hasNext();) {
        const int f = it.next().captured(1).toInt();
        if (FechaValida(f)) fecha = f;
    }
    return fecha;
}

QStringList ArchivosDelDia(QStringList rutas) {
    if (rutas.isEmpty()) return {QString::fromStdString(NombreArchivoDia(FechaEntera()))};
    std::stable_sort(rutas.begin(), rutas.end(), [](const QString& a, const QString& b) {
        return FechaDeNombre(a) < FechaDeNombre(b);
    });
    return rutas;
}

int LectorDatos::Campo(std::string_view nombre) {
    if (auto it = indices_.find(nombre); it != indices_.end()) return it->second;
    const int i = static_cast<int>(campos_.size());
    campos_.emplace_back(nombre);
    indices_.emplace(campos_.back(), i);
    return i;
}

std::vector<int>& LectorDatos::CamposPorPosicion(std::string_view palabra) {
    if (auto it = porPosicion_.find(palabra); it != porPosicion_.end()) return it->second;
    return porPosicion_.emplace(std::string(palabra), std::vector<int>()).first->second;
}

void LectorDatos::LeeLinea(std::string_view linea, int fecha, const qint64 (&horas)[24],
                           const Destino& destino) {
    int segundos = 0;
    if (!AnalizaRegistro(linea, segundos, leidos_)) {
        ++omitidos_;
        return;
    }
    valores_.clear();
    const uint64_t registro = static_cast<uint64_t>(registros_ + omitidos_) + 1;
    // Numbers by position all follow the line's first word (the same for the whole record):
    // its fields are found by position, without making their names again.
    std::vector<int>* porPosicion = nullptr;
    for (const CampoDeLinea& c : leidos_) {
        int campo;
        if (c.posicion == 0) {
            campo = Campo(c.nombre);
        } else {
            if (!porPosicion) porPosicion = &CamposPorPosicion(c.nombre);
            if (c.posicion <= static_cast<int>(porPosicion->size())) {
                campo = (*porPosicion)[c.posicion - 1];
            } else {
                nombre_.assign(c.nombre);
                if (!nombre_.empty()) nombre_ += ' ';
                nombre_ += std::to_string(c.posicion);
                campo = Campo(nombre_);
                porPosicion->push_back(campo);
            }
        }
        // A name given twice in one record keeps its first value.
        if (campo >= static_cast<int>(registroDeCampo_.size()))
            registroDeCampo_.resize(campos_.size(), 0);
        if (registroDeCampo_[campo] == registro) continue;
        registroDeCampo_[campo] = registro;
        valores_.push_back({campo, c.valor});
    }
    ++registros_;
    const MomentoRegistro momento{fecha, segundos,
                                  horas[segundos / 3600] + qint64(segundos % 3600) * 1000};
    destino(momento, valores_);
}

ArchivoDatos::ArchivoDatos(const QString& ruta) : ruta_(ruta), fecha_(FechaDeNombre(ruta)) {
    const QDate dia(fecha_ / 10000, fecha_ / 100 % 100, fecha_ % 100);
    for (int h = 0; h < 24; ++h)
        horas_[h] = dia.isValid() ? QDateTime(dia, QTime(h, 0)).toMSecsSinceEpoch() : 0;
}

QString ArchivoDatos::RutaALeer() const {
    if (!leida_.isEmpty()) return leida_;
    if (QFileInfo::exists(ruta_)) return ruta_;
    const QString comprimida = ruta_ + QStringLiteral(".gz");
    if (!EsComprimido(ruta_) && QFileInfo::exists(comprimida)) return comprimida;
    return {};
}

bool ArchivoDatos::LeeNuevo(LectorDatos& lector, const LectorDatos::Destino& destino,
                            bool hastaElFinal) {
    leida_ = RutaALeer();
    if (leida_.isEmpty() || !QFileInfo::exists(leida_)) return true; // not written yet
    FuenteDia f;
    if (!f.Abre(leida_)) {
        error_ = leida_ + QStringLiteral(": ") + f.Error();
        return false;
    }
    const qint64 tamano = f.Tamano();
    if (tamano < leido_) {
        leido_ = 0;
        resto_.clear();
    }
    if (!f.Empieza(leido_)) return true;
    // Pieces of 1 MB: a line is found in each piece once, and a line longer than a piece grows
    // in resto_ piece by piece, never copied again.
    constexpr qint64 Trozo = 1 << 20;
    std::string bloque(Trozo, '\0');
    while (!(parada_ && parada_->load(std::memory_order_relaxed))) {
        const qint64 n = f.Lee(bloque.data(), Trozo);
        if (n < 0) {
            error_ = leida_ + QStringLiteral(": ") + f.Error();
            return false;
        }
        if (n == 0) break;
        leido_ = f.Reanudable();
        const std::string_view nuevo(bloque.data(), static_cast<size_t>(n));
        size_t inicio = 0;
        for (size_t fin; (fin = nuevo.find('\n', inicio)) != std::string_view::npos;
             inicio = fin + 1) {
            std::string_view linea = nuevo.substr(inicio, fin - inicio);
            if (inicio == 0 && !resto_.empty()) {
                resto_.append(linea);
                linea = resto_;
            }
            if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
            lector.LeeLinea(linea, fecha_, horas_, destino);
            if (inicio == 0) resto_.clear();
        }
        resto_.append(nuevo.substr(inicio));
    }
    if (hastaElFinal && !resto_.empty()) {
        lector.LeeLinea(resto_, fecha_, horas_, destino);
        resto_.clear();
    }
    return true;
}
