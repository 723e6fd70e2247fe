// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/Configuracion.h"

#include "util/TextoError.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Locates a settings file, splits its "clave=valor" lines into pairs and words the log notes about
// what went wrong. A caller gets a path from BuscaConfiguracion and hands it to LeeClaveValor,
// which reports failure through the result's error code rather than by throwing. That code can
// then go to TextoArchivoIlegible, which turns it into Spanish through TextoError. Nothing is
// cached between calls: the environment and the disk are consulted each time.
std::string CarpetaPersonal() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// lstat looks at the name itself, so a link whose target is gone still counts as present: the
// user's broken link is chosen and its error surfaces on reading, instead of the system's file
// silently taking over.
bool Existe(const std::string& ruta) {
    struct stat st {};
    return ::lstat(ruta.c_str(), &st) == 0;
}

std::string_view Recorta(std::string_view s) {
    const auto blanco = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && blanco(s.front())) s.remove_prefix(1);
    while (!s.empty() && blanco(s.back())) s.remove_suffix(1);
    return s;
}
} // namespace

int EsperaDelEntorno(const char* variable, int porDefecto) {
    const char* texto = std::getenv(variable);
    if (!texto || !*texto) return porDefecto;
    const std::string_view v(texto);
    int ms = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), ms);
    // The second test demands that the whole text was consumed: "1500ms" stops at the 'm' and
    // gives porDefecto, as do " 5" and "+5". A number too big for an int sets r.ec.
    if (r.ec != std::errc() || r.ptr != v.data() + v.size() || ms < 1 || ms > 86400000)
        return porDefecto;
    return ms;
}

std::string ConfiguracionUsuario(std::string_view nombre) {
    // An XDG_CONFIG_HOME that is not an absolute path is to be ignored.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base = xdg && xdg[0] == '/' ? std::string(xdg) : CarpetaPersonal() + "/.config";
    return base + "/serialkivo/" + std::string(nombre);
}

std::string ConfiguracionSistema(std::string_view nombre) {
    return "/etc/serialkivo/" + std::string(nombre);
}

std::string BuscaConfiguracion(std::string_view nombre, std::string_view dada) {
    if (!dada.empty()) return std::string(dada);
    for (std::string ruta : {ConfiguracionUsuario(nombre), ConfiguracionSistema(nombre)})
        if (Existe(ruta)) return ruta;
    return {};
}

ArchivoClaveValor LeeClaveValor(const std::string& ruta) {
    ArchivoClaveValor r;
    // Only a regular file is read, and opening never waits: a FIFO at the name would hold the
    // start of the program.
    struct stat st {};
    // stat follows links, so a link to a regular file is read like the file itself.
    if (::stat(ruta.c_str(), &st) != 0) {
        r.error = errno;
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.error = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        return r;
    }
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // The name may have come to mean something else since the stat above, so the type is checked
    // again on the descriptor, which can no longer change its file.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        r.error = fd < 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        if (fd >= 0) ::close(fd);
        return r;
    }
    if (st.st_size > TamanoMaximoClaveValor) {
        ::close(fd);
        r.error = EFBIG;
        return r;
    }
    std::string texto;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is kept before close, which could overwrite it.
            r.error = errno;
            ::close(fd);
            return r;
        }
        if (n == 0) break;
        texto.append(buffer, static_cast<size_t>(n));
        if (texto.size() > static_cast<size_t>(TamanoMaximoClaveValor)) { // grown meanwhile
            ::close(fd);
            r.error = EFBIG;
            return r;
        }
    }
    ::close(fd);

    std::string_view resto(texto);
    for (int linea = 1; !resto.empty(); ++linea) {
        const size_t fin = resto.find('\n');
        const std::string_view bruta = resto.substr(0, fin);
        resto.remove_prefix(fin == std::string_view::npos ? resto.size() : fin + 1);
        const std::string_view l = Recorta(bruta);
        if (l.empty() || l.front() == '#') continue;
        const size_t igual = l.find('=');
        // Without '=' the key is cut to length 0, so substr never works from npos.
        const std::string_view clave =
            Recorta(l.substr(0, igual == std::string_view::npos ? 0 : igual));
        if (igual == std::string_view::npos || clave.empty()) {
            r.sinIgual.push_back(linea);
            continue;
        }
        // Only the first '=' separates: "a = b=c" gives the key "a" and the value "b=c", and "a="
        // an empty value. The pieces are copied because they are views into texto, which ends with
        // this call.
        r.pares.push_back({linea, std::string(clave), std::string(Recorta(l.substr(igual + 1)))});
    }
    return r;
}

std::string NotaArchivo(std::string_view nombre, int linea, std::string_view texto) {
    std::string nota = " Archivo " + std::string(nombre);
    if (linea > 0) nota += ", línea " + std::to_string(linea);
    return nota + ": " + std::string(texto);
}

std::string TextoArchivoGrande(std::string_view nombre) {
    return NotaArchivo(
        nombre, 0, "más de " + std::to_string(TamanoMaximoClaveValor / 1024) + " KB, no se lee");
}

std::string TextoArchivoIlegible(std::string_view nombre, int codigo) {
    return NotaArchivo(nombre, 0, "no se puede leer (" + TextoError(codigo) + ")");
}

std::string CuentaAvisos::Resto() const {
    // With AvisosMaximos at 10, twelve counted problems leave 2 for this line; ten or fewer leave
    // it empty.
    if (Omitidos() == 0) return {};
    return " … y " + std::to_string(Omitidos()) + " líneas más con errores";
}
