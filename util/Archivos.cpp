// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/Archivos.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string MensajeError(int codigo) {
    if (codigo == ENOENT) return "File not found";
    if (codigo == EACCES || codigo == EPERM) return "File access denied";
    return "I/O error " + std::to_string(codigo);
}
} // namespace

ErrorES::ErrorES(int codigo) : std::runtime_error(MensajeError(codigo)), codigo_(codigo) {}

CanalLectura ArchivoLectura;
std::string CampoLeido;
char UltimoCaracter = 0;
bool CampoConLFSuelto = false;
bool CampoUnidoPorLF = false;
bool LecturaConNul = false;

namespace {
int falloProvocado = 0; // see ProvocaFalloLectura

bool EsArchivoRegular(const struct stat& st) { return S_ISREG(st.st_mode); }
} // namespace

void ProvocaFalloLectura(int codigo) { falloProvocado = codigo; }

bool AbreLectura(const std::string& nombre) {
    // A channel left open by an earlier read error is reused, as the runtime would.
    if (ArchivoLectura.fd >= 0) ::close(ArchivoLectura.fd);
    ArchivoLectura = CanalLectura{};
    UltimoCaracter = 0;
    CampoConLFSuelto = false;
    CampoUnidoPorLF = false;
    LecturaConNul = false;
    // Only a regular file is an input file. A folder opens but fails at the first read; opening
    // a FIFO waits for a writer, and a device may wait or change its state when opened. So the
    // name is looked at first and those are never opened; the open itself cannot wait
    // (O_NONBLOCK) and what it opened is looked at again, in case the name changed in between.
    struct stat st {};
    if (::stat(nombre.c_str(), &st) != 0 || !EsArchivoRegular(st)) return false;
    const int fd = ::open(nombre.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    if (::fstat(fd, &st) != 0 || !EsArchivoRegular(st)) {
        ::close(fd);
        return false;
    }
    // Reading a regular file never waits anyway; the channel reads in the ordinary mode.
    const int modo = ::fcntl(fd, F_GETFL);
    if (modo >= 0) ::fcntl(fd, F_SETFL, modo & ~O_NONBLOCK);
    ArchivoLectura.fd = fd;
    return true;
}

bool FinLectura() {
    CanalLectura& c = ArchivoLectura;
    if (c.fd < 0) throw ErrorES(EBADF);
    if (c.fin) return true;
    if (c.pos >= c.cuenta) {
        ssize_t n;
        if (falloProvocado != 0) {
            errno = falloProvocado;
            falloProvocado = 0;
            n = -1;
        } else {
            do {
                n = ::read(c.fd, c.buffer, sizeof c.buffer);
            } while (n < 0 && errno == EINTR);
        }
        if (n < 0) throw ErrorES(errno);
        c.pos = 0;
        c.cuenta = static_cast<int>(n);
        if (n == 0) c.fin = true;
    }
    if (!c.fin && c.buffer[c.pos] == 26) c.fin = true;
    return c.fin;
}

MarcaOrden LeeMarcaOrden() {
    CanalLectura& c = ArchivoLectura;
    if (c.pos != 0 || FinLectura()) return MarcaOrden::Ninguna;
    const auto byte = [&](int i) {
        return i < c.cuenta ? static_cast<unsigned char>(c.buffer[i]) : -1;
    };
    if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        c.pos = 3;
        return MarcaOrden::Utf8;
    }
    if ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))
        return MarcaOrden::Utf16;
    return MarcaOrden::Ninguna;
}

namespace {
// Only called after FinLectura() said false.
char LeeCaracter() {
    UltimoCaracter = ArchivoLectura.buffer[ArchivoLectura.pos++];
    if (UltimoCaracter == '\0') LecturaConNul = true;
    return UltimoCaracter;
}

// A character of a field. A field stops at a CR, so a line feed inside one never ends its
// line; unless a CR came just before it, it is a bare LF and the field runs on into the next
// line.
char LeeCaracterDeCampo() {
    const char previo = UltimoCaracter;
    const char c = LeeCaracter();
    if (c == '\n' && previo != '\r') CampoConLFSuelto = true;
    return c;
}
} // namespace

void LeeCampoNumero() {
    CampoLeido.assign(1, '0');
    CampoConLFSuelto = false;
    while (!FinLectura()) {
        const char c = LeeCaracterDeCampo();
        if ((c >= '0' && c <= '9') || c == '-' || c == '.') CampoLeido += c;
        if (c == '\r' || c == ',') return;
    }
}

int ConvierteNumero(const std::string& campo) {
    long long v = 0;
    for (char c : campo) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        if (v > MaximoNumero) return MaximoNumero;
    }
    return static_cast<int>(v);
}

int LeeNumero() {
    LeeCampoNumero();
    return ConvierteNumero(CampoLeido);
}

std::string LeeCampoTexto() {
    CampoLeido.clear();
    CampoConLFSuelto = false;
    CampoUnidoPorLF = false;
    while (!FinLectura()) {
        const char c = LeeCaracterDeCampo();
        if (c != '\n' && c != '\r' && c != '"' && c != ',') {
            CampoLeido += c;
            if (CampoConLFSuelto) CampoUnidoPorLF = true;
        }
        if (c == '\r' || c == ',') break;
    }
    return CampoLeido;
}

void SaltaLinea() {
    while (!FinLectura())
        if (LeeCaracter() == '\n') return;
}

void CierraLectura() {
    const int fd = ArchivoLectura.fd;
    ArchivoLectura = CanalLectura{};
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw ErrorES(errno);
}

namespace {
EscrituraRegistro& EscrituraActual() {
    static EscrituraRegistro escritura;
    return escritura;
}

ssize_t Escribe(int fd, const iovec* partes, int cuantas) {
    if (auto& e = EscrituraActual()) return e(fd, partes, cuantas);
    return ::writev(fd, partes, cuantas);
}

// A record the system took only in part is cut off again: the file goes back to its length
// before the record, but only while it still ends where our part ends, so data another writer
// appended meanwhile is never cut (our fragment then stays in front of it).
void QuitaFragmento(int fd, off_t inicio, size_t escrito) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size != inicio + static_cast<off_t>(escrito)) return;
    // Should the cut fail too, the error raised is still the write's.
    [[maybe_unused]] const int r = ::ftruncate(fd, inicio);
}

// The file AgregaLinea appends to; open only inside a batch.
struct CanalAgregado {
    int fd = -1;
    std::string nombre;
    int lotes = 0; // batches open
};
CanalAgregado ArchivoAgregado;

// Why something other than a regular file at the day's name cannot take records, in the
// system's own terms: a folder is EISDIR, a symbolic link ELOOP, and a FIFO, socket or device
// ENXIO (what opening one for writing without waiting answers when nobody reads it).
int CodigoNoRegular(mode_t modo) {
    if (S_ISDIR(modo)) return EISDIR;
    if (S_ISLNK(modo)) return ELOOP;
    return ENXIO;
}

// Opens the day's file for appending, creating it when nothing stands at its name. Only a
// regular file of that name is ever written: a symbolic link at the name is not followed
// (dangling or not: whoever may write the working folder must not choose what this program
// appends to or creates), and a FIFO, socket or device is not opened at all, since opening one
// may wait for good or wake a device. The name is looked at first; the open itself neither
// waits nor follows a link, and what it opened is looked at again in case the name changed in
// between.
//
// While it is open the file is held under a shared lock (flock), the one the retention pass
// takes exclusively to remove a day's file it compressed: a file removed before the lock was
// had (st_nlink 0) is not written, its name is opened again. The pass holds its lock only to
// look at the file and remove it; should anything else hold it longer, the append fails
// (EWOULDBLOCK) and its records wait like those of any file that failed.
int AbreAgregado(const std::string& nombre) {
    for (int intento = 0;; ++intento) {
        struct stat st {};
        if (::lstat(nombre.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            throw ErrorES(CodigoNoRegular(st.st_mode));
        const int fd = ::open(
            nombre.c_str(),
            O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
        if (fd < 0) throw ErrorES(errno);
        int bloqueo = ::flock(fd, LOCK_SH | LOCK_NB);
        for (int espera = 0; bloqueo != 0 && errno == EWOULDBLOCK && espera < 100; ++espera) {
            ::usleep(1000);
            bloqueo = ::flock(fd, LOCK_SH | LOCK_NB);
        }
        const int codigo = bloqueo != 0            ? errno
                           : ::fstat(fd, &st) != 0 ? errno
                           : !S_ISREG(st.st_mode)  ? CodigoNoRegular(st.st_mode)
                           : st.st_nlink == 0      ? ENOENT
                           // Writing a regular file never waits anyway: the ordinary mode again.
                           : ::fcntl(fd, F_SETFL, O_APPEND) != 0 ? errno
                                                                 : 0;
        if (codigo == 0) return fd;
        ::close(fd);
        if (codigo != ENOENT || intento >= 3) throw ErrorES(codigo);
    }
}

void CierraAgregado(bool informar) {
    const int fd = ArchivoAgregado.fd;
    if (fd < 0) return;
    ArchivoAgregado.fd = -1;
    if (::close(fd) != 0 && errno != EINTR && informar) throw ErrorES(errno);
}
} // namespace

void FijaEscrituraRegistro(EscrituraRegistro escritura) {
    EscrituraActual() = std::move(escritura);
}

void AgregaLinea(const std::string& nombre, const std::string& linea) {
    std::string registro;
    registro.reserve(linea.size() + 2);
    registro.append(linea).append("\r\n");
    std::optional<ErrorES> falla;
    AgregaRegistros(nombre, registro, {registro.size()}, falla);
    if (falla) throw *falla;
}

size_t AgregaRegistros(const std::string& nombre, std::string_view bytes,
                       const std::vector<size_t>& finales, std::optional<ErrorES>& falla) {
    if (finales.empty()) return 0;
    CanalAgregado& a = ArchivoAgregado;
    try {
        if (a.fd >= 0 && a.nombre != nombre) CierraAgregado(true);
        if (a.fd < 0) {
            a.fd = AbreAgregado(nombre);
            a.nombre = nombre;
        }
    } catch (const ErrorES& e) {
        falla = e;
        return 0;
    }
    const int fd = a.fd;
    size_t escrito = 0;
    off_t inicio = -1; // where the first record starts, asked only after a partial write
    while (escrito < bytes.size()) {
        const iovec resto{const_cast<char*>(bytes.data()) + escrito, bytes.size() - escrito};
        const ssize_t n = Escribe(fd, &resto, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            falla = ErrorES(n < 0 ? errno : ENOSPC);
            // Back to the end of the last whole record; the records after it wait.
            const size_t enteros =
                size_t(std::upper_bound(finales.begin(), finales.end(), escrito) - finales.begin());
            const size_t corte = enteros > 0 ? finales[enteros - 1] : 0;
            if (inicio >= 0 && escrito > corte)
                QuitaFragmento(fd, inicio + off_t(corte), escrito - corte);
            CierraAgregado(false);
            return enteros;
        }
        escrito += static_cast<size_t>(n);
        if (inicio < 0 && escrito < bytes.size())
            inicio = ::lseek(fd, 0, SEEK_CUR) - off_t(escrito);
    }
    try {
        if (a.lotes == 0) CierraAgregado(true);
    } catch (const ErrorES& e) {
        falla = e; // the records are in the file; the failure is told all the same
    }
    return finales.size();
}

LoteAgregados::LoteAgregados() { ++ArchivoAgregado.lotes; }

LoteAgregados::~LoteAgregados() {
    if (!abierto_) return;
    abierto_ = false;
    if (--ArchivoAgregado.lotes == 0) CierraAgregado(false);
}

void LoteAgregados::Termina() {
    if (!abierto_) return;
    abierto_ = false;
    if (--ArchivoAgregado.lotes == 0) CierraAgregado(true);
}
