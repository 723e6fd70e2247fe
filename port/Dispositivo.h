// SPDX-License-Identifier: GPL-3.0-or-later
// The platform's side of the serial component: how a port name maps to a device, why a device
// could not be opened, and what the driver can tell about its output. Everything ioctl- and
// path-specific lives here.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <map>
#include <optional>

// The COM names the program offers: COM1 .. COM<NumeroComMaximo>.
constexpr int NumeroComMaximo = 20;

// Where the device of a COM name comes from.
enum class OrigenRuta {
    Ninguno,        // not a COM name
    Linea,          // --port COMn=DEVICE on the command line
    Carpeta,        // the entry COMn of the folder $KIVO_PORT_DIR
    ArchivoUsuario, // the user's puertos.conf
    ArchivoSistema, // the system's puertos.conf
    Sistema,        // the system's default: /dev/ttyS<n-1>
};

// The devices named on the command line for this run (--port COMn=DEVICE), by COM number.
// The program's entry sets them once, before any port opens; an empty table undoes them.
void FijaDispositivosLinea(const std::map<int, QString>& tabla);

// A COM name resolved: the device path to open, where it came from, and for a file the file
// and line ("/etc/serialkivo/puertos.conf:3").
struct ResolucionPuerto {
    QString ruta;
    OrigenRuta origen = OrigenRuta::Ninguno;
    QString fuente;
};

// "COM1".."COM20" (any positive number) to the device path to open; empty for any other name.
// The name resolves, in this order, through the command line's table, then on Linux and macOS
// through $KIVO_PORT_DIR/COMn when that variable is set (a link to the device), then through
// the user's puertos.conf, then the system's, otherwise to /dev/ttyS<n-1>. The files are read
// at every call, so a name chosen meanwhile counts at once. A device named by a link is
// resolved to its real path, so that two names for one device share one lock.
ResolucionPuerto ResuelvePuerto(const QString& commPort);

// ResuelvePuerto's path; `origen`, when given, receives where it came from.
QString RutaDispositivo(const QString& commPort, OrigenRuta* origen = nullptr);

// One line for each line the user's and the system's puertos.conf skip, naming file and line.
QStringList AvisosArchivosPuertos();

// Why a device could not be opened, as plain values; the window puts it into words.
struct CausaApertura {
    int codigo = 0; // errno value (ENOENT, EACCES, EBUSY, ...); -1 when the system named none
    QString ruta;   // the device path that was tried
    OrigenRuta origen = OrigenRuta::Ninguno;
    QString grupo;          // EACCES: the group owning the device (or the folder that refused)
    QList<qint64> procesos; // EBUSY: the processes holding it, where the lock or the kernel says
    QString mensaje;        // the system's own message
};

// Finds out why opening `ruta` failed. `errnoApertura` is errno as the failed open left it and
// `mensajeApertura` the serial library's message; the code is believed only when that message is
// the system's text for it, so a failure the library found by itself (a lock held by a live
// process, say) is never mistaken for the last system error.
CausaApertura DiagnosticaApertura(const QString& ruta, int errnoApertura,
                                  const QString& mensajeApertura);

// --- Exclusive use ---
//
// The device is this process's alone through a lock the kernel drops when the process ends,
// however it ends: flock on a descriptor of the device, as other terminal programs take it,
// held while the port is open. The serial library's own means outlive a killed process: the
// terminal's exclusive-use flag (TIOCEXCL) stays set on a pseudo-terminal whose other side is
// still open, refusing every later open but root's, and its lock file stays in /run/lock.

// Opens `ruta` and takes its lock. The descriptor holding it (to be given to SueltaDispositivo
// when the port closes), or -1 with `falla` saying why: the system's code of a failed open, or
// EBUSY with the holder when another process has the lock (named by the lock file or by the
// kernel's list of locks).
int TomaDispositivo(const QString& ruta, CausaApertura& falla);
void SueltaDispositivo(int fd);

// Clears the terminal's exclusive-use flag of an open device: nothing of this process's use of
// the device may outlive it. Another program is kept out by the lock of TomaDispositivo.
void QuitaUsoExclusivo(qintptr handle);

// The lock file the serial library takes for `ruta` (the UUCP convention: LCK.. and the path
// below /dev with '/' as '_', in the first lock folder that has it or may get it).
QString ArchivoDeBloqueo(const QString& ruta);

// A lock file left by a process that no longer runs, which this user cannot remove: root's, in
// the sticky /run/lock, after a recorder run as root died. The serial library stops at it for
// good; the device is then opened by another path (RutaSinBloqueo), the lock of
// TomaDispositivo keeping other programs out.
struct BloqueoAbandonado {
    QString archivo; // as the system names it (/run/lock/LCK..ttyUSB0)
    qint64 proceso;  // the process it names
    QString causa;   // why it could not be removed, the system's message
};
// The lock file of `ruta` when it is such a one. One that can be removed is removed, and
// nothing is returned: the next open takes the device as usual.
std::optional<BloqueoAbandonado> QuitaBloqueoAbandonado(const QString& ruta);
// The device held open as `fd`, by a path of this process's own, whose lock file no other
// process has (/proc/<pid>/fd/<fd>).
QString RutaSinBloqueo(int fd);

// --- Line errors ---
//
// With parity on, the driver checks it (INPCK) and marks a character received with a parity or
// framing error, and a break, in the input instead of dropping it (PARMRK): the bytes 255 0
// before the character (a break reads as the character 0), and a 255 of the data doubled. The
// grouping rule closes a cluster at such an error, and the character itself goes on as it came.
// Overruns are not marked: the driver only counts them.

// Sets the driver's parity checking and marking on or off; off is the serial library's setting
// (errors ignored: IGNPAR). False when the device refused it.
bool FijaMarcasParidad(qintptr handle, bool marcar);

// Takes the marks out of the bytes read from a device with marking on, across reads: a mark
// cut by the end of one read is completed by the next.
class MarcasLinea {
  public:
    // Removes the marks from `datos` in place; true when one of them marked an error.
    bool Quita(QByteArray& datos);
    // The end of the input: a lone 255 left waiting is a data byte after all.
    void Termina(QByteArray& datos);

  private:
    int pendiente_ = 0; // bytes of a mark seen at the end of the last read: 255, or 255 0
};

// The stable names under /dev/serial/by-id/ that lead to the device `ruta`.
QStringList NombresPorId(const QString& ruta);

// Bytes still waiting in the driver's output queue of an open device; 0 where the driver
// cannot tell (a pseudo-terminal always reads 0).
qint64 ColaSalida(qintptr handle);

// Whether the driver says the transmitter has sent its last bit (the line status register's
// "transmitter empty"). True where the driver cannot tell: a pseudo-terminal, most USB
// adapters. On an on-board UART this covers the byte the output count leaves out: the one
// already in the transmitter.
bool TransmisorVacio(qintptr handle);

// Everything the driver holds for an open device, read at once: what is ready now and what its
// buffers hand over while it is read (a terminal's input buffer is refilled from the driver's
// own buffering a moment after each read). It stops when nothing more comes within a few
// milliseconds, and after a bounded amount and time, so a device that keeps sending cannot
// hold it. Used only when the port is about to close for good.
QByteArray VaciaEntrada(qintptr handle);
