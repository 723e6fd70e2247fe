// SPDX-License-Identifier: GPL-3.0-or-later
#include "rx/ArchivoDia.h"

#include "dias/NombreDia.h"
#include "util/Formato.h"

#include <cstddef>
#include <utility>

namespace {
constexpr size_t RegistroGuardado = 64 * 1024; // longest record whose storage is kept
} // namespace

ArchivoDia::Fase::~Fase() {
    if (terminada_) return;
    --archivo_.fases_;
    archivo_.Vuelca();
}

void ArchivoDia::Fase::Termina() {
    if (std::exchange(terminada_, true)) return;
    --archivo_.fases_;
    archivo_.Vuelca();
    try {
        lote_.Termina();
    } catch (const ErrorES& e) {
        archivo_.falla_ = e;
    }
}

const std::string& ArchivoDia::ArmaRegistro(int hora, std::string_view linea) {
    if (hora != marca_.hora) marca_ = {hora, MarcaHora(hora)};
    registro_.assign(marca_.texto).append(1, ' ').append(linea);
    return registro_;
}

void ArchivoDia::Guarda(int fecha) {
    const auto espera = enEspera_.find(fecha);
    if (espera != enEspera_.end()) {
        falla_ = espera->second.falla;
        espera->second.registros.push_back(registro_);
    } else {
        if (fecha != archivo_.fecha) {
            Vuelca(); // the day changed: the earlier day's records go to their own file
            archivo_ = {fecha, NombreArchivoDia(fecha)};
        }
        lote_.append(registro_).append("\r\n");
        finales_.push_back(lote_.size());
        if (fases_ == 0 || lote_.size() >= RegistrosPorEscritura) Vuelca();
    }
    if (registro_.capacity() > RegistroGuardado) registro_ = std::string(); // a rare long line
}

void ArchivoDia::Vuelca() {
    if (finales_.empty()) return;
    std::optional<ErrorES> falla;
    const size_t escritos = AgregaRegistros(archivo_.nombre, lote_, finales_, falla);
    escritos_ += escritos;
    if (escritos < finales_.size()) {
        EnEspera& espera =
            enEspera_.try_emplace(archivo_.fecha, EnEspera{{}, 0, *falla}).first->second;
        espera.falla = *falla;
        for (size_t i = escritos; i < finales_.size(); ++i) {
            const size_t desde = i > 0 ? finales_[i - 1] : 0;
            espera.registros.emplace_back(lote_, desde, finales_[i] - desde - 2);
        }
    }
    if (falla) falla_ = falla;
    lote_.clear();
    finales_.clear();
    if (lote_.capacity() > 4 * RegistrosPorEscritura) lote_ = std::string(); // a rare long line
}

// Each waiting file's records go out together too; the whole ones the file took leave the
// queue, the rest wait for the next try.
QStringList ArchivoDia::EscribeEnEspera() {
    QStringList avisos;
    std::string bytes;
    std::vector<size_t> finales;
    for (auto espera = enEspera_.begin(); espera != enEspera_.end();) {
        EnEspera& a = espera->second;
        const std::string nombre = NombreArchivoDia(espera->first);
        bytes.clear();
        finales.clear();
        for (const std::string& r : a.registros) {
            bytes.append(r).append("\r\n");
            finales.push_back(bytes.size());
        }
        std::optional<ErrorES> falla;
        const size_t escritos = AgregaRegistros(nombre, bytes, finales, falla);
        a.registros.erase(a.registros.begin(), a.registros.begin() + std::ptrdiff_t(escritos));
        a.escritos += static_cast<long long>(escritos);
        escritos_ += escritos;
        if (!a.registros.empty()) {
            if (falla) a.falla = *falla;
            ++espera;
            continue;
        }
        avisos << QStringLiteral(" Archivo %1 disponible: %2 registros pendientes escritos")
                      .arg(QString::fromLatin1(nombre), QString::number(a.escritos));
        espera = enEspera_.erase(espera);
    }
    return avisos;
}

std::optional<ErrorES> ArchivoDia::TomaFalla() { return std::exchange(falla_, std::nullopt); }

size_t ArchivoDia::RegistrosSinEscribir() const {
    size_t n = 0;
    for (const auto& [fecha, a] : enEspera_) n += a.registros.size();
    return n;
}
