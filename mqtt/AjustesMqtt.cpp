// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/AjustesMqtt.h"

#include "util/Configuracion.h"
#include "util/TextoError.h"

#include <QSysInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Turns the broker settings of one run, taken from an address and a key=value file, into checked
// values, and words each problem as text for the log or the caller. LeeUrlMqtt is the common
// parser of server addresses: LeeAjustesMqtt uses it for the url argument and for servidor=,
// LeeDireccionSuscripcion for what precedes the topic filter. LeeAjustesMqtt keeps only the paths
// of the secrets; LeeSecretosMqtt, given its result, opens or checks the files they name. Nothing
// is kept here between calls. The constant below sizes the buffer for the single read of the
// password.
constexpr size_t LargoMaximoClave = 4096;

QString Texto(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// At most five digits are let through, so the std::stoi in LeeUrlMqtt can neither throw nor
// overflow; the range of the port is checked there, as 99999 passes here.
bool EsNumero(std::string_view s) {
    if (s.empty() || s.size() > 5) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A host name or an IPv4 address: letters, digits, '-', '.', '_'.
bool EsHost(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_'))
            return false;
    return true;
}

// Checks the alphabet and the length only, not the grouping. Two characters is the shortest
// address, "::", and the dot admits an embedded IPv4 tail such as ::ffff:10.0.0.1.
bool EsIpv6(std::string_view s) {
    if (s.size() < 2) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
              c == ':' || c == '.'))
            return false;
    return true;
}

std::string EnCarpetaDe(const std::string& archivo, const std::string& ruta) {
    // An empty path must stay empty: the checks in LeeAjustesMqtt and LeeSecretosMqtt read empty
    // as "not given", and joining it to the folder would make it look set.
    if (ruta.empty() || ruta.front() == '/') return ruta;
    const size_t barra = archivo.rfind('/');
    // The slash is kept in the cut: "/etc/x/mqtt.conf" with "ca.crt" gives "/etc/x/ca.crt". A file
    // name without a slash has no folder to add, so the path stays relative to the working
    // directory.
    return barra == std::string::npos ? ruta : archivo.substr(0, barra + 1) + ruta;
}
} // namespace

QString ServidorMqtt::Direccion() const {
    // Only an IPv6 host can hold a colon, because EsHost refuses it; the brackets that LeeUrlMqtt
    // took off go back on, so the port's colon stays distinguishable.
    const QString h = host.find(':') != std::string::npos ? '[' + Texto(host) + ']' : Texto(host);
    return QStringLiteral("%1:%2").arg(h).arg(puerto);
}

QString ServidorMqtt::Url() const {
    return (tls ? QStringLiteral("mqtts://") : QStringLiteral("mqtt://")) + Direccion();
}

// Consumes `resto` from the left: scheme, host, then port. The host must be split off before the
// port is looked for, since an IPv6 address has colons of its own.
std::optional<ServidorMqtt> LeeUrlMqtt(std::string_view url, QString& error) {
    ServidorMqtt s;
    std::string_view resto = url;
    if (resto.substr(0, 8) == "mqtts://") {
        s.tls = true;
        resto.remove_prefix(8);
    } else if (resto.substr(0, 7) == "mqtt://") {
        resto.remove_prefix(7);
    } else {
        error = QStringLiteral("se espera mqtt://HOST[:PUERTO] o mqtts://HOST[:PUERTO]");
        return std::nullopt;
    }
    // Just one final slash is dropped; any other slash stays in the host or the port and makes
    // their checks fail.
    if (!resto.empty() && resto.back() == '/') resto.remove_suffix(1);
    // A password never travels on a command line, where every user of the machine can read it.
    if (resto.find('@') != std::string_view::npos) {
        error = QStringLiteral("la dirección no lleva usuario ni clave; van en mqtt.conf "
                               "(usuario= y clave_archivo=)");
        return std::nullopt;
    }
    std::string_view puerto;
    if (!resto.empty() && resto.front() == '[') {
        // For "[fd00::1]:1883" the bracket closes at 8, the host is the 7 characters from 1, and
        // ":1883" remains. "[]" gives an empty host, which EsIpv6 refuses.
        const size_t cierre = resto.find(']');
        if (cierre == std::string_view::npos || !EsIpv6(resto.substr(1, cierre - 1))) {
            error = QStringLiteral("dirección IPv6 no válida");
            return std::nullopt;
        }
        s.host = resto.substr(1, cierre - 1);
        resto.remove_prefix(cierre + 1);
        if (!resto.empty() && resto.front() != ':') {
            error = QStringLiteral("se espera mqtt://HOST[:PUERTO] o mqtts://HOST[:PUERTO]");
            return std::nullopt;
        }
        if (!resto.empty()) puerto = resto.substr(1);
    } else {
        // With no colon `dos` is npos, and substr(0, npos) takes the whole rest as the host.
        const size_t dos = resto.find(':');
        s.host = resto.substr(0, dos);
        if (dos != std::string_view::npos) puerto = resto.substr(dos + 1);
        if (!EsHost(s.host)) {
            error = QStringLiteral("se espera mqtt://HOST[:PUERTO] o mqtts://HOST[:PUERTO]");
            return std::nullopt;
        }
    }
    s.puerto = s.tls ? 8883 : 1883;
    if (!puerto.empty() || resto.find(':') != std::string_view::npos) {
        // Zero stands for text that is not a number, so it falls into the same out-of-range
        // refusal as a written 0.
        const int n = EsNumero(puerto) ? std::stoi(std::string(puerto)) : 0;
        if (n < 1 || n > 65535) {
            error = QStringLiteral("puerto no válido (de 1 a 65535)");
            return std::nullopt;
        }
        s.puerto = n;
    }
    return s;
}

LecturaAjustesMqtt LeeAjustesMqtt(std::string_view dada, std::string_view url,
                                  const QString& consecuencia) {
    LecturaAjustesMqtt r;
    const std::string archivo = BuscaConfiguracion("mqtt.conf", dada);
    AjustesMqtt a;
    bool conServidor = false;
    bool valido = true;
    // A refusal does not stop the reading by itself: it marks the settings as unusable and the
    // later checks still run, so one start can report several problems. Those that leave nothing
    // to go on with return right after it.
    const auto rechaza = [&r, &valido, &consecuencia](const QString& linea) {
        r.avisos << linea + consecuencia;
        valido = false;
    };
    if (!url.empty()) {
        QString error;
        const auto s = LeeUrlMqtt(url, error);
        if (!s) { // --mqtt was checked with the options; this is for other callers
            rechaza(QStringLiteral(" --mqtt: ") + error);
            return r;
        }
        a.servidor = *s;
        conServidor = true;
    }
    // Neither source given: the result has no settings and no lines, which is how a caller tells
    // "not configured" from "refused".
    if (archivo.empty() && url.empty()) return r;

    if (!archivo.empty()) {
        const ArchivoClaveValor leido = LeeClaveValor(archivo);
        if (leido.error == EFBIG) {
            rechaza(QString::fromStdString(TextoArchivoGrande(archivo)));
            return r;
        }
        if (leido.error != 0) {
            rechaza(QString::fromStdString(TextoArchivoIlegible(archivo, leido.error)));
            return r;
        }
        // " Archivo NAME, línea N: ", or " Archivo NAME: " for the whole file (0).
        const auto linea = [&archivo](int n) {
            return QString::fromStdString(NotaArchivo(archivo, n, {}));
        };
        // The problems of the lines: the first ones in full, then how many more.
        CuentaAvisos cuenta;
        const auto avisa = [&](const QString& texto) {
            if (cuenta.Cuenta()) r.avisos << texto;
        };
        // `valido` is cleared before the count is consulted, so a refused line spoils the settings
        // even when its message is among those left out of the log.
        const auto rechazaLinea = [&](const QString& texto) {
            valido = false;
            if (cuenta.Cuenta()) r.avisos << texto + consecuencia;
        };
        for (int n : leido.sinIgual)
            avisa(linea(n) + QStringLiteral("se espera clave=valor; se ignora"));
        std::map<std::string, int> vistas;
        for (const ParClaveValor& p : leido.pares) {
            // Stays null for servidor=, which is parsed and not copied, and for names that are not
            // known; the tests below tell those two apart.
            std::string* destino = nullptr;
            if (p.clave == "prefijo") destino = &a.prefijo;
            if (p.clave == "usuario") destino = &a.usuario;
            if (p.clave == "clave_archivo") destino = &a.claveArchivo;
            if (p.clave == "ca") destino = &a.ca;
            if (p.clave == "certificado") destino = &a.certificado;
            if (p.clave == "clave_privada") destino = &a.clavePrivada;
            // Has to come before the unknown-name test, which would merely ignore the line. Here
            // the whole configuration is refused.
            if (p.clave == "clave" || p.clave == "password" || p.clave == "contraseña") {
                // Said without its value: the password must not reach the log either.
                rechazaLinea(linea(p.linea) +
                             QStringLiteral("la clave no va en este archivo, va en "
                                            "su propio archivo (clave_archivo=)"));
                continue;
            }
            if (!destino && p.clave != "servidor") {
                avisa(linea(p.linea) +
                      QStringLiteral("clave desconocida %1; se ignora").arg(Texto(p.clave)));
                continue;
            }
            if (const auto v = vistas.find(p.clave); v != vistas.end()) {
                avisa(linea(p.linea) + QStringLiteral("%1 repetida (vale la de la línea %2); se "
                                                      "ignora")
                                           .arg(Texto(p.clave))
                                           .arg(v->second));
                continue;
            }
            vistas[p.clave] = p.linea;
            if (p.clave == "servidor") {
                QString error;
                // The value is parsed even when the url argument already gave the server, so a
                // malformed servidor= refuses the settings all the same; a good one is checked and
                // then left unused.
                const auto s = LeeUrlMqtt(p.valor, error);
                if (!s)
                    rechazaLinea(linea(p.linea) + QStringLiteral("servidor no válido, ") + error);
                else if (url.empty())
                    a.servidor = *s;
                conServidor = conServidor || s.has_value();
                continue;
            }
            *destino = p.valor;
            // The prefix and the user are plain text. The other four are paths, resolved here once
            // so that later users need not know where the file was.
            if (destino != &a.prefijo && destino != &a.usuario)
                *destino = EnCarpetaDe(archivo, p.valor);
        }
        if (cuenta.Omitidos() > 0) r.avisos << QString::fromStdString(cuenta.Resto());
        // Skipped after an earlier refusal: a servidor= that was present but malformed would
        // otherwise be reported as missing too.
        if (!conServidor && valido) rechaza(linea(0) + QStringLiteral("falta servidor="));
        while (a.prefijo.size() > 1 && a.prefijo.back() == '/') a.prefijo.pop_back();
        // Final slashes are already off, so "planta/" arrives as "planta". The trimming stops at
        // one character, which is why "///" arrives as "/" and needs its own test. '+' and '#' are
        // wildcards in MQTT and may not stand in a topic that is published to.
        if (a.prefijo.empty() || a.prefijo.find_first_of("+#") != std::string::npos ||
            a.prefijo == "/")
            rechaza(linea(0) + QStringLiteral("prefijo no válido (sin + ni #, no vacío)"));
        if (!a.claveArchivo.empty() && a.usuario.empty())
            rechaza(linea(0) + QStringLiteral("clave_archivo= va con usuario="));
        // Comparing the two empty() results is an exclusive or: true when exactly one of the pair
        // was given.
        if (a.certificado.empty() != a.clavePrivada.empty())
            rechaza(linea(0) + QStringLiteral("certificado= y clave_privada= van juntos"));
        // Only a notice: the settings stay valid, and LeeSecretosMqtt likewise skips the key's
        // file without TLS.
        if (!a.servidor.tls && (!a.ca.empty() || !a.certificado.empty()))
            r.avisos << linea(0) + QStringLiteral("ca=, certificado= y clave_privada= solo "
                                                  "valen con mqtts://; se ignoran");
    }
    // The single place where settings are handed over, so any refusal above leaves the optional
    // empty while its lines remain in `avisos`.
    if (valido) r.ajustes = a;
    return r;
}

namespace {
// What keeps a secret's file from being used, from its status; empty when nothing does.
QString RevisaSecreto(const QString& nombre, const QString& que, const struct stat& st) {
    if (!S_ISREG(st.st_mode))
        return QStringLiteral(" Archivo %1 (%2): %3")
            .arg(nombre, que,
                 QString::fromStdString(TextoError(S_ISDIR(st.st_mode) ? EISDIR : ENXIO)));
    // Mode 0640 is refused and 0600 passes. The mask 07777 drops the file type bits, so the
    // message shows just the permissions, as four octal digits.
    if (st.st_mode & (S_IRGRP | S_IROTH))
        return QStringLiteral(" Archivo %1 (%2): lo pueden leer otros usuarios (permisos %3), "
                              "haga chmod 600 %1")
            .arg(nombre, que)
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

QString FallaSecreto(const QString& nombre, const QString& que, int codigo) {
    return QString::fromStdString(
        TextoArchivoIlegible(QStringLiteral("%1 (%2)").arg(nombre, que).toStdString(), codigo));
}
} // namespace

QString CompruebaSecreto(const std::string& ruta, const QString& que) {
    const QString nombre = QString::fromLocal8Bit(ruta.c_str());
    struct stat st {};
    // Works by name, without opening the file: the contents of a private key are not read here.
    // errno is passed on at once, before another call can change it.
    if (::stat(ruta.c_str(), &st) != 0) return FallaSecreto(nombre, que, errno);
    return RevisaSecreto(nombre, que, st);
}

// The checks are made on the file opened, so nothing can be put at its name in between.
Secreto LeeClaveMqtt(const std::string& ruta, QString& error) {
    const QString nombre = QString::fromLocal8Bit(ruta.c_str());
    const QString que = QStringLiteral("clave_archivo");
    // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO, which
    // RevisaSecreto then refuses as not regular. O_NOCTTY stops a terminal from becoming the
    // controlling one, and O_CLOEXEC keeps the descriptor out of programs this one executes.
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        // The message is made before the close, which could overwrite errno.
        error = FallaSecreto(nombre, que, errno);
        if (fd >= 0) ::close(fd);
        return {};
    }
    // Also clears whatever text the caller left in `error`, since an acceptable file gives an
    // empty string.
    error = RevisaSecreto(nombre, que, st);
    std::string texto(LargoMaximoClave, '\0');
    ssize_t n = 0;
    if (error.isEmpty()) {
        // A signal may interrupt the read before any byte arrives; only that case is tried again.
        do n = ::read(fd, texto.data(), texto.size());
        while (n < 0 && errno == EINTR);
        if (n < 0) error = FallaSecreto(nombre, que, errno);
    }
    ::close(fd);
    if (!error.isEmpty()) return {};
    // Cut to its first line in its own storage, which the secret wipes whole (the rest of the
    // file too) once it has its copy.
    texto.resize(static_cast<size_t>(n));
    // Without a newline find gives npos, the largest size_t, and min keeps the full length.
    // "abc\r\nxyz" becomes "abc\r" here, and the next line takes off the carriage return.
    texto.resize(std::min(texto.find('\n'), texto.size()));
    if (!texto.empty() && texto.back() == '\r') texto.pop_back();
    return Secreto(texto);
}

bool LeeSecretosMqtt(const AjustesMqtt& a, Secreto& clave, QString& error) {
    // A password from an earlier call must not survive when these settings name no file.
    clave.reset();
    if (!a.claveArchivo.empty()) {
        clave = LeeClaveMqtt(a.claveArchivo, error);
        if (!clave) return false;
    }
    if (a.servidor.tls && !a.clavePrivada.empty()) {
        error = CompruebaSecreto(a.clavePrivada, QStringLiteral("clave_privada"));
        if (!error.isEmpty()) return false;
    }
    return true;
}

std::string HostMqtt() {
    // Only the part before the first dot is kept: "linea3.planta.local" gives "linea3".
    std::string h = QSysInfo::machineHostName().section(QLatin1Char('.'), 0, 0).toStdString();
    for (char& c : h)
        if (c == '/' || c == '+' || c == '#') c = '_';
    // An empty name would leave an empty level in the topic, so a fixed one takes its place.
    return h.empty() ? "serialkivo" : h;
}

bool EsDireccionMqtt(std::string_view argumento) {
    // substr shortens its count at the end of the text, so arguments under seven characters
    // compare unequal without throwing. The match is case-sensitive, as in LeeUrlMqtt.
    return argumento.substr(0, 7) == "mqtt://" || argumento.substr(0, 8) == "mqtts://";
}

std::optional<DireccionSuscripcion> LeeDireccionSuscripcion(std::string_view url, QString& error) {
    const size_t esquema = url.find("://");
    const size_t barra = esquema == std::string_view::npos ? esquema : url.find('/', esquema + 3);
    if (barra == std::string_view::npos || barra + 1 == url.size()) {
        error = QStringLiteral("se espera mqtt://HOST[:PUERTO]/TEMA o mqtts://HOST[:PUERTO]/TEMA "
                               "(TEMA como PREFIJO/+/+/registro)");
        return std::nullopt;
    }
    DireccionSuscripcion d;
    const auto servidor = LeeUrlMqtt(url.substr(0, barra), error);
    if (!servidor) return std::nullopt;
    d.servidor = *servidor;
    d.filtro = url.substr(barra + 1);
    // The broker would refuse the subscription, or drop the connection, for a filter it
    // cannot read: said here, before any attempt.
    bool valido = d.filtro.size() <= 65535 && d.filtro.find('\0') == std::string::npos;
    // `solo` says that the character fills its level, with a slash or an end of the filter on both
    // sides. "a/+/b" and "a/#" pass; "a+/b" fails because '+' shares its level, and "#/a" because
    // '#' is not last. The loop stops at the first failure.
    for (size_t i = 0; valido && i < d.filtro.size(); ++i) {
        const char c = d.filtro[i];
        const bool solo = (i == 0 || d.filtro[i - 1] == '/') &&
                          (i + 1 == d.filtro.size() || d.filtro[i + 1] == '/');
        if (c == '+')
            valido = solo;
        else if (c == '#')
            valido = solo && i + 1 == d.filtro.size();
    }
    if (!valido) {
        error = QStringLiteral("tema no válido: '+' ocupa un nivel entero y '#' solo el último");
        return std::nullopt;
    }
    // Decoding replaces malformed bytes with U+FFFD, so encoding again gives different bytes
    // exactly where the filter was not proper UTF-8.
    if (QString::fromUtf8(d.filtro.data(), qsizetype(d.filtro.size())).toStdString() != d.filtro) {
        error = QStringLiteral("tema no válido: no es texto UTF-8");
        return std::nullopt;
    }
    return d;
}
