// SPDX-License-Identifier: GPL-3.0-or-later
#include "port/ArchivoPuertos.h"

#include "port/Dispositivo.h"
#include "util/Configuracion.h"
#include "util/TextoError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr const char* NombreArchivoPuertos = "puertos.conf";

bool EsBlanco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Recorta(std::string_view s) {
    while (!s.empty() && EsBlanco(s.front())) s.remove_prefix(1);
    while (!s.empty() && EsBlanco(s.back())) s.remove_suffix(1);
    return s;
}

bool EsComentario(std::string_view linea) {
    const std::string_view t = Recorta(linea);
    return t.empty() || t.front() == '#';
}

// A line "COMn=DEVICE", blanks allowed around the name and the device: the digits of n and the
// device, as they stand. False for any other line.
bool LeeLinea(std::string_view linea, std::string_view& digitos, std::string_view& dispositivo) {
    std::string_view t = Recorta(linea);
    if (t.substr(0, 3) != "COM") return false;
    t.remove_prefix(3);
    size_t n = 0;
    while (n < t.size() && t[n] >= '0' && t[n] <= '9') ++n;
    if (n == 0) return false;
    digitos = t.substr(0, n);
    t = Recorta(t.substr(n));
    if (t.empty() || t.front() != '=') return false;
    dispositivo = Recorta(t.substr(1));
    return true;
}

// The COM number of the digits; 0 when there are too many to be one.
int Numero(std::string_view digitos) {
    if (digitos.size() > 9) return 0;
    int n = 0;
    for (char c : digitos) n = n * 10 + (c - '0');
    return n;
}

// The file's lines as they stand in it: each line's bytes without its end ("\n", or "\r\n"
// with its CR kept in the line), and where the next one starts.
template <class F> void RecorreLineas(const QByteArray& texto, F&& cada) {
    const std::string_view todo(texto.constData(), static_cast<size_t>(texto.size()));
    size_t inicio = 0;
    for (int numero = 1; inicio < todo.size(); ++numero) {
        const size_t fin = todo.find('\n', inicio);
        const size_t largo = (fin == std::string_view::npos ? todo.size() : fin) - inicio;
        cada(numero, inicio, todo.substr(inicio, largo));
        if (fin == std::string_view::npos) break;
        inicio = fin + 1;
    }
}

// The file's bytes; a missing file or anything but a regular file reads as nothing (a FIFO at
// the name would hold every start).
QByteArray LeeBytes(const QString& archivo, bool& existe) {
    existe = false;
    QFile f(archivo);
    if (!QFileInfo(archivo).isFile() || !f.open(QIODevice::ReadOnly)) return {};
    existe = true;
    return f.readAll();
}

// The process's file mode mask, for a file made new.
mode_t Umask() {
    const mode_t mascara = ::umask(0);
    ::umask(mascara);
    return mascara;
}
} // namespace

ContenidoPuertos LeeArchivoPuertos(const QString& archivo) {
    ContenidoPuertos c;
    const ArchivoClaveValor leido = LeeClaveValor(QFile::encodeName(archivo).toStdString());
    if (leido.error == EFBIG) {
        c.avisos << QString::fromStdString(TextoArchivoGrande(archivo.toStdString())) +
                        QStringLiteral("; se ignora");
        return c;
    }
    CuentaAvisos cuenta;
    const auto falla = [&](int numero, const QString& motivo) {
        // Only the first lines that fail are told in full; a file of thousands of them would
        // bury the log and hold up every start.
        if (!cuenta.Cuenta()) return;
        c.avisos << QString::fromStdString(NotaArchivo(
            archivo.toStdString(), numero, (motivo + QStringLiteral("; se ignora")).toStdString()));
    };
    const QString forma = QStringLiteral("se espera COMn=DISPOSITIVO");
    const auto linea = [&](const ParClaveValor& par) {
        const std::string_view clave(par.clave);
        const std::string_view digitos = clave.substr(std::min<size_t>(3, clave.size()));
        if (!clave.starts_with("COM") || digitos.empty() ||
            digitos.find_first_not_of("0123456789") != std::string_view::npos ||
            par.valor.empty()) {
            falla(par.linea, forma);
            return;
        }
        const int n = Numero(digitos);
        const auto anterior = c.nombres.find(n);
        if (n < 1 || n > NumeroComMaximo)
            falla(par.linea, QStringLiteral("COM%1 fuera de COM1..COM%2")
                                 .arg(QLatin1String(digitos.data(), qsizetype(digitos.size())))
                                 .arg(NumeroComMaximo));
        else if (anterior != c.nombres.end())
            falla(
                par.linea,
                QStringLiteral("COM%1 ya está en la línea %2").arg(n).arg(anterior->second.linea));
        else
            c.nombres[n] = {
                QFile::decodeName(QByteArray(par.valor.data(), qsizetype(par.valor.size()))),
                par.linea};
    };
    RecorreClaveValor(leido, linea, [&](int numero) { falla(numero, forma); });
    c.avisosOmitidos = cuenta.Omitidos();
    if (c.avisosOmitidos > 0) c.avisos << QString::fromStdString(cuenta.Resto());
    return c;
}

QString ArchivoPuertosUsuario() {
    return QFile::decodeName(ConfiguracionUsuario(NombreArchivoPuertos).c_str());
}

QString ArchivoPuertosSistema() {
    return QFile::decodeName(ConfiguracionSistema(NombreArchivoPuertos).c_str());
}

QString EscribeNombreUsuario(int numero, const QString& ruta) {
    // A link is written through, to the file it leads to, which stays where it is.
    QFileInfo destino(ArchivoPuertosUsuario());
    for (int saltos = 0; saltos < 40 && destino.isSymLink(); ++saltos)
        destino.setFile(destino.symLinkTarget());
    const QString archivo = destino.absoluteFilePath();
    bool existe = false;
    QByteArray texto = LeeBytes(archivo, existe);
    const QByteArray nueva = "COM" + QByteArray::number(numero) + '=' + QFile::encodeName(ruta);

    // The line of that name is replaced, its end kept; every other byte of the file stays.
    bool puesta = false;
    RecorreLineas(texto, [&](int, size_t inicio, std::string_view linea) {
        std::string_view digitos, dispositivo;
        if (puesta || EsComentario(linea) || !LeeLinea(linea, digitos, dispositivo) ||
            Numero(digitos) != numero)
            return;
        const qsizetype largo = qsizetype(linea.size()) - (linea.back() == '\r' ? 1 : 0);
        texto.replace(qsizetype(inicio), largo, nueva);
        puesta = true;
    });
    if (!puesta) {
        // A new line goes at the end, with the file's own line end: after a last line that has
        // none, the new one becomes the last without one.
        const QByteArray fin = texto.contains("\r\n") ? "\r\n" : "\n";
        if (texto.isEmpty() || texto.endsWith('\n'))
            texto += nueva + fin;
        else
            texto += fin + nueva;
    }

    const QString carpeta = destino.absolutePath();
    errno = 0;
    if (!QDir().mkpath(carpeta)) {
        const QString causa = QString::fromStdString(TextoError(errno));
        return QStringLiteral("no se pudo crear la carpeta de ") + archivo +
               (causa.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(causa));
    }
    const QByteArray ruta8 = QFile::encodeName(archivo);
    struct stat st {};
    const bool conModo = ::stat(ruta8.constData(), &st) == 0;
    // A file the user made read-only stays as it is.
    if (existe && ::access(ruta8.constData(), W_OK) != 0)
        return QStringLiteral("no se puede escribir (%1)")
            .arg(QString::fromStdString(TextoError(errno)));
    // Written whole beside it and put in its place, so a reader never sees half of it.
    QByteArray temporal = QFile::encodeName(carpeta) + "/.puertos.conf.XXXXXX";
    const int fd = ::mkstemp(temporal.data());
    if (fd < 0)
        return QStringLiteral("no se puede escribir (%1)")
            .arg(QString::fromStdString(TextoError(errno)));
    qsizetype escrito = 0;
    int error = 0;
    while (escrito < texto.size()) {
        const ssize_t n = ::write(fd, texto.constData() + escrito, size_t(texto.size() - escrito));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        escrito += n;
    }
    if (error == 0 && ::fchmod(fd, conModo ? st.st_mode & 07777 : 0666 & ~Umask()) != 0)
        error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporal.constData(), ruta8.constData()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporal.constData());
        return QStringLiteral("no se puede escribir (%1)")
            .arg(QString::fromStdString(TextoError(error)));
    }
    return {};
}
