// SPDX-License-Identifier: GPL-3.0-or-later
#include "cnc/ArchivoTrabajo.h"

#include "cnc/RespuestasCNC.h"

#include <QStringList>
#include <cctype>
#include <cstdlib>

// Reads the whole file once to count its lines and note the marks, keeping only one line in memory
// at a time. Closing first resets the count and marks, so a second call doesn't add to those of
// the earlier file, and a failed open leaves a total of 0.
bool ArchivoTrabajo::Abre(const std::string& ruta) {
    Cierra();
    archivo_.open(ruta, std::ios::binary);
    if (!archivo_) return false;
    ruta_ = ruta;
    std::string linea;
    std::streamoff inicio = 0; // where the next line starts
    while (std::getline(archivo_, linea)) {
        if (total_ % Marca == 0) marcas_.push_back(inicio);
        // The stream is binary, so a CR is still in the line's size, and the 1 is for the LF that
        // getline dropped. Without either, later marks would point into the middle of a line.
        inicio += static_cast<std::streamoff>(linea.size()) + 1;
        ++total_;
    }
    // Counting ran to the end of the file and left the stream failed; it must be cleared before it
    // can seek or read again.
    archivo_.clear();
    archivo_.seekg(0);
    siguiente_ = 1;
    return archivo_.good();
}

void ArchivoTrabajo::Cierra() {
    if (archivo_.is_open()) archivo_.close();
    archivo_.clear();
    total_ = 0;
    siguiente_ = 1;
    marcas_.clear();
}

std::optional<std::string> ArchivoTrabajo::Linea(int n) {
    if (!archivo_.is_open() || n < 1 || n > total_) return std::nullopt;
    // From the mark before it, unless reading on from here is shorter.
    const size_t k = static_cast<size_t>(n - 1) / Marca;
    if (const int marcada = static_cast<int>(k) * Marca + 1;
        n < siguiente_ || marcada > siguiente_) {
        archivo_.clear();
        archivo_.seekg(marcas_[k]);
        siguiente_ = marcada;
    }
    std::string linea;
    while (siguiente_ <= n) {
        if (!std::getline(archivo_, linea)) return std::nullopt;
        ++siguiente_;
    }
    // Only one CR is taken off, the one of a CR LF line end.
    if (!linea.empty() && linea.back() == '\r') linea.pop_back();
    return linea;
}

namespace {
// The words of a command: letter and number, upper-cased, blanks between them ignored.
template <class F> void Palabras(std::string_view comando, F&& cada) {
    const std::string s = RespuestasCNC::SinComentarios(comando);
    size_t i = 0;
    while (i < s.size()) {
        const char letra = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
        ++i;
        if (!std::isalpha(static_cast<unsigned char>(letra))) continue;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        const size_t desde = i;
        while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.' ||
                                s[i] == '-' || s[i] == '+'))
            ++i;
        // A letter with no number after it is no word and is dropped. "g1 x 10.5" gives G with "1"
        // and X with "10.5".
        if (i > desde) cada(letra, s.substr(desde, i - desde));
    }
}
} // namespace

// Each group keeps only its last word, so later commands replace earlier ones: call it in the
// job's order.
void EstadoModal::Anota(std::string_view comando) {
    Palabras(comando, [this](char letra, const std::string& numero) {
        const double v = std::strtod(numero.c_str(), nullptr);
        const std::string palabra = std::string(1, letra) + numero;
        if (letra == 'G') {
            if (v == 20 || v == 21) unidades_ = palabra;
            if (v == 90 || v == 91) distancia_ = palabra;
            if (v == 17 || v == 18 || v == 19) plano_ = palabra;
            // Whole numbers only: G54 is kept, while 54.1 falls in the range but is left out.
            if (v >= 54 && v <= 59 && v == static_cast<int>(v)) origen_ = palabra;
        } else if (letra == 'F') {
            avance_ = palabra;
        } else if (letra == 'S') {
            velocidad_ = palabra;
        } else if (letra == 'M') {
            if (v == 3 || v == 4 || v == 5) husillo_ = palabra;
            if (v == 7 || v == 8 || v == 9) refrigerante_ = palabra;
        }
    });
}

std::string EstadoModal::Preambulo() const {
    std::string s;
    for (const std::string* p : {&unidades_, &distancia_, &plano_, &origen_, &avance_, &husillo_,
                                 &velocidad_, &refrigerante_}) {
        if (p->empty()) continue;
        if (!s.empty()) s += ' ';
        s += *p;
    }
    return s;
}

std::optional<QString> LeeInformeEstado(std::string_view linea) {
    // The line must come without its line end, since a CR after the ">" makes it no report.
    if (linea.size() < 3 || linea.front() != '<' || linea.back() != '>') return std::nullopt;
    const QStringList campos =
        QString::fromLatin1(linea.data() + 1, static_cast<qsizetype>(linea.size() - 2))
            .split(QLatin1Char('|'));
    QString estado = campos.value(0);
    // "Hold:0", "Door:1": the state's name is what the operator reads.
    if (const qsizetype dos = estado.indexOf(QLatin1Char(':')); dos > 0) estado.truncate(dos);
    QString texto = estado;
    for (const QString& campo : campos.mid(1)) {
        if (campo.startsWith(QLatin1String("MPos:")) || campo.startsWith(QLatin1String("WPos:"))) {
            const QStringList ejes = campo.mid(5).split(QLatin1Char(','));
            static const char* const nombres[] = {"X", "Y", "Z", "A", "B", "C"};
            QString pos;
            for (qsizetype e = 0; e < ejes.size() && e < 6; ++e)
                pos += QStringLiteral("%1%2 %3").arg(e == 0 ? QString() : QStringLiteral(" "),
                                                     QLatin1String(nombres[e]), ejes[e]);
            texto += QStringLiteral(" · ") + pos;
        } else if (campo.startsWith(QLatin1String("FS:")) ||
                   campo.startsWith(QLatin1String("F:"))) {
            // "FS:300,0" and "F:300" both give 300: what follows the first comma is left out.
            texto += QStringLiteral(" · F ") + campo.mid(campo.indexOf(':') + 1).section(',', 0, 0);
        }
    }
    return texto;
}
