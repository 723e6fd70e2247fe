// Recording of a completed received line: banner, activity log (with its filters and
// trimming) and the day's data file.
//
// A record the day's file does not take (a folder at its name, a full disk, a read-only
// folder) is not lost and not merged into the next line: it waits, whole and with its own time
// stamp, for its own day's file, and each tick tries that file once more, oldest record first.
// Later records of that day queue up behind it, so the file keeps their order. While a file
// fails, a tick costs one failed append per waiting file, not one per record.
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"
#include "util/Archivos.h"
#include "util/Formato.h"

namespace {
constexpr size_t LargoMinimo = 5;  // lines of this length or less are discarded
constexpr size_t LargoBanner = 70; // characters of the line the banner shows
constexpr int LineasMaximasLog = 2000;
constexpr int LineasRecorte = 50;
constexpr size_t RegistroGuardado = 64 * 1024; // longest record whose storage is kept
} // namespace

std::string TForm1::NombreArchivoDia() { return NombreArchivoDia(FechaEntera()); }

std::string TForm1::NombreArchivoDia(int fecha) { return "SAL_" + EnteroATexto(fecha) + ".Txt"; }

void TForm1::CompletaLineaRx(bool datalogger, bool soloArchivo) {
    const std::string& linea = LineaRx;
    if (linea.size() > LargoMinimo) {
        // The banner reaches the screen when the tick ends (see MuestraRecepcion): only the
        // last line of a tick could be seen anyway, and sizing a label costs a text layout.
        // Its caption is put together then too; here the line only leaves its parts.
        bannerPendiente_ = true;
        horaBanner_ = HoraEntera();
        lineaBanner_.assign(linea, 0, LargoBanner);
    }
    if (Memo1->Lineas() > LineasMaximasLog) Memo1->BorraPrimeras(LineasRecorte);
    if (linea.size() > LargoMinimo) {
        // The stamp is made again only when its second has passed (and the file's name below
        // only when its day has): a flood completes thousands of lines in each.
        const int hora = HoraEntera();
        if (hora != marcaRx_.hora) marcaRx_ = {hora, MarcaHora(hora)};
        std::string& registro = registroRx_;
        registro.assign(marcaRx_.texto).append(1, ' ').append(linea);
        if (!soloArchivo && !(datalogger && linea.compare(0, 3, "DAT") == 0))
            Memo1->AgregaLatin1(registro);
        GuardaRegistroRx(FechaEntera(), registro);
        if (registro.capacity() > RegistroGuardado) registro = std::string(); // a rare long line
    }
    LineaRx.clear();
}

void TForm1::GuardaRegistroRx(int fecha, const std::string& registro) {
    auto espera = enEspera_.find(fecha);
    if (espera == enEspera_.end()) {
        try {
            if (fecha != archivoRx_.fecha) archivoRx_ = {fecha, NombreArchivoDia(fecha)};
            AgregaLinea(archivoRx_.nombre, registro);
            return;
        } catch (const ErrorES& e) {
            espera = enEspera_.emplace(fecha, ArchivoEnEspera{{}, 0, e}).first;
        }
    }
    // The file did not take it, or still holds older records back (its try at the start of
    // this tick failed): it waits behind them, and the failure is shown when the tick ends.
    fallaPorInformar_ = espera->second.falla;
    espera->second.registros.push_back(registro);
}

// One try per waiting file: its records go in oldest first until one fails. A file that took
// them all is said to be available again, once. Failures here are not reported: the operator
// hears of a failure when a new record cannot be written (GuardaRegistroRx).
void TForm1::EscribeRegistrosEnEspera() {
    for (auto espera = enEspera_.begin(); espera != enEspera_.end();) {
        ArchivoEnEspera& a = espera->second;
        const std::string nombre = NombreArchivoDia(espera->first);
        try {
            for (; !a.registros.empty(); a.registros.pop_front(), ++a.escritos)
                AgregaLinea(nombre, a.registros.front());
        } catch (const ErrorES& e) {
            a.falla = e;
            ++espera;
            continue;
        }
        Memo1->Agrega(QStringLiteral(" Archivo ") + DeBytes(nombre) +
                      QStringLiteral(" disponible: ") + DeBytes(EnteroATexto(a.escritos)) +
                      QStringLiteral(" registros pendientes escritos"));
        espera = enEspera_.erase(espera);
    }
}

size_t TForm1::RegistrosSinEscribir() const {
    size_t n = 0;
    for (const auto& [fecha, a] : enEspera_) n += a.registros.size();
    return n;
}

// A failure of the day's file does not cut the tick short: the records are safe in the program,
// so the error is raised only when the tick's work is done, and shown like any other.
void TForm1::InformaFallaArchivo() {
    if (!fallaPorInformar_) return;
    const ErrorES falla = *fallaPorInformar_;
    fallaPorInformar_.reset();
    throw falla;
}
