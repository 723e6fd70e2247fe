// SPDX-License-Identifier: GPL-3.0-or-later
#include "datos/LectorDatos.h"

#include "dias/AbreDia.h"
#include "dias/FuenteDia.h"

#include "dias/NombreDia.h"
#include "util/Formato.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

LectorDatos::LectorDatos(FiltroDatos filtro)
    : filtro_(std::move(filtro)), soloFiltrados_(!filtro_.campos.empty()) {
    for (const std::string& c : filtro_.campos) Campo(c);
}

int LectorDatos::Campo(const std::string& nombre) {
    if (auto it = indices_.find(nombre); it != indices_.end()) return it->second;
    const int i = static_cast<int>(campos_.size());
    campos_.push_back(nombre);
    valoresCampo_.push_back(0);
    unidadCampo_.push_back(-1);
    indices_.emplace(nombre, i);
    return i;
}

bool LectorDatos::Conocido(const std::string& nombre) const {
    if (soloFiltrados_ || filtro_.TieneRango()) return vistos_.count(nombre) != 0;
    return indices_.count(nombre) != 0;
}

QString LectorDatos::UnidadCampo(int campo) const {
    const int u = unidadCampo_[campo];
    return u < 0 ? QString() : TextoBytes(unidades_[u]);
}

void LectorDatos::Incorpora(const LoteRegistros& lote, const Destino& destino) {
    omitidos_.sinNumero += lote.omitidos;
    omitidos_.comaDecimal += lote.comas;
    omitidos_.fueraDeRango += lote.fueraDeRango;
    // Names and units are looked up the first time a kept value needs them: a field that has
    // no value within the range is not one of the reading's.
    constexpr int Pendiente = -2;
    mapaCampos_.assign(lote.campos.size(), Pendiente);
    mapaUnidades_.assign(lote.unidades.size(), Pendiente);
    // With a filter, the names met are noted, so a name asked for can be told from one the
    // files never had.
    if (soloFiltrados_ || filtro_.TieneRango())
        for (const std::string& nombre : lote.campos) vistos_.try_emplace(nombre, 0);
    // Every line of the batch, in the day's order, is one record of the day's moments.
    const bool conMomentos = lote.momentos && lote.sellos.size() >= lote.registros.size();
    if (conMomentos) {
        lote.momentos->Mira();
        instantes_.resize(lote.registros.size());
        size_t r = 0;
        for (size_t i = 0; i < lote.sellos.size(); ++i) {
            if (lote.sellos[i] < 0) continue; // no stamp: no record of the recorder's
            const MomentosDia::Instante m = lote.momentos->Registro(lote.sellos[i]);
            if (r < lote.registros.size() && lote.registros[r].linea == i) instantes_[r++] = m;
        }
    }
    for (size_t r = 0; r < lote.registros.size(); ++r) {
        const LoteRegistros::Registro& registro = lote.registros[r];
        const qint64 ms = conMomentos ? instantes_[r].ms : registro.ms;
        if (ms < filtro_.desde || ms > filtro_.hasta) continue;
        valores_.clear();
        for (const LoteRegistros::Valor& v : lote.ValoresDe(r)) {
            int& campo = mapaCampos_[v.campo];
            if (campo == Pendiente) {
                const std::string& nombre = lote.campos[v.campo];
                if (!soloFiltrados_) {
                    campo = Campo(nombre);
                } else {
                    const auto it = indices_.find(nombre);
                    campo = it == indices_.end() ? -1 : it->second;
                }
            }
            if (campo < 0) continue;
            if (v.unidad >= 0) {
                int& unidad = mapaUnidades_[v.unidad];
                if (unidad == Pendiente) {
                    const std::string& texto = lote.unidades[v.unidad];
                    auto it = indicesUnidad_.find(texto);
                    if (it == indicesUnidad_.end()) {
                        it =
                            indicesUnidad_.emplace(texto, static_cast<int>(unidades_.size())).first;
                        unidades_.push_back(texto);
                    }
                    unidad = it->second;
                }
                // A field keeps the first unit it was given; values in another are not its.
                int& deCampo = unidadCampo_[campo];
                if (deCampo < 0) {
                    deCampo = unidad;
                } else if (deCampo != unidad) {
                    ++omitidos_.otraUnidad;
                    continue;
                }
            }
            ++valoresCampo_[campo];
            valores_.push_back({campo, v.valor, v.decimal});
        }
        if (valores_.empty()) continue;
        ++registros_;
        destino(MomentoRegistro{lote.fecha, registro.segundos, ms,
                                conMomentos ? instantes_[r].desfase : 0},
                valores_);
    }
}

void LectorDatos::LeeTexto(std::string_view texto, int fecha, const qint64 (&horas)[24],
                           const Destino& destino, MomentosDia* momentos) {
    analizador_.Analiza(texto, fecha, horas, lote_);
    lote_.momentos = momentos;
    Incorpora(lote_, destino);
}

void LectorDatos::LeeLinea(std::string_view linea, int fecha, const qint64 (&horas)[24],
                           const Destino& destino) {
    analizador_.Empieza(fecha, lote_);
    analizador_.AnalizaLinea(linea, horas, lote_);
    Incorpora(lote_, destino);
}

QString TextoBytes(std::string_view texto) {
    const QByteArrayView bytes(texto.data(), static_cast<qsizetype>(texto.size()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decodificado = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : decodificado;
}

ArchivoDatos::ArchivoDatos(const QString& ruta)
    : ruta_(ruta), fecha_(FechaDeNombre(ruta)),
      momentos_(std::make_unique<MomentosDia>(QFile::encodeName(ruta).toStdString(), fecha_)) {
    // The hours by the day's own table, so a stamp's second and its day's moments agree.
    for (int h = 0; h < 24; ++h) horas_[h] = fecha_ != 0 ? momentos_->InicioHora(h) : 0;
}

ArchivoDatos::~ArchivoDatos() = default;

QString ArchivoDatos::RutaALeer() const {
    if (!leida_.isEmpty()) return leida_;
    const PartesDia partes = BuscaPartesDia(QFile::encodeName(ruta_).toStdString());
    const std::string& r =
        !enPlano_ && !partes.comprimido.empty() ? partes.comprimido : partes.plano;
    return QFile::decodeName(r.c_str());
}

bool ArchivoDatos::Existe() const {
    return !BuscaPartesDia(QFile::encodeName(ruta_).toStdString()).Vacio();
}

qint64 ArchivoDatos::TamanoDia() const {
    const PartesDia partes = BuscaPartesDia(QFile::encodeName(ruta_).toStdString());
    qint64 total = 0;
    for (const std::string* r : {&partes.comprimido, &partes.plano})
        if (!r->empty()) total += QFileInfo(QFile::decodeName(r->c_str())).size();
    return total;
}

bool ArchivoDatos::Legible(QString& error) const {
    const PartesDia partes = BuscaPartesDia(QFile::encodeName(ruta_).toStdString());
    if (partes.Vacio()) {
        error = ruta_ + QStringLiteral(": no existe");
        return false;
    }
    for (const std::string* r : {&partes.comprimido, &partes.plano}) {
        if (r->empty()) continue;
        FuenteDia f;
        if (!f.Abre(QFile::decodeName(r->c_str()))) {
            error = QFile::decodeName(r->c_str()) + QStringLiteral(": ") + f.Error();
            return false;
        }
    }
    return true;
}

void ArchivoDatos::PasaAlPlano() {
    fuente_.reset();
    enPlano_ = true;
    leida_.clear();
    leido_ = 0;
}

// Opens the part being read for one look at it; false with Error() when it cannot be; without
// a file yet, true and nothing open.
bool ArchivoDatos::Abre() {
    leida_ = RutaALeer();
    if (leida_.isEmpty()) return true; // not written yet
    auto f = std::make_unique<FuenteDia>();
    if (!f->Abre(leida_)) {
        // Gone (for now): nothing to read, as before it was written.
        if (!QFileInfo::exists(leida_) && !QFileInfo(leida_).isSymLink()) return true;
        error_ = leida_ + QStringLiteral(": ") + f->Error();
        return false;
    }
    tamano_ = f->Tamano();
    if (tamano_ < leido_) {
        leido_ = 0;
        resto_.clear();
        momentos_->Reinicia();
    }
    if (!f->Empieza(leido_)) return true;
    fuente_ = std::move(f);
    return true;
}

bool ArchivoDatos::Pieza(std::string& texto, bool hastaElFinal, qint64 maximo) {
    texto.clear();
    if (!fuente_) {
        if (!Abre()) return false;
        if (!fuente_) return true;
    }
    // The new bytes go after the part of a line already there, so a line longer than a piece
    // grows in place; `fin` is just after the last line end in them.
    constexpr qint64 Trozo = 1 << 20;
    size_t fin = std::string::npos;
    bool alFinal = false;
    while (!(parada_ && parada_->load(std::memory_order_relaxed))) {
        if (fin != std::string::npos && static_cast<qint64>(resto_.size()) >= maximo) break;
        const size_t antes = resto_.size();
        resto_.resize(antes + Trozo);
        const qint64 n = fuente_->Lee(resto_.data() + antes, Trozo);
        if (n < 0) {
            resto_.resize(antes);
            error_ = leida_ + QStringLiteral(": ") + fuente_->Error();
            fuente_.reset();
            return false;
        }
        resto_.resize(antes + static_cast<size_t>(n));
        if (n == 0 && !enPlano_ && EsComprimido(leida_)) {
            // The compressed part read whole: the day goes on in its plain part, if it has one.
            // At a line end, the next call looks at it afresh (a large one is then read in parts
            // elsewhere); else its first line joins the compressed part's last, as the day's
            // text will have it.
            PasaAlPlano();
            if (fin != std::string::npos && fin == resto_.size()) break;
            if (!Abre()) return false;
            if (fuente_) continue;
        }
        if (n == 0) {
            alFinal = true;
            break;
        }
        leido_ = fuente_->Reanudable();
        if (const void* lf = memrchr(resto_.data() + antes, '\n', static_cast<size_t>(n)))
            fin = static_cast<const char*>(lf) - resto_.data() + 1;
    }
    if (alFinal) {
        fuente_.reset(); // looked at to its end: the next call looks again
        if (hastaElFinal && !resto_.empty()) fin = resto_.size();
    }
    if (fin == std::string::npos) return true;
    std::string cola(resto_, fin);
    resto_.resize(fin);
    texto.swap(resto_);
    resto_.swap(cola);
    return true;
}

bool ArchivoDatos::LeeNuevo(LectorDatos& lector, const LectorDatos::Destino& destino,
                            bool hastaElFinal) {
    std::string texto;
    for (;;) {
        if (!Pieza(texto, hastaElFinal)) return false;
        if (texto.empty()) return true;
        lector.LeeTexto(texto, fecha_, horas_, destino, momentos_.get());
    }
}
