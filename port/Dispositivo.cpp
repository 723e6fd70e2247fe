// SPDX-License-Identifier: GPL-3.0-or-later
#include "port/Dispositivo.h"

#include "port/ArchivoPuertos.h"
#include "util/TextoError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>

// The platform here is Linux and other POSIX systems: the one the program is built and tested
// on.
#include <QElapsedTimer>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {
// Made on first use and shared by the whole process. Nothing locks it, so it has to be set before
// another thread can be resolving a name.
std::map<int, QString>& TablaLinea() {
    static std::map<int, QString> tabla;
    return tabla;
}

// A link is followed to the device it names; a path that leads nowhere stays as given.
QString RutaReal(const QString& ruta) {
    // canonicalFilePath is empty for a path that does not exist, so a device not plugged in yet
    // still gets an absolute path to try and to name in messages.
    const QFileInfo f(ruta);
    const QString real = f.canonicalFilePath();
    return real.isEmpty() ? f.absoluteFilePath() : real;
}
} // namespace

// The whole table is replaced, not merged: a name missing from the new one falls back to the other
// sources.
void FijaDispositivosLinea(const std::map<int, QString>& tabla) { TablaLinea() = tabla; }

// The first source that knows the name wins: the table of the line, the folder in KIVO_PORT_DIR,
// the user's file, the system's file, then the /dev/ttyS default. Later sources are not looked at,
// even when the path found leads nowhere. A text that is not a COM name gives a result with an
// empty path.
ResolucionPuerto ResuelvePuerto(const QString& commPort) {
    // No leading zero, so "COM01" and "COM0" are refused. At most nine digits keep the number at
    // 999999999 or less, which fits the int used as the key of the tables.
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
    // With the folder set, the two files and the default are out of play: a name with no entry
    // there still resolves to a path inside that folder.
    if (!dir.isEmpty()) {
        r.origen = OrigenRuta::Carpeta;
        r.ruta = RutaReal(QString::fromLocal8Bit(dir) + QLatin1Char('/') + commPort);
        return r;
    }
    for (const auto& [archivo, origen] :
         {std::pair{ArchivoPuertosUsuario(), OrigenRuta::ArchivoUsuario},
          std::pair{ArchivoPuertosSistema(), OrigenRuta::ArchivoSistema}}) {
        // Read again at every call, so an edited file counts from the next resolution on. Its
        // notes are dropped here; AvisosArchivosPuertos gives them.
        const ContenidoPuertos c = LeeArchivoPuertos(archivo);
        if (const auto it = c.nombres.find(static_cast<int>(n)); it != c.nombres.end()) {
            r.origen = origen;
            r.ruta = RutaReal(it->second.ruta);
            r.fuente = archivo + QLatin1Char(':') + QString::number(it->second.linea);
            return r;
        }
    }
    r.origen = OrigenRuta::Sistema;
    // COM names count from 1 and ttyS from 0: COM1 is /dev/ttyS0, COM3 is /dev/ttyS2. Whether the
    // device exists is not checked.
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
    // getgrgid returns storage that a later call may overwrite, so the name is copied at once. A
    // group without a name is shown by its number.
    const group* g = ::getgrgid(gid);
    return g ? QString::fromLocal8Bit(g->gr_name) : QString::number(gid);
}

// The group of the device, or, when a folder on the way refuses even to show it, of the
// nearest part of the path that can be seen: the group whose members may go further.
QString GrupoQueDaAcceso(const QString& ruta) {
    QString parte = ruta;
    struct stat st {};
    while (!parte.isEmpty()) {
        // If /dev/a/b cannot be seen because /dev/a refuses the search, the first stat fails and
        // the second, on /dev/a, gives the group that matters.
        if (::stat(QFile::encodeName(parte).constData(), &st) == 0) return NombreGrupo(st.st_gid);
        const qsizetype barra = parte.lastIndexOf(QLatin1Char('/'));
        if (barra <= 0) break;
        parte.truncate(barra);
    }
    return {};
}

bool ProcesoVive(qint64 pid) {
    // Signal 0 sends nothing and only checks. EPERM means the process exists but belongs to
    // another user. The test for a positive pid comes first because kill takes 0 and negative
    // numbers as groups of processes.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// The process a lock file names (the UUCP convention: its process id on the first line); 0
// when there is none.
qint64 ProcesoDeArchivo(const QString& archivo) {
    QFile bloqueo(archivo);
    if (!bloqueo.open(QIODevice::ReadOnly)) return 0;
    bool ok = false;
    // At most 32 bytes are read, enough for a pid padded with blanks. A first line that is not a
    // decimal number counts as no process.
    const qint64 pid = bloqueo.readLine(32).trimmed().toLongLong(&ok);
    return ok ? pid : 0;
}

// The process named by a live lock file of the device.
qint64 ProcesoDelBloqueo(const QString& ruta) {
    const qint64 pid = ProcesoDeArchivo(ArchivoDeBloqueo(ruta));
    return pid != ::getpid() && ProcesoVive(pid) ? pid : 0;
}

// The processes that hold an flock on the device, as the kernel lists its locks
// ("1: FLOCK  ADVISORY  WRITE 1234 00:05:85 0 EOF": the process, then the file system's major
// and minor in hexadecimal and the inode).
QList<qint64> ProcesosConCerrojo(const QString& ruta) {
    QList<qint64> pids;
    struct stat st {};
    if (::stat(QFile::encodeName(ruta).constData(), &st) != 0) return pids;
    QFile cerrojos(QStringLiteral("/proc/locks"));
    if (!cerrojos.open(QIODevice::ReadOnly)) return pids;
    for (const QByteArray& linea : cerrojos.readAll().split('\n')) {
        const QList<QByteArray> c = linea.simplified().split(' ');
        // A waiter's line has "->" before the lock type, which moves every later column one place.
        // In an ordinary line the pid is column 4 and the device and inode column 5, counting from
        // 0.
        const int i = c.size() > 1 && c[1] == "->" ? 2 : 1; // a waiter's line
        if (c.size() < i + 5 || c[i] != "FLOCK") continue;
        const QList<QByteArray> archivo = c[i + 4].split(':');
        if (archivo.size() != 3) continue;
        bool ok1 = false, ok2 = false, ok3 = false;
        const uint mayor = archivo[0].toUInt(&ok1, 16), menor = archivo[1].toUInt(&ok2, 16);
        const qulonglong inodo = archivo[2].toULongLong(&ok3);
        const qint64 pid = c[i + 3].toLongLong();
        // An inode number is unique only within its file system, so the device numbers must match
        // too. This process is left out and each pid is listed once.
        if (ok1 && ok2 && ok3 && makedev(mayor, menor) == st.st_dev && inodo == st.st_ino &&
            pid != ::getpid() && !pids.contains(pid))
            pids << pid;
    }
    return pids;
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
        // QDir::System is needed: without it, entries that lead to a device would be left out of
        // the list.
        for (const QFileInfo& fd :
             fds.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            // The link's target is compared as text, so the path must be the device's real one,
            // not a link to it.
            if (fd.symLinkTarget() == ruta) {
                pids << pid;
                break;
            }
        }
    }
    // The folder lists names in text order, where 10 comes before 9; this puts the pids in numeric
    // order.
    std::sort(pids.begin(), pids.end());
    return pids;
}
} // namespace

// The checks go from the surest cause to the vaguest: a path that cannot be seen, a live process
// in the lock file, the errno of the failed opening, and last the bare message.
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
        // The errno is taken only when its text is the very message reported; otherwise the number
        // may come from some other call.
        c.codigo = errnoApertura;
        if (c.codigo == EBUSY) c.procesos = ProcesosConAbierto(ruta);
    } else {
        // No system error stands behind this message, so it is passed on as it came, with no group
        // and no processes.
        c.codigo = -1;
        c.mensaje = mensajeApertura;
        return c;
    }
    if (c.codigo == EACCES) c.grupo = GrupoQueDaAcceso(ruta);
    c.mensaje = QString::fromStdString(TextoError(c.codigo));
    return c;
}

// "/dev/ttyS0" gives "LCK..ttyS0" and "/dev/pts/3" gives "LCK..pts_3". A folder is taken if it is
// readable and already holds the file or could take it. The result is empty when no folder will
// do.
QString ArchivoDeBloqueo(const QString& ruta) {
    QString nombre = ruta;
    if (nombre.startsWith(QLatin1String("/dev/"))) nombre.remove(0, 5);
    nombre.replace(QLatin1Char('/'), QLatin1Char('_'));
    nombre.prepend(QLatin1String("/LCK.."));
    // The serial library's folders, in its order.
    for (const char* carpeta : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                                "/tmp", "/var/tmp", "/var/lock/lockdev", "/run/lock"}) {
        const QString archivo = QLatin1String(carpeta) + nombre;
        const QFileInfo f{QString::fromLatin1(carpeta)};
        if (f.isReadable() && (QFile::exists(archivo) || f.isWritable())) return archivo;
    }
    return {};
}

int TomaDispositivo(const QString& ruta, CausaApertura& falla) {
    // O_NONBLOCK keeps the opening from waiting for a carrier, and O_NOCTTY keeps the line from
    // becoming the program's controlling terminal.
    const int fd =
        ::open(QFile::encodeName(ruta).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        falla = DiagnosticaApertura(ruta, error, qt_error_string(error));
        return -1;
    }
    // The lock lives as long as this descriptor, so the caller must keep it open while using the
    // device and give it back through SueltaDispositivo.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    // Kept before close, which may change errno.
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) {
        falla = DiagnosticaApertura(ruta, error, qt_error_string(error));
        return -1;
    }
    falla = {};
    falla.ruta = ruta;
    falla.codigo = EBUSY;
    falla.mensaje = QString::fromStdString(TextoError(EBUSY));
    // The lock file names its owner directly; the kernel's list is searched only when it names no
    // other live process.
    if (const qint64 pid = ProcesoDelBloqueo(ruta))
        falla.procesos = {pid};
    else
        falla.procesos = ProcesosConCerrojo(ruta);
    return -1;
}

void SueltaDispositivo(int fd) {
    if (fd >= 0) ::close(fd); // the lock goes with the descriptor
}

void QuitaUsoExclusivo(qintptr handle) {
#ifdef TIOCNXCL
    // Ends the terminal's exclusive mode, under which further openings by ordinary users fail with
    // EBUSY.
    if (handle >= 0) ::ioctl(static_cast<int>(handle), TIOCNXCL);
#else
    Q_UNUSED(handle);
#endif
}

// A value comes back only when a dead process's lock file could not be removed. Nothing to remove,
// a removal that worked and a file already gone all return empty.
std::optional<BloqueoAbandonado> QuitaBloqueoAbandonado(const QString& ruta) {
    const QString archivo = ArchivoDeBloqueo(ruta);
    const qint64 pid = ProcesoDeArchivo(archivo);
    if (archivo.isEmpty() || pid <= 0 || pid == ::getpid() || ProcesoVive(pid)) return {};
    if (::unlink(QFile::encodeName(archivo).constData()) == 0 || errno == ENOENT) return {};
    const QString causa = QString::fromStdString(TextoError(errno));
    // Looked up after the error text is made, since this call may change errno.
    const QString real = QFileInfo(archivo).canonicalFilePath();
    return BloqueoAbandonado{real.isEmpty() ? archivo : real, pid, causa};
}

// The lock file name made from this path differs from the device's own: "/proc/12/fd/7" gives
// "LCK.._proc_12_fd_7". The path is good only while the descriptor is open.
QString RutaSinBloqueo(int fd) { return QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(fd); }

bool FijaMarcasParidad(qintptr handle, bool marcar) {
    termios t{};
    const int fd = static_cast<int>(handle);
    if (handle < 0 || ::tcgetattr(fd, &t) != 0) return false;
    if (marcar) {
        // A character with an error now arrives as 255 0 and the character, and a true 255 arrives
        // doubled. IGNPAR would drop the bad characters, and ISTRIP would cut the eighth bit.
        t.c_iflag |= INPCK | PARMRK;
        t.c_iflag &= ~(IGNPAR | ISTRIP);
    } else {
        t.c_iflag &= ~(INPCK | PARMRK);
        t.c_iflag |= IGNPAR;
    }
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

// Undoes the marking within the same buffer: 255 255 65 becomes 255 65, and 255 0 65 becomes 65
// with true returned. The state outlives the call, so a mark split between two reads is still
// recognised.
bool MarcasLinea::Quita(QByteArray& datos) {
    constexpr char Marca = '\xff';
    bool error = false;
    qsizetype fuera = 0;
    for (qsizetype i = 0; i < datos.size(); ++i) {
        const char c = datos[i];
        switch (pendiente_) {
        case 0:
            if (c == Marca)
                pendiente_ = 1;
            else
                datos[fuera++] = c;
            break;
        case 1: // after a 255: a doubled 255 of the data, or a mark
            if (c == '\0') {
                pendiente_ = 2;
            } else {
                pendiente_ = 0;
                datos[fuera++] = Marca;
                if (c != Marca) --i; // not a mark after all: the byte is looked at again
            }
            break;
        default: // after 255 0: the character received with an error
            // Whatever byte comes here is data, even 255 or 0, and it is kept although it came
            // with an error.
            pendiente_ = 0;
            error = true;
            datos[fuera++] = c;
        }
    }
    datos.truncate(fuera);
    return error;
}

void MarcasLinea::Termina(QByteArray& datos) {
    // A 255 still waiting when the data ends can no longer become a mark, so it is given as data.
    // A mark cut after its 0 has no character to give.
    if (pendiente_ == 1) datos.append('\xff');
    pendiente_ = 0;
}

// The path must be the canonical one. Sorting by name keeps the order the same from call to call.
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
    // Zero stands for an empty queue and also for a count that cannot be had. Bytes already passed
    // to the hardware are not counted; TransmisorVacio asks about those.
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
    // A driver that cannot tell counts as empty, so a caller waiting for the end of sending is not
    // held up by it.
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
    // Both limits are tested before each round, so the last round may go past them by one wait or
    // one buffer.
    while (datos.size() < BytesMaximos && reloj.elapsed() < TiempoMaximoMs) {
        pollfd p{fd, POLLIN, 0};
        const int listo = ::poll(&p, 1, EsperaMs);
        if (listo < 0 && errno == EINTR) continue;
        // Silence for the whole wait, or a hang-up or error with nothing to read, ends the
        // emptying; what was read so far is returned.
        if (listo <= 0 || !(p.revents & POLLIN)) break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        datos.append(buffer, n);
    }
    return datos;
}
