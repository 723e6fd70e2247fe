#include "port/Dispositivo.h"

#include "port/ArchivoPuertos.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>

// The platform here is Linux and other POSIX systems: the one the program is built and tested
// on.
#include <QElapsedTimer>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {
std::map<int, QString>& TablaLinea() {
    static std::map<int, QString> tabla;
    return tabla;
}

// A link is followed to the device it names; a path that leads nowhere stays as given.
QString RutaReal(const QString& ruta) {
    const QFileInfo f(ruta);
    const QString real = f.canonicalFilePath();
    return real.isEmpty() ? f.absoluteFilePath() : real;
}
} // namespace

void FijaDispositivosLinea(const std::map<int, QString>& tabla) { TablaLinea() = tabla; }

ResolucionPuerto ResuelvePuerto(const QString& commPort) {
    static const QRegularExpression patron(QStringLiteral("^COM([1-9][0-9]{0,8})$"));
    ResolucionPuerto r;
    const auto m = patron.match(commPort);
    if (!m.hasMatch()) return r;
    const long long n = m.captured(1).toLongLong();
    const auto& tabla = TablaLinea();
    if (const auto it = tabla.find(static_cast<int>(n)); it != tabla.end()) {
        r.origen = OrigenRuta::Linea;
        r.ruta = RutaReal(it->second);
        return r;
    }
    const QByteArray dir = qgetenv("KIVO_PORT_DIR");
    if (!dir.isEmpty()) {
        r.origen = OrigenRuta::Carpeta;
        r.ruta = RutaReal(QString::fromLocal8Bit(dir) + QLatin1Char('/') + commPort);
        return r;
    }
    for (const auto& [archivo, origen] :
         {std::pair{ArchivoPuertosUsuario(), OrigenRuta::ArchivoUsuario},
          std::pair{ArchivoPuertosSistema(), OrigenRuta::ArchivoSistema}}) {
        const ContenidoPuertos c = LeeArchivoPuertos(archivo);
        if (const auto it = c.nombres.find(static_cast<int>(n)); it != c.nombres.end()) {
            r.origen = origen;
            r.ruta = RutaReal(it->second.ruta);
            r.fuente = archivo + QLatin1Char(':') + QString::number(it->second.linea);
            return r;
        }
    }
    r.origen = OrigenRuta::Sistema;
    r.ruta = QStringLiteral("/dev/ttyS") + QString::number(n - 1);
    return r;
}

QString RutaDispositivo(const QString& commPort, OrigenRuta* origen) {
    const ResolucionPuerto r = ResuelvePuerto(commPort);
    if (origen) *origen = r.origen;
    return r.ruta;
}

QStringList AvisosArchivosPuertos() {
    return LeeArchivoPuertos(ArchivoPuertosUsuario()).avisos +
           LeeArchivoPuertos(ArchivoPuertosSistema()).avisos;
}

namespace {
QString NombreGrupo(gid_t gid) {
    const group* g = ::getgrgid(gid);
    return g ? QString::fromLocal8Bit(g->gr_name) : QString::number(gid);
}

// The group of the device, or, when a folder on the way refuses even to show it, of the
// nearest part of the path that can be seen: the group whose members may go further.
QString GrupoQueDaAcceso(const QString& ruta) {
    QString parte = ruta;
    struct stat st {};
    while (!parte.isEmpty()) {
        if (::stat(QFile::encodeName(parte).constData(), &st) == 0) return NombreGrupo(st.st_gid);
        const qsizetype barra = parte.lastIndexOf(QLatin1Char('/'));
        if (barra <= 0) break;
        parte.truncate(barra);
    }
    return {};
}

bool ProcesoVive(qint64 pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// The process named by a live lock file of the device (the UUCP convention the serial library
// follows: LCK.. and the path below /dev with '/' as '_', the process id on the first line).
qint64 ProcesoDelBloqueo(const QString& ruta) {
    QString nombre = ruta;
    if (nombre.startsWith(QLatin1String("/dev/"))) nombre.remove(0, 5);
    nombre.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char* carpeta : {"/var/lock", "/run/lock"}) {
        QFile bloqueo(QString::fromLatin1(carpeta) + QLatin1String("/LCK..") + nombre);
        if (!bloqueo.open(QIODevice::ReadOnly)) continue;
        bool ok = false;
        const qint64 pid = bloqueo.readLine(32).trimmed().toLongLong(&ok);
        if (ok && pid != ::getpid() && ProcesoVive(pid)) return pid;
    }
    return 0;
}

// The other processes that have the device open, as far as the kernel shows them to us
// (another user's processes only to root).
QList<qint64> ProcesosConAbierto(const QString& ruta) {
    QList<qint64> pids;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& p : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 pid = p.toLongLong(&ok);
        if (!ok || pid == ::getpid()) continue;
        const QDir fds(proc.filePath(p) + QLatin1String("/fd"));
        for (const QFileInfo& fd :
             fds.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (fd.symLinkTarget() == ruta) {
                pids << pid;
                break;
            }
        }
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}
} // namespace

CausaApertura DiagnosticaApertura(const QString& ruta, int errnoApertura,
                                  const QString& mensajeApertura) {
    CausaApertura c;
    c.ruta = ruta;
    struct stat st {};
    if (::stat(QFile::encodeName(ruta).constData(), &st) != 0) {
        c.codigo = errno;
    } else if (const qint64 pid = ProcesoDelBloqueo(ruta); pid > 0) {
        c.codigo = EBUSY;
        c.procesos = {pid};
    } else if (errnoApertura != 0 && mensajeApertura == qt_error_string(errnoApertura)) {
        c.codigo = errnoApertura;
        if (c.codigo == EBUSY) c.procesos = ProcesosConAbierto(ruta);
    } else {
        c.codigo = -1;
        c.mensaje = mensajeApertura;
        return c;
    }
    if (c.codigo == EACCES) c.grupo = GrupoQueDaAcceso(ruta);
    c.mensaje = qt_error_string(c.codigo);
    return c;
}

QStringList NombresPorId(const QString& ruta) {
    QStringList nombres;
    const QDir porId(QStringLiteral("/dev/serial/by-id"));
    for (const QFileInfo& f :
         porId.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
        if (f.canonicalFilePath() == ruta) nombres << f.absoluteFilePath();
    return nombres;
}

qint64 ColaSalida(qintptr handle) {
#ifdef TIOCOUTQ
    int n = 0;
    if (handle >= 0 && ::ioctl(static_cast<int>(handle), TIOCOUTQ, &n) == 0 && n > 0) return n;
#else
    Q_UNUSED(handle);
#endif
    return 0;
}

bool TransmisorVacio(qintptr handle) {
#if defined(Q_OS_LINUX) && defined(TIOCSERGETLSR) && defined(TIOCSER_TEMT)
    unsigned int lsr = 0;
    if (handle >= 0 && ::ioctl(static_cast<int>(handle), TIOCSERGETLSR, &lsr) == 0)
        return (lsr & TIOCSER_TEMT) != 0;
#else
    Q_UNUSED(handle);
#endif
    return true;
}

QByteArray VaciaEntrada(qintptr handle) {
    QByteArray datos;
    constexpr int EsperaMs = 10;                // the driver hands over more within this
    constexpr qint64 TiempoMaximoMs = 250;      // and the whole takes at most this long
    constexpr qsizetype BytesMaximos = 4 << 20; // or this much
    const int fd = static_cast<int>(handle);
    if (fd < 0) return datos;
    QElapsedTimer reloj;
    reloj.start();
    char buffer[16384];
    while (datos.size() < BytesMaximos && reloj.elapsed() < TiempoMaximoMs) {
        pollfd p{fd, POLLIN, 0};
        const int listo = ::poll(&p, 1, EsperaMs);
        if (listo < 0 && errno == EINTR) continue;
        if (listo <= 0 || !(p.revents & POLLIN)) break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        datos.append(buffer, n);
    }
    return datos;
}
