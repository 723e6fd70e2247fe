// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/Banco.h"

#include "tools/Pty.h"
#include "util/Formato.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace {
// A test program started by hand, without a display, draws its windows offscreen as under
// ctest rather than failing to start.
const bool pantallaDePrueba = [] {
    // This runs during static initialization, so the variable is set before main can build the
    // application object that reads it; a platform already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}();
} // namespace

// The first call makes the folder and publishes it in KIVO_PORT_DIR; later calls return the same
// path, so the links of all devices in one run lie together.
QString DispositivoPty::CarpetaEnlaces() {
    static QTemporaryDir carpeta;
    static const bool fijada = [] {
        qputenv("KIVO_PORT_DIR", carpeta.path().toLocal8Bit());
        return true;
    }();
    Q_UNUSED(fijada);
    return carpeta.path();
}

DispositivoPty::DispositivoPty(int numeroCom) {
    ParPty par;
    try {
        par = AbrePty(true);
    } catch (const std::system_error& e) {
        qFatal("no pseudo-terminal: %s", e.what());
    }
    maestro_ = par.maestro;
    esclavoAbierto_ = par.esclavo;
    esclavo_ = QString::fromLocal8Bit(par.ruta.c_str());
    enlace_ = CarpetaEnlaces() + QStringLiteral("/COM%1").arg(numeroCom);
    // link() fails on a name that exists, so a link left under this COM number has to go first.
    QFile::remove(enlace_);
    if (!QFile::link(esclavo_, enlace_)) qFatal("cannot link %s", qPrintable(enlace_));
    reloj_.start();
}

DispositivoPty::~DispositivoPty() {
    // The link goes before the descriptors close, so the COM name never leads to a terminal
    // already hung up.
    QFile::remove(enlace_);
    Desconecta();
}

// Closing the master hangs up the slave for whoever still has it open. The -1 values let a test
// disconnect early and the destructor call this again without closing a descriptor number reused
// since.
void DispositivoPty::Desconecta() {
    if (esclavoAbierto_ >= 0) ::close(esclavoAbierto_);
    if (maestro_ >= 0) ::close(maestro_);
    esclavoAbierto_ = maestro_ = -1;
}

// Takes everything that waits at the master. The loop ends only at a read that returns 0 or fails,
// so it relies on a master that does not block.
QByteArray DispositivoPty::Lee() {
    QByteArray todo;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(maestro_, buf, sizeof buf);
        if (n <= 0) break;
        todo.append(buf, n);
    }
    return todo;
}

// Returns at least n bytes unless the time runs out, and possibly more, because Lee takes all
// there is: with n = 10, arrivals of 4 and then 9 bytes give 13. Events are processed on each turn
// so that code living in this thread can do its sending.
QByteArray DispositivoPty::LeeHasta(int n, int esperaMs) {
    QByteArray todo;
    QElapsedTimer t;
    t.start();
    while (todo.size() < n && t.elapsed() < esperaMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        todo += Lee();
        if (todo.size() < n) {
            pollfd p{maestro_, POLLIN, 0};
            ::poll(&p, 1, 2);
        }
    }
    return todo;
}

// The stamp is the time a byte was read, counted from the device's construction, so bytes taken by
// one Lee can share it. The short event and poll waits keep the stamps within a few milliseconds
// of the arrival when the event loop is not held up.
std::vector<DispositivoPty::Llegada> DispositivoPty::LeeConHora(int n, int esperaMs) {
    std::vector<Llegada> r;
    QElapsedTimer t;
    t.start();
    while (static_cast<int>(r.size()) < n && t.elapsed() < esperaMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        for (char c : Lee()) r.push_back({c, reloj_.elapsed()});
        pollfd p{maestro_, POLLIN, 0};
        ::poll(&p, 1, 1);
    }
    return r;
}

// Terminal settings belong to the device, not to a descriptor, so a separate open of the slave
// sees what any other user of it has set. O_NOCTTY keeps it from becoming the test's controlling
// terminal.
termios DispositivoPty::Termios() const {
    termios t{};
    const int fd =
        ::open(esclavo_.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ::tcgetattr(fd, &t);
    ::close(fd);
    return t;
}

// Bytes written to the master that nobody has read at the slave yet; -1 when the terminal cannot
// be asked, as after Desconecta.
int DispositivoPty::SinLeer() const {
    int n = 0;
    return ::ioctl(esclavoAbierto_, FIONREAD, &n) == 0 ? n : -1;
}

// Takes all that waits at the slave, not just one line; what is taken here no other reader of the
// slave will get. Without O_NONBLOCK the read after the last byte would wait, and the old flags
// are put back afterwards.
QByteArray DispositivoPty::LeeLinea() {
    QByteArray todo;
    const int banderas = ::fcntl(esclavoAbierto_, F_GETFL);
    ::fcntl(esclavoAbierto_, F_SETFL, banderas | O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; (n = ::read(esclavoAbierto_, buf, sizeof buf)) > 0;) todo.append(buf, n);
    ::fcntl(esclavoAbierto_, F_SETFL, banderas);
    return todo;
}

// The exclusive mark is kept by the terminal itself, so it shows through this descriptor even when
// set through another.
bool DispositivoPty::UsoExclusivo() const {
    int exclusivo = 0;
    return ::ioctl(esclavoAbierto_, TIOCGEXCL, &exclusivo) == 0 && exclusivo != 0;
}

// Returns only when every byte is accepted. A full terminal buffer gives EAGAIN; processing events
// then lets a reader in this thread make room, without which the loop would not advance. A partial
// write moves on by what was taken.
void DispositivoPty::Escribe(const QByteArray& datos) {
    const char* p = datos.constData();
    qsizetype falta = datos.size();
    while (falta > 0) {
        const ssize_t n = ::write(maestro_, p, static_cast<size_t>(falta));
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            continue;
        }
        if (n <= 0) qFatal("write to pseudo-terminal failed: %s", strerror(errno));
        p += n;
        falta -= n;
    }
}

// The current folder belongs to the whole process, so two of these must end in the reverse order
// of their making.
CarpetaTrabajo::CarpetaTrabajo() : anterior_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }

// This body runs before dir_ is destroyed, so the process has left the folder by then.
CarpetaTrabajo::~CarpetaTrabajo() { QDir::setCurrent(anterior_); }

void CarpetaTrabajo::Escribe(const QString& nombre, const QByteArray& contenido) const {
    QFile f(Ruta(nombre));
    if (!f.open(QIODevice::WriteOnly) || f.write(contenido) != contenido.size())
        qFatal("cannot write %s", qPrintable(nombre));
}

QByteArray CarpetaTrabajo::Lee(const QString& nombre) const { return LeeRuta(Ruta(nombre)); }

// A file that cannot be opened and an empty one both give an empty result.
QByteArray CarpetaTrabajo::LeeRuta(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

RelojFijo::RelojFijo(int fecha, int hora) { Fija(fecha, hora); }

// The installed function holds a pointer to this object, so it must be replaced before the object
// goes.
RelojFijo::~RelojFijo() { FijaReloj({}); }

// The function reads the fields at each call through this pointer, so the object must stay at its
// address while its clock is in use.
void RelojFijo::Fija(int fecha, int hora) {
    fecha_ = fecha;
    hora_ = hora;
    FijaReloj([this] { return Momento{fecha_, hora_}; });
}

QString NoRegular::DestinoEnlace() {
    static QTemporaryDir carpeta;
    return carpeta.filePath("destino");
}

// A folder apart from that of DestinoEnlace, so creating that link's target does not make this one
// resolve.
QString NoRegular::DestinoRoto() {
    static QTemporaryDir carpeta;
    return carpeta.filePath("nada");
}

// Each row pairs a kind of file with the error expected for it. Links carry ELOOP whether or not
// their target exists, as open() reports for a final link under O_NOFOLLOW. Without the link to a
// device, six of the seven rows remain.
void NoRegular::Filas(bool conEnlaceADispositivo) {
    struct Fila {
        const char* nombre;
        Clase clase;
        int codigo;
    };
    static constexpr Fila filas[] = {
        {"folder", Carpeta, EISDIR},
        {"FIFO", Fifo, ENXIO},
        {"socket", Socket, ENXIO},
        {"device", Dispositivo, ENXIO},
        {"link to a device", EnlaceADispositivo, ELOOP},
        {"link to a file", EnlaceAArchivo, ELOOP},
        {"dangling link", EnlaceRoto, ELOOP},
    };
    // The kind travels as an int, so a test has to fetch it as int too.
    QTest::addColumn<int>("clase");
    QTest::addColumn<int>("codigo");
    for (const Fila& f : filas)
        if (conEnlaceADispositivo || f.clase != EnlaceADispositivo)
            QTest::newRow(f.nombre) << int(f.clase) << f.codigo;
}

NoRegular::NoRegular(Clase clase, const QString& nombre, Espera espera)
    : ruta_(nombre.toLocal8Bit()) {
    bool hecho = false;
    switch (clase) {
    case Carpeta:
        hecho = ::mkdir(ruta_.constData(), 0755) == 0;
        break;
    case Fifo:
        hecho = ::mkfifo(ruta_.constData(), 0644) == 0;
        // The guard starts only once the FIFO exists. It is chosen by who may get stuck: Vigila
        // frees a waiting reader, VigilaEscritor a waiting writer.
        if (hecho && espera == Lector) guardia_ = std::thread([this] { Vigila(); });
        if (hecho && espera == Escritor) guardia_ = std::thread([this] { VigilaEscritor(); });
        break;
    case EnlaceADispositivo:
        hecho = ::symlink("/dev/null", ruta_.constData()) == 0;
        break;
    case Dispositivo: // the null device's numbers: a character device that takes anything
        // Making a character device needs privileges on Linux; without them the constructor ends
        // the run here.
        hecho = ::mknod(ruta_.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
        break;
    case EnlaceAArchivo:
        hecho = ::symlink(DestinoEnlace().toLocal8Bit().constData(), ruta_.constData()) == 0;
        break;
    case EnlaceRoto:
        hecho = ::symlink(DestinoRoto().toLocal8Bit().constData(), ruta_.constData()) == 0;
        break;
    case Socket: {
        socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address and a copy one byte short of the field keep the path terminated.
        sockaddr_un dir{};
        dir.sun_family = AF_UNIX;
        ::strncpy(dir.sun_path, ruta_.constData(), sizeof dir.sun_path - 1);
        hecho = socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&dir), sizeof dir) == 0;
        break;
    }
    }
    if (!hecho) qFatal("cannot make %s: %s", ruta_.constData(), strerror(errno));
}

NoRegular::~NoRegular() {
    {
        // Setting the flag under the mutex keeps the guard from missing the notice between testing
        // it and going to sleep. The join must follow, since destroying a joinable thread ends the
        // program.
        std::lock_guard<std::mutex> l(mutex_);
        terminar_ = true;
    }
    aviso_.notify_all();
    if (guardia_.joinable()) guardia_.join();
    if (socket_ >= 0) ::close(socket_);
}

void NoRegular::Quita() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        terminar_ = true;
    }
    aviso_.notify_all();
    // The guard is gone before the name is, so it cannot open something else made there later.
    // After this the destructor finds nothing to join.
    if (guardia_.joinable()) guardia_.join();
    // rmdir fails on anything but a folder, which leaves the other kinds to unlink; a folder must
    // be empty.
    if (::rmdir(ruta_.constData()) != 0 && ::unlink(ruta_.constData()) != 0)
        qFatal("cannot remove %s: %s", ruta_.constData(), strerror(errno));
}

// Code that does not get stuck is done within the three seconds, and then the FIFO is never opened
// here and liberado_ stays unset.
void NoRegular::VigilaEscritor() {
    using namespace std::chrono_literals;
    std::unique_lock<std::mutex> l(mutex_);
    if (aviso_.wait_for(l, 3s, [this] { return terminar_; })) return;
    // A reader that never waits: a writer waiting in its open goes on, and what it writes is
    // taken here, so it neither waits again nor dies of a broken pipe.
    const int fd = ::open(ruta_.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (!terminar_) {
        char basura[4096];
        // Only bytes read prove that there was a writer, because this open succeeds without one.
        if (fd >= 0 && ::read(fd, basura, sizeof basura) > 0) liberado_ = true;
        aviso_.wait_for(l, 10ms, [this] { return terminar_; });
    }
    if (fd >= 0) ::close(fd);
}

void NoRegular::Vigila() {
    using namespace std::chrono_literals;
    std::unique_lock<std::mutex> l(mutex_);
    if (aviso_.wait_for(l, 3s, [this] { return terminar_; })) return;
    while (!terminar_) {
        // Opening for writing without waiting succeeds only while a reader has the FIFO open,
        // or waits in its open; that reader then goes on and finds the FIFO empty.
        const int fd = ::open(ruta_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // With no reader the open fails and is tried again 10 ms later; success alone proves a
        // reader was there, so liberado_ is set without any data passing.
        if (fd >= 0) {
            liberado_ = true;
            ::close(fd);
        }
        aviso_.wait_for(l, 10ms, [this] { return terminar_; });
    }
}

// The given environment replaces the inherited one entirely. The wait blocks this thread for up to
// 60 seconds without running its event loop.
Ejecucion EjecutaPrograma(const QString& programa, const QStringList& argumentos,
                          const QProcessEnvironment& entorno) {
    QProcess p;
    p.setProcessEnvironment(entorno);
    p.start(programa, argumentos);
    if (!p.waitForFinished(60000)) qWarning("%s did not finish", qPrintable(programa));
    QByteArray errores;
    // Empty lines and Qt's notices about standard paths are dropped, and each kept line ends in a
    // line feed: "a\n\nb" becomes "a\nb\n".
    for (const QByteArray& linea : p.readAllStandardError().split('\n'))
        if (!linea.isEmpty() && !linea.startsWith("QStandardPaths: ")) errores += linea + '\n';
    return {p.exitCode(), p.readAllStandardOutput(), errores};
}
