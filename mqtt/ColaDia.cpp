/*
 * Reads the records of day files in order, one small step per call, from a given day and byte
 * offset. Lee opens the day's file on demand, plain or compressed, makes at most one read and cuts
 * the next record, or a piece of a long one, out of buffer_. The text handed out is a view into
 * buffer_, so it must be used before the next Lee or Situa. The caller moves to the next day with
 * PasaAlSiguiente.
 */
#include "mqtt/ColaDia.h"

#include "util/NombreDia.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A regular file at `ruta`, opened for reading without following a link and without waiting;
// -1 when there is none.
int AbreRegular(const std::string& ruta) {
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

void ColaDia::Situa(PuntoCola p) {
    Cierra();
    fecha_ = p.fecha;
    inicio_ = leidos_ = p.pos;
    buffer_.clear();
    entregados_ = 0;
}

// Keeps leidos_ and buffer_, so the next Abre resumes where reading stopped, even if the file is
// by then the .gz.
void ColaDia::Cierra() {
    if (gz_) gzclose(gz_);
    if (fd_ >= 0) ::close(fd_);
    gz_ = nullptr;
    fd_ = -1;
    saltar_ = 0;
}

bool ColaDia::Abre() {
    if (fd_ >= 0 || gz_) return true;
    const std::string ruta = carpeta_ + '/' + NombreArchivoDia(fecha_);
    fd_ = AbreRegular(ruta);
    if (fd_ >= 0) return true;
    const int comprimido = AbreRegular(ruta + ".gz");
    if (comprimido < 0) return false;
    gz_ = gzdopen(comprimido, "rb");
    // Once gzdopen succeeds the descriptor belongs to gz_ and gzclose closes it; only on failure
    // is it closed here.
    if (!gz_) {
        ::close(comprimido);
        return false;
    }
    saltar_ = leidos_; // a compressed file is read from its start
    return true;
}

long long ColaDia::LeeArchivo(char* destino, size_t n) {
    if (gz_) return gzread(gz_, destino, static_cast<unsigned>(n));
    ssize_t r;
    do r = ::pread(fd_, destino, n, leidos_);
    while (r < 0 && errno == EINTR);
    return r;
}

ColaDia::Lectura ColaDia::Lee(Trozo& t) {
    if (!Abre()) return Lectura::Nada;
    if (saltar_ > 0) {
        char descarte[TamanoLectura];
        const long long n = LeeArchivo(descarte, std::min<long long>(saltar_, sizeof descarte));
        if (n <= 0) return Lectura::Nada;
        saltar_ -= n;
        return Lectura::Sigue;
    }
    for (bool leido = false;; leido = true) {
        const std::string_view resto = std::string_view(buffer_).substr(entregados_);
        const size_t lf = resto.find('\n');
        // File offset of the first byte in buffer_: with leidos_ at 300 and 100 bytes held it is
        // 200, and a record ending after 40 of them has final 240.
        const long long base = leidos_ - static_cast<long long>(buffer_.size());
        if (lf != std::string_view::npos) {
            std::string_view linea = resto.substr(0, lf);
            if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
            entregados_ += lf + 1;
            t = {fecha_, inicio_, linea, true, base + static_cast<long long>(entregados_)};
            inicio_ = t.final;
            return Lectura::Trozo;
        }
        // A record longer than a read goes out in pieces; its last byte is kept back, as it
        // may be the CR of its CR LF.
        if (resto.size() > TamanoLectura / 2) {
            // inicio_ stays put, so every piece of a record carries the same start.
            t = {fecha_, inicio_, resto.substr(0, resto.size() - 1), false, 0};
            entregados_ += resto.size() - 1;
            return Lectura::Trozo;
        }
        if (leido) return Lectura::Sigue;
        buffer_.erase(0, entregados_);
        entregados_ = 0;
        const size_t antes = buffer_.size();
        buffer_.resize(antes + TamanoLectura);
        const long long n = LeeArchivo(buffer_.data() + antes, TamanoLectura);
        buffer_.resize(antes + static_cast<size_t>(std::max(0LL, n)));
        // An unfinished line stays in buffer_, and a later call goes on from leidos_ with whatever
        // the file has gained.
        if (n <= 0) return Lectura::Nada;
        leidos_ += n;
    }
}

bool ColaDia::PasaAlSiguiente() {
    DIR* d = ::opendir(carpeta_.c_str());
    if (!d) return false;
    int siguiente = 0;
    while (const dirent* e = ::readdir(d)) {
        const int f = FechaArchivoDia(e->d_name);
        // The nearest later day wins: after 20261215, with 20261220 and 20261218 present, it is
        // 20261218.
        if (f > fecha_ && (siguiente == 0 || f < siguiente)) siguiente = f;
    }
    ::closedir(d);
    if (siguiente == 0) return false;
    Situa({siguiente, 0});
    return true;
}
