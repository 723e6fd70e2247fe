// SPDX-License-Identifier: GPL-3.0-or-later
#include "rx/ArchivoDia.h"

#include "dias/MomentosDia.h"
#include "dias/NombreDia.h"
#include "util/Formato.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
constexpr size_t RegistroGuardado = 64 * 1024; // longest record whose storage is kept
} // namespace

// Left without Termina, the phase still lowers the count and writes out what was gathered, but
// does not call its own lote_.Termina().
ArchivoDia::Fase::~Fase() {
    if (terminada_) return;
    --archivo_.fases_;
    archivo_.Vuelca();
}

void ArchivoDia::Fase::Termina() {
    // A second call does nothing, and the destructor then returns at once, so fases_ falls exactly
    // once per phase.
    if (std::exchange(terminada_, true)) return;
    --archivo_.fases_;
    archivo_.Vuelca();
    try {
        lote_.Termina();
    } catch (const ErrorES& e) {
        // Replaces any failure the Vuelca just above left in falla_.
        archivo_.falla_ = e;
    }
}

// The time's text is rebuilt only when `hora` changes. The result is the shared registro_, which
// Guarda stores: call this first, and use the reference before Guarda, which may empty it, or the
// next call.
const std::string& ArchivoDia::ArmaRegistro(int hora, std::string_view linea) {
    if (hora != marca_.hora) marca_ = {hora, MarcaHora(hora)};
    registro_.assign(marca_.texto).append(1, ' ').append(linea);
    return registro_;
}

ArchivoDia::~ArchivoDia() {
    if (momentosDia_.fd >= 0) ::close(momentosDia_.fd);
}

void ArchivoDia::Guarda(int fecha, long long ms, int desfase) {
    const auto espera = enEspera_.find(fecha);
    // While a day has records waiting, new ones join the queue behind them; written directly, they
    // would land in the file ahead of older ones.
    if (espera != enEspera_.end()) {
        falla_ = espera->second.falla;
        espera->second.registros.push_back(registro_);
    } else {
        if (fecha != archivo_.fecha) {
            Vuelca(); // the day changed: the earlier day's records go to their own file
            archivo_ = {fecha, NombreArchivoDia(fecha)};
        }
        lote_.append(registro_).append("\r\n");
        // Each entry is the offset just past a record's line ending, and momentos_ gets one entry
        // per record, so index i means the same record in both.
        finales_.push_back(lote_.size());
        momentos_.push_back({ms, desfase});
        if (fases_ == 0 || lote_.size() >= RegistrosPorEscritura) Vuelca();
    }
    if (registro_.capacity() > RegistroGuardado) registro_ = std::string(); // a rare long line
}

void ArchivoDia::Vuelca() {
    if (finales_.empty()) return;
    // Must precede the append: positions are counted from the day's file's size before this batch
    // goes in.
    EscribeMomentos();
    std::optional<ErrorES> falla;
    const size_t escritos = AgregaRegistros(archivo_.nombre, lote_, finales_, falla);
    escritos_ += escritos;
    // The known size advances only when the whole batch went in, say 1000 + 25 = 1025; otherwise
    // -1 makes EscribeMomentos ask the system again.
    if (momentosDia_.fecha == archivo_.fecha)
        momentosDia_.tamanoDia = escritos == finales_.size() && momentosDia_.tamanoDia >= 0
                                     ? momentosDia_.tamanoDia + (long long)lote_.size()
                                     : -1;
    if (escritos < finales_.size()) {
        EnEspera& espera =
            enEspera_.try_emplace(archivo_.fecha, EnEspera{{}, 0, *falla}).first->second;
        espera.falla = *falla;
        // With ends {10, 25}, record 1 starts at 10 and is 25 - 10 - 2 = 13 bytes long: the line
        // ending is left off because EscribeEnEspera adds it again.
        for (size_t i = escritos; i < finales_.size(); ++i) {
            const size_t desde = i > 0 ? finales_[i - 1] : 0;
            espera.registros.emplace_back(lote_, desde, finales_[i] - desde - 2);
        }
    }
    if (falla) falla_ = falla;
    lote_.clear();
    finales_.clear();
    momentos_.clear();
    if (lote_.capacity() > 4 * RegistrosPorEscritura) lote_ = std::string(); // a rare long line
}

void ArchivoDia::EscribeMomentos() {
    // A negative ms marks a record without a moment; a batch of only those creates no moments
    // file.
    if (std::none_of(momentos_.begin(), momentos_.end(),
                     [](const MomentoLinea& r) { return r.ms >= 0; }))
        return;
    auto& m = momentosDia_;
    if (m.fecha != archivo_.fecha) {
        if (m.fd >= 0) ::close(m.fd);
        m = {archivo_.fecha, -1, -1};
        // Only a regular file, never through a link, never waiting on a FIFO.
        m.fd = ::open(NombreArchivoDia(archivo_.fecha, PrefijoMomentos).c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        struct stat st {};
        if (m.fd >= 0 && (::fstat(m.fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(m.fd);
            // fd stays -1 while the date is the same, so the open is not tried again and that
            // day's moments are skipped; its records are still written.
            m.fd = -1;
        }
    }
    if (m.fd < 0) return;
    // Where the phase's first record will start: the day's file's size, asked after a failure
    // or when the day's file is new to this run, else known from our own writes.
    if (m.tamanoDia < 0) {
        struct stat st {};
        if (::lstat(archivo_.nombre.c_str(), &st) == 0)
            m.tamanoDia = S_ISREG(st.st_mode) ? (long long)st.st_size : -1;
        else if (errno == ENOENT)
            m.tamanoDia = 0;
        if (m.tamanoDia < 0) return;
    }
    textoMomentos_.clear();
    for (size_t i = 0; i < finales_.size(); ++i) {
        const MomentoLinea& r = momentos_[i];
        if (r.ms < 0) continue;
        // With a size of 1000 and ends {10, 25}, the records start at 1000 and 1010. Skipped
        // records still count, since the ends cover the whole batch.
        const long long pos = m.tamanoDia + (i > 0 ? (long long)finales_[i - 1] : 0);
        MomentosDia::AgregaLinea(textoMomentos_, pos, r.ms, r.desfase);
    }
    size_t hecho = 0;
    while (hecho < textoMomentos_.size()) {
        const ssize_t n =
            ::write(m.fd, textoMomentos_.data() + hecho, textoMomentos_.size() - hecho);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        hecho += size_t(n);
    }
    if (hecho < textoMomentos_.size() && hecho > 0) {
        // A line cut short: it is ended, so the next one reads on its own.
        const ssize_t n = ::write(m.fd, "\n", 1);
        (void)n;
    }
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
        // These bytes did not pass through Vuelca, so the size it keeps no longer holds.
        if (espera->first == momentosDia_.fecha) momentosDia_.tamanoDia = -1;
        // Records leave from the front, in the order they were written, so a retry neither repeats
        // nor reorders them.
        a.registros.erase(a.registros.begin(), a.registros.begin() + std::ptrdiff_t(escritos));
        a.escritos += static_cast<long long>(escritos);
        escritos_ += escritos;
        if (!a.registros.empty()) {
            if (falla) a.falla = *falla;
            ++espera;
            continue;
        }
        // The count adds up all tries: 3 records, then the last 2, are told as 5.
        avisos << QStringLiteral(" Archivo %1 disponible: %2 registros pendientes escritos")
                      .arg(QString::fromLatin1(nombre), QString::number(a.escritos));
        espera = enEspera_.erase(espera);
    }
    return avisos;
}

// Taking the failure clears it, so each is handed over once; a later one overwrites one not yet
// taken.
std::optional<ErrorES> ArchivoDia::TomaFalla() { return std::exchange(falla_, std::nullopt); }

// Counts only the queued records, not those still gathered in lote_.
size_t ArchivoDia::RegistrosSinEscribir() const {
    size_t n = 0;
    for (const auto& [fecha, a] : enEspera_) n += a.registros.size();
    return n;
}
