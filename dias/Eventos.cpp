// SPDX-License-Identifier: GPL-3.0-or-later
#include "dias/Eventos.h"

#include "dias/LecturaDia.h"
#include "dias/NombreDia.h"
#include "dias/RegistroDia.h"
#include "util/Archivos.h"

#include <QDir>
#include <QFile>
#include <optional>
#include <string>

namespace {
constexpr int SegundosDia = 86400;

// The whole text of the events of `fecha` in `carpeta`, compressed and plain (dias/LecturaDia.h);
// what can be read of it when a part cannot.
std::string LeeEventos(const QDir& carpeta, int fecha) {
    const QString nombre = QString::fromStdString(NombreArchivoDia(fecha, PrefijoEventos));
    LecturaDia dia;
    std::string texto;
    if (!dia.Abre(QFile::encodeName(carpeta.filePath(nombre)).toStdString())) return texto;
    char trozo[64 * 1024];
    for (long long n; (n = dia.Lee(trozo, sizeof trozo)) > 0;) texto.append(trozo, size_t(n));
    return texto;
}

// The port's state after one line of the events file; nothing when the line is none of ours.
// Present means open: the device could be recorded.
struct Estado {
    bool presente;
    MotivoAusencia motivo;
};
std::optional<Estado> EstadoDeLinea(std::string_view texto, const std::optional<Estado>& antes) {
    if (texto == TextoInicioPrograma) return Estado{false, MotivoAusencia::Cerrado};
    if (texto == TextoFinPrograma) return Estado{false, MotivoAusencia::SinPrograma};
    if (!texto.starts_with(" Puerto COM")) return {};
    if (texto.find(" Inicializado OK ") != std::string_view::npos)
        return Estado{true, MotivoAusencia::Cerrado};
    if (texto.ends_with(" Desconectado")) return Estado{false, MotivoAusencia::Desconectado};
    if (texto.ends_with(" Cerrado ") || texto.ends_with(" Cerrado"))
        return Estado{false, MotivoAusencia::Cerrado};
    return antes;
}

// Each line: its second of the day and its text after the stamp; lines without a stamp are
// passed over.
template <class F> void RecorreLineas(std::string_view todo, F&& porLinea) {
    while (!todo.empty()) {
        const size_t fin = todo.find('\n');
        std::string_view linea = todo.substr(0, fin);
        todo.remove_prefix(fin == std::string_view::npos ? todo.size() : fin + 1);
        if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
        // The text after the stamp keeps the blank the stamp ends with, as the log's line has it.
        if (const int segundo = LeeSello(linea); segundo >= 0)
            porLinea(segundo, linea.substr(LargoSello - 1));
    }
}
} // namespace

std::vector<TramoAusencia> TramosAusencia(const QString& carpeta, int fecha) {
    const QDir dir(carpeta);
    // The state at midnight: where the last events file before the day left it.
    std::optional<Estado> estado;
    int anterior = 0;
    for (const int f : DiasDeCarpeta(QFile::encodeName(carpeta).toStdString(), PrefijoEventos))
        if (f < fecha) anterior = f;
    if (anterior != 0)
        RecorreLineas(LeeEventos(dir, anterior),
                      [&](int, std::string_view t) { estado = EstadoDeLinea(t, estado); });

    std::vector<TramoAusencia> tramos;
    std::optional<int> desde; // the open span's start
    const auto cambia = [&](int segundo, const std::optional<Estado>& nuevo) {
        const bool ausenteAntes = estado && !estado->presente;
        const bool ausenteAhora = nuevo && !nuevo->presente;
        if (ausenteAntes && (!ausenteAhora || nuevo->motivo != estado->motivo)) {
            if (segundo > *desde) tramos.push_back({*desde, segundo, estado->motivo});
            desde.reset();
        }
        if (ausenteAhora && !desde) desde = segundo;
        estado = nuevo;
    };
    if (estado && !estado->presente) desde = 0;
    RecorreLineas(LeeEventos(dir, fecha), [&](int segundo, std::string_view t) {
        cambia(segundo, EstadoDeLinea(t, estado));
    });
    if (desde) tramos.push_back({*desde, SegundosDia, estado->motivo});
    return tramos;
}

void AnotaEventoDia(int fecha, const std::string& registro) {
    AgregaLinea(NombreArchivoDia(fecha, PrefijoEventos), registro);
}
