#include "util/Archivos.h"

#include <cerrno>
#include <fcntl.h>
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

bool AbreLectura(const std::string& nombre) {
    // A channel left open by an earlier read error is reused, as the runtime would.
    if (ArchivoLectura.fd >= 0) ::close(ArchivoLectura.fd);
    ArchivoLectura = CanalLectura{};
    ArchivoLectura.fd = ::open(nombre.c_str(), O_RDONLY | O_CLOEXEC);
    return ArchivoLectura.fd >= 0;
}

bool FinLectura() {
    CanalLectura& c = ArchivoLectura;
    if (c.fd < 0) throw ErrorES(EBADF);
    if (c.fin) return true;
    if (c.pos >= c.cuenta) {
        ssize_t n;
        do {
            n = ::read(c.fd, c.buffer, sizeof c.buffer);
        } while (n < 0 && errno == EINTR);
        if (n < 0) throw ErrorES(errno);
        c.pos = 0;
        c.cuenta = static_cast<int>(n);
        if (n == 0) c.fin = true;
    }
    if (!c.fin && c.buffer[c.pos] == 26) c.fin = true;
    return c.fin;
}

namespace {
// Only called after FinLectura() said false.
char LeeCaracter() {
    UltimoCaracter = ArchivoLectura.buffer[ArchivoLectura.pos++];
    return UltimoCaracter;
}
} // namespace

void LeeCampoNumero() {
    CampoLeido.assign(1, '0');
    while (!FinLectura()) {
        const char c = LeeCaracter();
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
    while (!FinLectura()) {
        const char c = LeeCaracter();
        if (c != '\n' && c != '\r' && c != '"' && c != ',') CampoLeido += c;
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

void AgregaLinea(const std::string& nombre, const std::string& linea) {
    const int fd = ::open(nombre.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw ErrorES(errno);
    std::string registro = linea;
    registro += "\r\n";
    const char* p = registro.data();
    size_t falta = registro.size();
    while (falta > 0) {
        const ssize_t n = ::write(fd, p, falta);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int codigo = n < 0 ? errno : ENOSPC;
            ::close(fd);
            throw ErrorES(codigo);
        }
        p += n;
        falta -= static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && errno != EINTR) throw ErrorES(errno);
}
