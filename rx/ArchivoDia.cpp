#include "rx/ArchivoDia.h"

#include "util/Formato.h"

namespace {
constexpr size_t RegistroGuardado = 64 * 1024; // longest record whose storage is kept
} // namespace

std::string ArchivoDia::Nombre(int fecha) { return "SAL_" + EnteroATexto(fecha) + ".Txt"; }

void ArchivoDia::Fase::Termina() {
    try {
        lote_.Termina();
    } catch (const ErrorES& e) {
        archivo_.falla_ = e;
    }
}

const std::string& ArchivoDia::ArmaRegistro(int hora, std::string_view linea) {
    if (hora != marca_.hora) marca_ = {hora, FormatoHora(hora, 3)};
    registro_.assign(marca_.texto).append(1, ' ').append(linea);
    return registro_;
}

void ArchivoDia::Guarda(int fecha) {
    auto espera = enEspera_.find(fecha);
    if (espera == enEspera_.end()) {
        try {
            if (fecha != archivo_.fecha) archivo_ = {fecha, Nombre(fecha)};
            AgregaLinea(archivo_.nombre, registro_);
        } catch (const ErrorES& e) {
            espera = enEspera_.emplace(fecha, EnEspera{{}, 0, e}).first;
        }
    }
    if (espera != enEspera_.end()) {
        falla_ = espera->second.falla;
        espera->second.registros.push_back(registro_);
    }
    if (registro_.capacity() > RegistroGuardado) registro_ = std::string(); // a rare long line
}

QStringList ArchivoDia::EscribeEnEspera() {
    QStringList avisos;
    for (auto espera = enEspera_.begin(); espera != enEspera_.end();) {
        EnEspera& a = espera->second;
        const std::string nombre = Nombre(espera->first);
        try {
            for (; !a.registros.empty(); a.registros.pop_front(), ++a.escritos)
                AgregaLinea(nombre, a.registros.front());
        } catch (const ErrorES& e) {
            a.falla = e;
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
