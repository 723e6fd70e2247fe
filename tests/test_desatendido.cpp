// SPDX-License-Identifier: GPL-3.0-or-later
// Recording without a screen: the real executable with --headless and no display, a
// pseudo-terminal as the device, the day's file and standard output checked as a service
// manager would see them.
#include "app/SerialModemUnidad.h"
#include "tests/BancoVentana.h"

#include "port/Dispositivo.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// A record as the day's file holds it: time stamp, a blank, the line, CR LF.
const QRegularExpression Registro(QStringLiteral("^( [0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] "));

// The user a test plays the operator as: root opens any device and passes every lock.
constexpr uid_t Operador = 65534;

// A copy of the program the operator may run (the build folder may be closed to it).
QString ProgramaDelOperador() {
    static QTemporaryDir carpeta;
    static const QString copia = [] {
        const QString destino = carpeta.filePath("serialkivo");
        ::chmod(QFile::encodeName(carpeta.path()).constData(), 0755);
        if (!QFile::copy(KIVO_SERIALKIVO, destino)) qFatal("cannot copy the program");
        return destino;
    }();
    return copia;
}

struct Grabador {
    CarpetaTrabajo carpeta;
    QProcess proceso;
    QByteArray salida, errores;

    // With `comoOperador`, the program runs as the operator (setpriv), in a working folder of
    // its own. `datosConf`, when given, is the user's datos.conf.
    explicit Grabador(const QStringList& opciones, const QByteArray& masAjustes = {},
                      bool comoOperador = false, const QByteArray& datosConf = {}) {
        carpeta.Escribe("Settings.Txt",
                        Ajustes({9600, 0, 8, 0, 0, 0, 5, 1100, 250, 0, 50, 1000}) + masAjustes);
        if (!datosConf.isNull()) {
            QDir().mkpath(carpeta.Ruta("config/serialkivo"));
            carpeta.Escribe("config/serialkivo/datos.conf", datosConf);
        }
        QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
        entorno.remove("DISPLAY");
        entorno.remove("WAYLAND_DISPLAY");
        entorno.remove("QT_QPA_PLATFORM");
        // The settings files of the test's own (datos.conf), and a port tried again at once.
        entorno.insert("XDG_CONFIG_HOME", carpeta.Ruta("config"));
        entorno.insert("KIVO_REINTENTO_MS", "50");
        proceso.setWorkingDirectory(carpeta.Ruta("."));
        if (comoOperador) {
            const QByteArray ruta = QFile::encodeName(carpeta.Ruta("."));
            if (::chown(ruta.constData(), Operador, Operador) != 0) qFatal("chown");
            entorno.insert("HOME", carpeta.Ruta("."));
            entorno.remove("XDG_RUNTIME_DIR");
            entorno.remove("KIVO_PORT_DIR");
            proceso.setProcessEnvironment(entorno);
            proceso.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                                 ProgramaDelOperador(), "--headless"} +
                                         opciones);
            return;
        }
        proceso.setProcessEnvironment(entorno);
        proceso.start(KIVO_SERIALKIVO, QStringList{"--headless"} + opciones);
    }
    ~Grabador() {
        if (proceso.state() != QProcess::NotRunning) {
            proceso.kill();
            proceso.waitForFinished(2000);
        }
    }
    // Standard output so far, read as it comes.
    QString Salida() {
        salida += proceso.readAllStandardOutput();
        return QString::fromUtf8(salida);
    }
    QString Errores() {
        errores += proceso.readAllStandardError();
        return QString::fromUtf8(errores);
    }
    QByteArray Archivo() const {
        return carpeta.Lee(QString::fromStdString(TForm1::NombreArchivoDia()));
    }
};
} // namespace

class PruebaDesatendido : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { DispositivoPty::CarpetaEnlaces(); }
    void registraSinPantalla();
    void ningunaVentana();
    void reabreElDispositivoQueVuelve();
    void erroresASalidaDeErrores();
    void finDeLineaLF();
    void senalConArchivoNoRegular_data();
    void senalConArchivoNoRegular();
    void enEsperaSinMasDatos();
    void finDejaLaEntradaEnElDispositivo();
    void usoExclusivoMuereConElProceso();
    void bloqueoAbandonadoPorRoot();
    void unGrabadorPorCarpeta();
    void silencioSinPantalla();
};

namespace {
// The operator's runs need root to become the operator, and setpriv.
bool PuedeSerOperador() {
    return ::geteuid() == 0 && !QStandardPaths::findExecutable("setpriv").isEmpty();
}

// A pseudo-terminal the operator may open, as a serial device of the group dialout is to its
// members.
std::unique_ptr<DispositivoPty> DispositivoDelOperador() {
    auto dev = std::make_unique<DispositivoPty>(1);
    if (::chown(QFile::encodeName(dev->RutaEsclavo()).constData(), Operador, Operador) != 0)
        qFatal("chown");
    return dev;
}
} // namespace

void PruebaDesatendido::registraSinPantalla() {
    auto dev = std::make_unique<DispositivoPty>(2);
    Grabador g({"--com", "2", "--datalogger"});
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" Puerto COM2 Inicializado OK 9600 Paridad:0 "
                                                 "DataBits:8 Paro:0 Manual 0 5 1100 250 Normal\n"),
                             10000);
    dev->Escribe("DAT,0001,T=21.5\r\nT=21.5\r\nH=40%\r\nPARCIAL");
    QTRY_COMPARE_WITH_TIMEOUT(g.Archivo().count("\r\n"), 3, 5000);
    const QList<QByteArray> registros = g.Archivo().split('\n');
    QVERIFY(registros[0].endsWith(" DAT,0001,T=21.5(13)\r"));
    QVERIFY(registros[1].endsWith(" (10)T=21.5(13)\r"));
    QVERIFY(registros[2].endsWith(" (10)H=40%(13)\r"));
    for (int i = 0; i < 3; ++i) QVERIFY(QString::fromLatin1(registros[i]).contains(Registro));
    // The log on standard output, with the datalogger filter: no "DAT" line.
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" (10)H=40%(13)\n"), 5000);
    QVERIFY(g.Salida().contains(" (10)T=21.5(13)\n"));
    QVERIFY(!g.Salida().contains("DAT,0001"));

    // SIGTERM: exit 0 at once, the incomplete line is not recorded.
    g.proceso.terminate();
    QVERIFY(g.proceso.waitForFinished(2000));
    QCOMPARE(g.proceso.exitStatus(), QProcess::NormalExit);
    QCOMPARE(g.proceso.exitCode(), 0);
    QCOMPARE(g.Archivo().count("\r\n"), 3);
    QVERIFY(!g.Archivo().contains("PARCIAL"));
}

void PruebaDesatendido::ningunaVentana() {
    // A recorder without a screen makes no window at all: no platform plugin (not even the
    // offscreen one), no font opened, no font cache mapped, while it records as ever.
    auto dev = std::make_unique<DispositivoPty>(1);
    Grabador g({});
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" Puerto COM1 Inicializado OK "), 10000);
    dev->Escribe("una linea\r");
    QTRY_VERIFY_WITH_TIMEOUT(g.Archivo().endsWith(" una linea(13)\r\n"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" una linea(13)\n"), 5000);
    QFile mapas(QStringLiteral("/proc/%1/maps").arg(g.proceso.processId()));
    QVERIFY(mapas.open(QIODevice::ReadOnly));
    const QByteArray mapeado = mapas.readAll();
    QVERIFY(mapeado.contains("libQt6Core")); // the recorder's own map, read while it runs
    for (const QByteArray& linea : mapeado.split('\n')) {
        const QString ruta = QString::fromUtf8(linea.mid(linea.indexOf('/')));
        QVERIFY2(!ruta.contains(QStringLiteral("/platforms/")) &&
                     !ruta.contains(QStringLiteral("/fonts/")) &&
                     !ruta.contains(QStringLiteral("/fontconfig/")),
                 qPrintable(ruta));
    }
}

void PruebaDesatendido::reabreElDispositivoQueVuelve() {
    // No device at start: the failure is logged once, then the program tries again by itself.
    Grabador g({"--solo-archivo"});
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" Falla De Inicialización en Puerto COM1\n"),
                             10000);
    auto dev = std::make_unique<DispositivoPty>(1);
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" Puerto COM1 Inicializado OK "), 10000);
    QCOMPARE(g.Salida().count(" Falla De Inicialización en Puerto COM1\n"), 1);
    dev->Escribe("uno 123\r");
    QTRY_VERIFY_WITH_TIMEOUT(g.Archivo().endsWith(" uno 123(13)\r\n"), 5000);

    // The device goes away and comes back on a new pseudo-terminal.
    dev.reset();
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" Puerto COM1 Desconectado\n"), 5000);
    dev = std::make_unique<DispositivoPty>(1);
    QTRY_COMPARE_WITH_TIMEOUT(g.Salida().count(" Puerto COM1 Inicializado OK "), 2, 10000);
    dev->Escribe("dos 456\r");
    QTRY_VERIFY_WITH_TIMEOUT(g.Archivo().endsWith(" dos 456(13)\r\n"), 5000);
    // "Solamente a Archivo": records reach the file, not the log.
    QVERIFY(!g.Salida().contains("123(13)"));
    QVERIFY(!g.Salida().contains("456(13)"));
}

void PruebaDesatendido::erroresASalidaDeErrores() {
    // An error the window would show in its box goes to standard error, and recording goes on.
    auto dev = std::make_unique<DispositivoPty>(1);
    Grabador g({});
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" Puerto COM1 Inicializado OK "), 10000);
    const QString dia = QString::fromStdString(TForm1::NombreArchivoDia());
    QVERIFY(QDir(g.carpeta.Ruta(".")).mkdir(dia));
    dev->Escribe("primero\r");
    QTRY_VERIFY_WITH_TIMEOUT(g.Errores().contains("serialkivo: I/O error 21.\n"), 5000);
    QVERIFY(QDir(g.carpeta.Ruta(".")).rmdir(dia));
    dev->Escribe("segundo\r");
    QTRY_VERIFY_WITH_TIMEOUT(g.Archivo().contains(" segundo(13)\r\n"), 5000);
    QVERIFY(g.proceso.state() == QProcess::Running);
}

void PruebaDesatendido::finDeLineaLF() {
    // Line 13 of Settings.Txt at 1: a device that ends its lines with LF only is recorded line
    // by line.
    auto dev = std::make_unique<DispositivoPty>(1);
    Grabador g({}, "1\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" Puerto COM1 Inicializado OK "), 10000);
    dev->Escribe("T=21.5\nH=40.2\n");
    QTRY_COMPARE_WITH_TIMEOUT(g.Archivo().count("\r\n"), 2, 5000);
    const QList<QByteArray> registros = g.Archivo().split('\n');
    QVERIFY(registros[0].endsWith(" T=21.5(10)\r"));
    QVERIFY(registros[1].endsWith(" H=40.2(10)\r"));
}

void PruebaDesatendido::senalConArchivoNoRegular_data() { NoRegular::Filas(false); }

void PruebaDesatendido::senalConArchivoNoRegular() {
    // Whatever stands at the day's name, the recorder never waits in its open: it says why on
    // standard error, goes on logging what arrives, and a signal still ends it at once.
    QFETCH(int, clase);
    QFETCH(int, codigo);
    auto dev = std::make_unique<DispositivoPty>(1);
    QFile::remove(NoRegular::DestinoRoto());
    Grabador g({});
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" Puerto COM1 Inicializado OK "), 10000);
    NoRegular cosa(NoRegular::Clase(clase),
                   g.carpeta.Ruta(QString::fromStdString(TForm1::NombreArchivoDia())));
    dev->Escribe("primero\r");
    QTRY_VERIFY_WITH_TIMEOUT(
        g.Errores().contains(QString("serialkivo: I/O error %1.\n").arg(codigo)), 5000);
    dev->Escribe("segundo\r");
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" segundo(13)\n"), 5000);
    QElapsedTimer reloj;
    reloj.start();
    g.proceso.terminate();
    QVERIFY(g.proceso.waitForFinished(5000));
    qInfo("ended %lld ms after the signal", reloj.elapsed());
    QCOMPARE(g.proceso.exitStatus(), QProcess::NormalExit);
    QCOMPARE(g.proceso.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(NoRegular::DestinoRoto()));
}

// A record the day's file refused waits for it with nothing more coming from the device: the
// ticks go on by themselves until the file takes it.
void PruebaDesatendido::enEsperaSinMasDatos() {
    auto dev = std::make_unique<DispositivoPty>(1);
    Grabador g({});
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" Puerto COM1 Inicializado OK "), 10000);
    const QString nombre = QString::fromStdString(TForm1::NombreArchivoDia());
    NoRegular cosa(NoRegular::Carpeta, g.carpeta.Ruta(nombre));
    dev->Escribe("espera\r");
    QTRY_VERIFY_WITH_TIMEOUT(g.Errores().contains("serialkivo: I/O error 21.\n"), 5000);
    cosa.Quita();
    QTRY_VERIFY_WITH_TIMEOUT(g.Archivo().endsWith(" espera(13)\r\n"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(
        g.Salida().contains(" Archivo " + nombre + " disponible: 1 registros pendientes escritos"),
        5000);
}

// The device keeps sending while SIGTERM ends the recorder: each line it sent is in the day's
// file or still waits in the device for the next program, but for the one line the recorder
// had begun to take (a line not yet complete is not recorded).
void PruebaDesatendido::finDejaLaEntradaEnElDispositivo() {
    auto dev = std::make_unique<DispositivoPty>(1);
    Grabador g({"--solo-archivo"});
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" Puerto COM1 Inicializado OK "), 10000);
    std::atomic<bool> parar{false};
    QByteArray escrito;
    std::thread dispositivo([&] {
        QByteArray resto;
        for (int i = 1; !parar;) {
            if (resto.isEmpty())
                resto = "L" + QByteArray::number(i++).rightJustified(6, '0') + " 0123456789\r";
            const ssize_t n = ::write(dev->Maestro(), resto.constData(), size_t(resto.size()));
            if (n > 0) {
                escrito += resto.left(n);
                resto.remove(0, n);
            } else {
                pollfd p{dev->Maestro(), POLLOUT, 0};
                ::poll(&p, 1, 5);
            }
        }
    });
    // The recorder is at work (records in the day's file) before the signal comes.
    QTRY_VERIFY_WITH_TIMEOUT(g.Archivo().contains("(13)\r\n"), 10000);
    g.proceso.terminate();
    const bool terminado = g.proceso.waitForFinished(5000);
    QTest::qWait(200); // the device goes on a while after the recorder has gone
    parar = true;
    dispositivo.join();
    QVERIFY(terminado);
    QCOMPARE(g.proceso.exitCode(), 0);

    QByteArray registrado;
    for (const QByteArray& r : g.Archivo().split('\n'))
        if (!r.isEmpty()) registrado += r.mid(9).chopped(5) + '\r'; // no stamp, no "(13)" CR
    QVERIFY(!registrado.isEmpty());
    QVERIFY(escrito.startsWith(registrado));
    const QByteArray resto = dev->LeeLinea();
    QVERIFY2(escrito.endsWith(resto), "what waits in the device is not what was sent last");
    // Between the last line recorded and what waits in the device, at most the start of one
    // line: nothing whole went missing.
    const QByteArray hueco =
        escrito.mid(registrado.size(), escrito.size() - resto.size() - registrado.size());
    QVERIFY2(!hueco.contains('\r'), hueco.left(200).constData());
    qInfo("%lld lines recorded, %lld bytes left in the device", qint64(registrado.count('\r')),
          qint64(resto.size()));
}

// A recorder run by the operator, killed with SIGKILL, leaves nothing that keeps the next one
// out; while it runs, a second one is refused with its process id.
void PruebaDesatendido::usoExclusivoMuereConElProceso() {
    if (!PuedeSerOperador()) QSKIP("needs root and setpriv to play the operator");
    auto dev = DispositivoDelOperador();
    const QString puerto = "COM1=" + dev->RutaEsclavo();
    auto primero = std::make_unique<Grabador>(QStringList{"--port", puerto}, QByteArray(), true);
    QTRY_VERIFY_WITH_TIMEOUT(primero->Salida().contains(" Puerto COM1 Inicializado OK "), 10000);
    dev->Escribe("uno 1\r");
    QTRY_VERIFY_WITH_TIMEOUT(primero->Archivo().endsWith(" uno 1(13)\r\n"), 5000);

    Grabador segundo({"--port", puerto}, {}, true);
    QTRY_VERIFY_WITH_TIMEOUT(segundo.Salida().contains(" Falla De Inicialización"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        segundo.Salida().contains(QString(" Dispositivo %1: en uso por otro programa (proceso "
                                          "%2)\n")
                                      .arg(dev->RutaEsclavo())
                                      .arg(primero->proceso.processId())),
        5000);

    ::kill(pid_t(primero->proceso.processId()), SIGKILL);
    QVERIFY(primero->proceso.waitForFinished(5000));
    primero.reset();
    // The one that was refused opens the device at its next try: the killed one left nothing
    // that keeps it out.
    QTRY_VERIFY_WITH_TIMEOUT(segundo.Salida().contains(" Puerto COM1 Inicializado OK "), 10000);
    dev->Escribe("dos 2\r");
    QTRY_VERIFY_WITH_TIMEOUT(segundo.Archivo().endsWith(" dos 2(13)\r\n"), 5000);
    // A third one is refused in its turn, and opens the device once the second one has ended.
    Grabador tercero({"--port", puerto}, {}, true);
    QTRY_VERIFY_WITH_TIMEOUT(
        tercero.Salida().contains(QString(" Dispositivo %1: en uso por otro programa (proceso "
                                          "%2)\n")
                                      .arg(dev->RutaEsclavo())
                                      .arg(segundo.proceso.processId())),
        10000);
    segundo.proceso.terminate();
    QVERIFY(segundo.proceso.waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(tercero.Salida().contains(" Puerto COM1 Inicializado OK "), 10000);
    dev->Escribe("tres 3\r");
    QTRY_VERIFY_WITH_TIMEOUT(tercero.Archivo().endsWith(" tres 3(13)\r\n"), 5000);
    tercero.proceso.terminate();
    QVERIFY(tercero.proceso.waitForFinished(5000));
}

// A lock file a recorder run as root left in the sticky /run/lock when it died: the operator
// cannot remove it, and records all the same, saying once which file it went past and why.
void PruebaDesatendido::bloqueoAbandonadoPorRoot() {
    if (!PuedeSerOperador()) QSKIP("needs root and setpriv to play the operator");
    auto dev = DispositivoDelOperador();
    const QString archivo = ArchivoDeBloqueo(dev->RutaEsclavo());
    const QString real = QFileInfo(QFileInfo(archivo).absolutePath()).canonicalFilePath() + "/" +
                         QFileInfo(archivo).fileName();
    if (!QFileInfo(QFileInfo(real).absolutePath()).isWritable() ||
        !(QFileInfo(QFileInfo(real).absolutePath()).permissions() & QFile::WriteOther))
        QSKIP("no lock folder that every user may write");
    // The process the file names has ended.
    QProcess muerto;
    muerto.start("sh", {"-c", "echo $$"});
    QVERIFY(muerto.waitForFinished(5000));
    const qint64 pid = muerto.readAllStandardOutput().trimmed().toLongLong();
    QVERIFY(pid > 0);
    {
        QFile::remove(archivo); // root's own file, whatever stood there
        QFile bloqueo(archivo);
        QVERIFY(bloqueo.open(QIODevice::WriteOnly));
        bloqueo.write(QByteArray::number(pid) + "\nserialkivo\n" +
                      QSysInfo::machineHostName().toUtf8() + "\n");
        bloqueo.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                               QFile::ReadOther);
    }
    struct Quita {
        QString archivo;
        ~Quita() { QFile::remove(archivo); }
    } quita{archivo};

    Grabador g({"--port", "COM1=" + dev->RutaEsclavo()}, {}, true);
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" Puerto COM1 Inicializado OK "), 10000);
    const QString aviso = QString(" Archivo de bloqueo %1 del proceso %2, que ya no existe: no se "
                                  "puede borrar (%3); el puerto se abre sin él\n")
                              .arg(real)
                              .arg(pid)
                              .arg("permiso denegado");
    QTRY_VERIFY2_WITH_TIMEOUT(g.Salida().contains(aviso), qPrintable(g.Salida()), 5000);
    dev->Escribe("tres 3\r");
    QTRY_VERIFY_WITH_TIMEOUT(g.Archivo().endsWith(" tres 3(13)\r\n"), 5000);
    QCOMPARE(g.Salida().count(aviso), 1);
    QVERIFY(QFile::exists(archivo)); // root's file stays root's
    g.proceso.terminate();
    QVERIFY(g.proceso.waitForFinished(5000));
    QCOMPARE(g.proceso.exitCode(), 0);
}

// Two recorders in one working folder would mix two devices in one day's file: the second is
// refused at its start, with the folder and the first one's PID, and records nothing there. The
// lock dies with the process that held it, however it ends. Reading the folder needs no lock.
void PruebaDesatendido::unGrabadorPorCarpeta() {
    DispositivoPty uno(1), dos(2);
    auto primero = std::make_unique<Grabador>(QStringList{"--com", "1"});
    QTRY_VERIFY_WITH_TIMEOUT(primero->Salida().contains(" Puerto COM1 Inicializado OK "), 10000);
    uno.Escribe("T=1.5\r");
    QTRY_VERIFY_WITH_TIMEOUT(primero->Archivo().endsWith(" T=1.5(13)\r\n"), 5000);
    const QString carpeta = QFileInfo(primero->carpeta.Ruta(".")).canonicalFilePath();

    // The second one, sent to the same folder by --carpeta from elsewhere.
    const auto corre = [&carpeta](QProcess& p, const QStringList& opciones) {
        QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
        entorno.remove("DISPLAY");
        entorno.remove("WAYLAND_DISPLAY");
        entorno.remove("QT_QPA_PLATFORM");
        p.setProcessEnvironment(entorno);
        p.setWorkingDirectory(QDir::tempPath());
        p.start(KIVO_SERIALKIVO, QStringList{"--carpeta", carpeta} + opciones);
        QVERIFY(p.waitForStarted(5000));
    };
    QProcess segundo;
    corre(segundo, {"--headless", "--com", "2"});
    QVERIFY(segundo.waitForFinished(10000));
    QCOMPARE(segundo.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(segundo.readAllStandardError()),
             QStringLiteral(" Carpeta %1 ya en uso por serialkivo (PID %2): cada equipo necesita "
                            "su carpeta de trabajo\n")
                 .arg(carpeta)
                 .arg(primero->proceso.processId()));
    QCOMPARE(segundo.readAllStandardOutput(), QByteArray());

    // The CSV of the folder, read while it is held.
    QProcess csv;
    corre(csv, {"--csv"});
    QVERIFY(csv.waitForFinished(10000));
    QCOMPARE(csv.exitCode(), 0);
    QVERIFY(csv.readAllStandardOutput().contains("1.5"));

    // The first one killed: the folder is free for the next one.
    ::kill(pid_t(primero->proceso.processId()), SIGKILL);
    QVERIFY(primero->proceso.waitForFinished(5000));
    QProcess tercero;
    corre(tercero, {"--headless", "--com", "2"});
    QByteArray salida;
    QTRY_VERIFY_WITH_TIMEOUT(
        (salida += tercero.readAllStandardOutput()).contains(" Puerto COM2 Inicializado OK "),
        10000);
    dos.Escribe("T=2.5\r");
    QTRY_VERIFY_WITH_TIMEOUT(primero->Archivo().endsWith(" T=2.5(13)\r\n"), 5000);
    tercero.terminate();
    QVERIFY(tercero.waitForFinished(5000));
    QCOMPARE(tercero.exitCode(), 0);
}

// datos.conf's sin_datos: a device silent that long is told once on standard output and in
// the events file, with the moment it last sent (or the port opened), and again after what it
// sends next; a value that is not a number of seconds is said on standard error and nothing is
// watched.
void PruebaDesatendido::silencioSinPantalla() {
    auto dev = std::make_unique<DispositivoPty>(1);
    const QRegularExpression silencio(QStringLiteral(
        "(^|\n)( [0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] Puerto COM1 sin datos desde "
        "([0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\n"));
    {
        Grabador g({}, {}, false, "decimal=punto\nsin_datos=1\n");
        QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" Puerto COM1 Inicializado OK "), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(g.Salida().count(silencio), 1, 10000);
        dev->Escribe("T=1\r");
        QTRY_COMPARE_WITH_TIMEOUT(g.Salida().count(silencio), 2, 10000);
        const QString salida = g.Salida();
        const qsizetype registro = salida.indexOf(" T=1(13)\n");
        QVERIFY(registro > salida.indexOf(silencio));
        QVERIFY(salida.indexOf(silencio, registro) > registro);
        QByteArray eventos;
        for (const QString& nombre : QDir(g.carpeta.Ruta(".")).entryList({"EVENTOS_*.Txt"}))
            eventos += g.carpeta.Lee(nombre);
        QCOMPARE(QString::fromUtf8(eventos).count(QRegularExpression(" sin datos desde ")), 2);
        QVERIFY(!g.Errores().contains("datos.conf"));
    }
    Grabador g({}, {}, false, "# del equipo\nsin_datos=1m\n");
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" Puerto COM1 Inicializado OK "), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        g.Errores().contains(
            QStringLiteral(
                "serialkivo: Archivo %1, línea 2: sin_datos=1m no vale; no se vigila el silencio\n")
                .arg(g.carpeta.Ruta("config/serialkivo/datos.conf"))),
        10000);
}

QTEST_GUILESS_MAIN(PruebaDesatendido)
#include "test_desatendido.moc"
