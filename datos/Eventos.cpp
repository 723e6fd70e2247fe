#include "datos/Eventos.h"

#include "datos/FuenteDia.h"
#include "util/NombreDia.h"

#include <QDir>
#include <optional>
#include <string>

namespace {
constexpr int SegundosDia = 86400;

// The whole text of a day's file, plain or compressed; empty when it cannot be read.
std::string LeeTodo(const QString& ruta) {
    FuenteDia f;
    std::string texto;
    if (!f.Abre(ruta) || !f.Empieza(0)) return texto;
    char trozo[64 * 1024];
    for (qint64 n; (n = f.Lee(trozo, sizeof trozo)) > 0;) texto.append(trozo, size_t(n));
    return texto;
}

// The events file of `fecha` in `carpeta`, plain or compressed; empty when there is none.
QString RutaEventos(const QDir& carpeta, int fecha) {
    const QString nombre = QString::fromStdString(NombreArchivoDia(fecha, PrefijoEventos));
    for (const QString& n : {nombre, nombre + QStringLiteral(".gz")})
        if (QFileInfo(carpeta.filePath(n)).isFile()) return carpeta.filePath(n);
    return {};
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
        if (linea.size() < 9 || linea[2] != ':' || linea[5] != ':') continue;
        const auto dos = [&](size_t i) {
            const char a = linea[i] == ' ' ? '0' : linea[i], b = linea[i + 1];
            return a >= '0' && a <= '9' && b >= '0' && b <= '9' ? (a - '0') * 10 + (b - '0') : -1;
        };
        const int h = dos(0), m = dos(3), s = dos(6);
        if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) continue;
        porLinea(h * 3600 + m * 60 + s, linea.substr(8));
    }
}
} // namespace

std::vector<TramoAusencia> TramosAusencia(const QString& carpeta, int fecha) {
    const QDir dir(carpeta);
    // The state at midnight: where the last events file before the day left it.
    std::optional<Estado> estado;
    int anterior = 0;
    for (const QString& n : dir.entryList({QStringLiteral("EVENTOS_*")}, QDir::Files)) {
        const int f = FechaArchivoDia(n.toStdString(), PrefijoEventos);
        if (f != 0 && f < fecha && f > anterior) anterior = f;
    }
    if (anterior != 0)
        RecorreLineas(LeeTodo(RutaEventos(dir, anterior)),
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
    if (const QString ruta = RutaEventos(dir, fecha); !ruta.isEmpty())
        RecorreLineas(LeeTodo(ruta), [&](int segundo, std::string_view t) {
            cambia(segundo, EstadoDeLinea(t, estado));
        });
    if (desde) tramos.push_back({*desde, SegundosDia, estado->motivo});
    return tramos;
}
