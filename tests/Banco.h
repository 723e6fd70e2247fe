// SPDX-License-Identifier: GPL-3.0-or-later
// Test bench shared by the test programs: a pseudo-terminal that plays the device, a fresh
// working folder per test, and a fixed clock.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <termios.h>
#include <thread>
#include <time.h>
#include <vector>

// The local time zone a test program runs in, set before main() so that the program gives the
// same answers whether ctest or a developer starts it.
#define KIVO_ZONA_HORARIA_DE_PRUEBA(zona)                                                          \
    namespace {                                                                                    \
    const bool zonaHorariaDePrueba = [] {                                                          \
        qputenv("TZ", zona);                                                                       \
        tzset();                                                                                   \
        return true;                                                                               \
    }();                                                                                           \
    }

// A device on the far side of a pseudo-terminal, reachable by the program as "COMn" through
// the port-link folder ($KIVO_PORT_DIR).
class DispositivoPty {
  public:
    explicit DispositivoPty(int numeroCom = 1);
    ~DispositivoPty();
    DispositivoPty(const DispositivoPty&) = delete;
    DispositivoPty& operator=(const DispositivoPty&) = delete;

    // Everything the program has put on the line so far (non-blocking).
    QByteArray Lee();
    // Reads until `n` bytes arrived or the wait runs out; returns what arrived.
    QByteArray LeeHasta(int n, int esperaMs = 3000);
    // Bytes with their arrival times, for tests that care about pacing.
    struct Llegada {
        char byte;
        qint64 ms;
    };
    std::vector<Llegada> LeeConHora(int n, int esperaMs);
    void Escribe(const QByteArray& datos);
    // The line settings of the device as the program left them.
    termios Termios() const;
    // Bytes the device has written that nobody has read from the line yet.
    int SinLeer() const;
    // What waits on the line for the program, taken by the test (the program has closed it).
    QByteArray LeeLinea();
    // Whether the line's exclusive-use flag (TIOCEXCL) is set.
    bool UsoExclusivo() const;
    // The device goes away: the far side closes.
    void Desconecta();
    QString RutaEsclavo() const { return esclavo_; }
    int Maestro() const { return maestro_; }

    // The link folder all devices of a test program live in.
    static QString CarpetaEnlaces();

  private:
    int maestro_ = -1;
    int esclavoAbierto_ = -1;
    QString esclavo_;
    QString enlace_;
    QElapsedTimer reloj_;
};

// A fresh, empty working folder for one test; the previous one is restored afterwards.
class CarpetaTrabajo {
  public:
    CarpetaTrabajo();
    ~CarpetaTrabajo();
    QString Ruta(const QString& nombre) const { return dir_.filePath(nombre); }
    void Escribe(const QString& nombre, const QByteArray& contenido) const;
    QByteArray Lee(const QString& nombre) const;
    static QByteArray LeeRuta(const QString& ruta); // any file; empty when there is none

  private:
    QTemporaryDir dir_;
    QString anterior_;
};

// Fixes the program's clock at a packed date and time until destroyed.
class RelojFijo {
  public:
    RelojFijo(int fecha, int hora);
    ~RelojFijo();
    void Fija(int fecha, int hora);

  private:
    std::atomic<int> fecha_, hora_; // read by the chart's worker too
};

// Something that is not a regular file, put at a name in the working folder where the program
// expects one of its files. For a FIFO a guard stands by: a reader still waiting in its open
// after a few seconds is let go (a writer opens and closes the FIFO), or, for a program that
// writes there (`espera` Escritor), a writer is let go (a reader opens the FIFO and takes what
// comes), and Liberado() tells, so that a program that waits there fails its test instead of
// hanging it.
class NoRegular {
  public:
    enum Clase {
        Carpeta,
        Fifo,
        EnlaceADispositivo,
        Socket,
        Dispositivo,
        EnlaceAArchivo,
        EnlaceRoto
    };
    enum Espera { Lector, Escritor };
    // The targets of the links: a regular file and a name where nothing stands, both outside
    // the working folder.
    static QString DestinoEnlace();
    static QString DestinoRoto();
    NoRegular(Clase clase, const QString& nombre, Espera espera = Lector);
    ~NoRegular();
    NoRegular(const NoRegular&) = delete;
    NoRegular& operator=(const NoRegular&) = delete;
    bool Liberado() const { return liberado_; }
    // Takes the thing away from its name (the guard stops first), so a regular file may come.
    void Quita();
    // The rows of a data table over the kinds of thing: columns `clase` and `codigo` (the
    // errno an open without waiting and without following links meets). The link to a device
    // only where the program under test may open a device at all.
    static void Filas(bool conEnlaceADispositivo);

  private:
    void Vigila();
    void VigilaEscritor();
    QByteArray ruta_;
    int socket_ = -1;
    std::thread guardia_;
    std::mutex mutex_;
    std::condition_variable aviso_;
    bool terminar_ = false;
    std::atomic<bool> liberado_{false};
};

// A real program run to its end (a minute at most): its exit code, its standard output, and its
// standard error less Qt's notice of a missing XDG_RUNTIME_DIR, which a test run has no say in.
struct Ejecucion {
    int codigo;
    QByteArray salida, errores;
};
Ejecucion
EjecutaPrograma(const QString& programa, const QStringList& argumentos,
                const QProcessEnvironment& entorno = QProcessEnvironment::systemEnvironment());
