// SPDX-License-Identifier: GPL-3.0-or-later
// Settings.Txt, the port button, "Inicializa" and "Cerrar Puerto", through the real window,
// with a pseudo-terminal as the device; why a port could not be opened, and the device behind
// the status label.
#include "app/Archivado.h"
#include "port/ArchivoPuertos.h"
#include "port/Dispositivo.h"
#include "tests/BancoVentana.h"
#include "util/Archivos.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <iostream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {
const QByteArray AjustesCompletos =
    "19200\r\n2\r\n7\r\n2\r\n0, manual\r\n500\r\n30\r\n600\r\n40\r\n"
    "1\r\n20\r\n2500\r\n";

// Picks COMn with the port button, as the operator does.
void Selecciona(Programa& p, int n) {
    while (p->Serial1.CommPort() != QString("COM%1").arg(n))
        QTest::mouseClick(p->BotSelPuerto1, Qt::LeftButton);
}

QString Grupo(const QString& ruta) {
    struct stat st {};
    if (::stat(QFile::encodeName(ruta).constData(), &st) != 0) return {};
    const group* g = ::getgrgid(st.st_gid);
    return g ? QString::fromLocal8Bit(g->gr_name) : QString::number(st.st_gid);
}

QByteArray Contenido(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Unsets an environment variable for one test.
struct SinVariable {
    const char* nombre;
    QByteArray valor;
    explicit SinVariable(const char* n) : nombre(n), valor(qgetenv(n)) { qunsetenv(n); }
    ~SinVariable() { qputenv(nombre, valor); }
};

// Runs this test program again with `argumentos` as an operator who is not root: root opens
// any device whatever its permissions, so a test run by root plays the operator as the user
// "nobody", from a copy of the program that user may run. Returns what it printed, by line.
QStringList ComoOperador(const QStringList& argumentos, const QProcessEnvironment& entorno) {
    QTemporaryDir copia;
    QString programa = QCoreApplication::applicationFilePath();
    QProcess hijo;
    if (::geteuid() == 0) {
        ::chmod(QFile::encodeName(copia.path()).constData(), 0755);
        const QString destino = copia.filePath("test_ajustes");
        if (!QFile::copy(programa, destino)) qFatal("cannot copy the test program");
        programa = destino;
        hijo.setChildProcessModifier([] {
            constexpr uid_t nadie = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(nadie) != 0 || ::setuid(nadie) != 0)
                ::_exit(99);
        });
    }
    QProcessEnvironment e = entorno;
    e.insert("TMPDIR", "/tmp");
    e.insert("HOME", "/tmp");
    hijo.setProcessEnvironment(e);
    hijo.start(programa, argumentos);
    if (!hijo.waitForFinished(60000) || hijo.exitCode() != 0)
        qWarning("operator run failed: %s", hijo.readAllStandardError().constData());
    return QString::fromUtf8(hijo.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}
} // namespace

class PruebaAjustes : public QObject {
    Q_OBJECT
    QTemporaryDir configuracion;
  private slots:
    void initTestCase() {
        DispositivoPty::CarpetaEnlaces();
        // The user's port file of these tests is their own, empty unless a test writes it.
        qputenv("XDG_CONFIG_HOME", configuracion.path().toLocal8Bit());
    }
    void cleanup() {
        FijaDispositivosLinea({});
        QFile::remove(ArchivoPuertosUsuario());
    }

    void lecturaDelArchivo_data();
    void lecturaDelArchivo();
    void sinArchivoValoresPorDefecto();
    void noRegularValoresPorDefecto_data();
    void noRegularValoresPorDefecto();
    void errorDeLecturaAlIniciar();
    void ajustesLleganAlPuerto();
    void inicializaDosVecesNoReabre();
    void intervaloSoloAlCrear();
    void puertoTomadoPorOtroPrograma();
    void causaDeLaFalla_data();
    void causaDeLaFalla();
    void causaConOtroUsuario_data();
    void causaConOtroUsuario();
    void letreroMuestraDispositivo();
    void archivoDePuertos_data();
    void archivoDePuertos();
    void muchasLineasMalas();
    void menuDeDispositivos();
    void escrituraDelArchivoDePuertos_data();
    void escrituraDelArchivoDePuertos();
    void archivoDePuertosDeSoloLectura();
    void botonDePuertoCicla();
    void cerrarPuerto();
    void dispositivoDesapareceYVuelve_data();
    void dispositivoDesapareceYVuelve();
    void vuelveSoloVeinteVeces();
    void perdidoAbandonado_data();
    void perdidoAbandonado();
    void silencioDelDispositivo();
};

namespace {
// The warnings about a settings file that would silently stop the program.
QString AvisoLF(int linea) {
    return QString(" Archivo Settings.Txt, línea %1: fin de línea LF sin CR, los valores quedan "
                   "juntos; conviértalo a CR LF")
        .arg(linea);
}
QString AvisoLineas(int leidas) {
    return QString(" Archivo Settings.Txt: solo %1 de 12 líneas; desde la línea %2 los valores "
                   "se toman como 0")
        .arg(leidas)
        .arg(leidas + 1);
}
const QString AvisoVelocidad = " Archivo Settings.Txt, línea 1: velocidad 0";
const QString AvisoIntervalo =
    " Archivo Settings.Txt, línea 11: intervalo 0, no se procesa lo recibido ni se envía";
} // namespace

void PruebaAjustes::lecturaDelArchivo_data() {
    QTest::addColumn<QByteArray>("archivo");
    QTest::addColumn<QString>("reporte");
    QTest::addColumn<int>("intervalo");
    QTest::addColumn<int>("periodo");
    QTest::addColumn<QStringList>("avisos");
    QTest::newRow("complete") << AjustesCompletos
                              << " Puerto COM1 Inicializado OK 19200 Paridad:2 DataBits:7 Paro:2 "
                                 "Manual 500 30 600 40 Rápido"
                              << 20 << 2500 << QStringList{};
    QTest::newRow("period floor, auto only on 1")
        << Ajustes({9600, 0, 8, 0, 2, 1100, 250, 1100, 250, 0, 50, 20})
        << " Puerto COM1 Inicializado OK 9600 Paridad:0 DataBits:8 Paro:0 Manual 1100 250 1100 250 "
           "Normal"
        << 50 << 100 << QStringList{};
    QTest::newRow("fraction, data bits 9")
        << QByteArray(
               "9600.5\r\n0\r\n9\r\n0\r\n1\r\n1100\r\n250\r\n1100\r\n250\r\n0\r\n50\r\n15000\r\n")
        << " Puerto COM1 Inicializado OK 9600 Paridad:0 DataBits:9 Paro:0 Auto 1100 250 1100 250 "
           "Normal"
        << 50 << 15000 << QStringList{};
    QTest::newRow("low 8 and 16 bits")
        << Ajustes({9600, 258, 264, 513, 1, 70000, 65537, 3, 65536 + 7, 1, 50, 100})
        << " Puerto COM1 Inicializado OK 9600 Paridad:2 DataBits:8 Paro:1 Auto 70000 1 3 7 Rápido"
        << 50 << 100 << QStringList{};
    // Twelve digits in the period line saturate, and nothing overflows.
    QTest::newRow("too many digits")
        << Ajustes({9600, 0, 8, 0, 1, 1100, 250, 1100, 250, 0, 50}) + "123456789012\r\n"
        << " Puerto COM1 Inicializado OK 9600 Paridad:0 DataBits:8 Paro:0 Auto 1100 250 1100 250 "
           "Normal"
        << 50 << 999999999 << QStringList{};
    // LF-only lines are harmless while every line has a comma: the rest of a line is skipped.
    QTest::newRow("LF only, comments")
        << QByteArray("4800,a\n0,b\n8,c\n0,d\n1,e\n1100,f\n250,g\n1100,h\n250,i\n0,j\n50,k\n"
                      "100,l\n")
        << " Puerto COM1 Inicializado OK 4800 Paridad:0 DataBits:8 Paro:0 Auto 1100 250 1100 250 "
           "Normal"
        << 50 << 100 << QStringList{};

    // Files that would silently stop the program: the values stay as read, the log says why.
    QTest::newRow("short file") << QByteArray("4800\r\n")
                                << " Puerto COM1 Inicializado OK 4800 Paridad:0 DataBits:0 Paro:0 "
                                   "Manual 0 0 0 0 Normal"
                                << 0 << 100 << QStringList{AvisoLineas(1), AvisoIntervalo};
    QTest::newRow("eleven lines") << Ajustes({9600, 0, 8, 0, 1, 1100, 250, 1100, 250, 0, 50})
                                  << " Puerto COM1 Inicializado OK 9600 Paridad:0 DataBits:8 "
                                     "Paro:0 Auto 1100 250 1100 250 Normal"
                                  << 50 << 100 << QStringList{AvisoLineas(11)};
    QTest::newRow("LF only") << QByteArray("9600\n0\n8\n0\n1,x\n")
                             << " Puerto COM1 Inicializado OK 96000801 Paridad:0 DataBits:0 Paro:0 "
                                "Manual 0 0 0 0 Normal"
                             << 0 << 100 << QStringList{AvisoLF(1), AvisoLineas(1), AvisoIntervalo};
    QTest::newRow("LF only, no comments")
        << QByteArray("9600\n0\n8\n0\n1\n1100\n250\n1100\n250\n0\n50\n15000\n")
        << " Puerto COM1 Inicializado OK 999999999 Paridad:0 DataBits:0 Paro:0 Manual 0 0 0 0 "
           "Normal"
        << 0 << 100 << QStringList{AvisoLF(1), AvisoLineas(1), AvisoIntervalo};
    QTest::newRow("LF from line 3")
        << QByteArray("9600\r\n0\r\n8\n0\n1\n1100\n250\n1100\n250\n0\n50\n15000\r\n")
        << " Puerto COM1 Inicializado OK 9600 Paridad:0 DataBits:255 Paro:0 Manual 0 0 0 0 Normal"
        << 0 << 100 << QStringList{AvisoLF(3), AvisoLineas(3), AvisoIntervalo};
    QTest::newRow("empty") << QByteArray("")
                           << " Puerto COM1 Inicializado OK 0 Paridad:0 DataBits:0 Paro:0 Manual 0 "
                              "0 0 0 Normal"
                           << 0 << 100
                           << QStringList{AvisoLineas(0), AvisoVelocidad, AvisoIntervalo};
    QTest::newRow("garbage") << QByteArray("hola mundo")
                             << " Puerto COM1 Inicializado OK 0 Paridad:0 DataBits:0 Paro:0 Manual "
                                "0 0 0 0 Normal"
                             << 0 << 100
                             << QStringList{AvisoLineas(1), AvisoVelocidad, AvisoIntervalo};
    QTest::newRow("all NUL") << QByteArray(300, '\0')
                             << " Puerto COM1 Inicializado OK 0 Paridad:0 DataBits:0 Paro:0 Manual "
                                "0 0 0 0 Normal"
                             << 0 << 100
                             << QStringList{AvisoLineas(1), AvisoVelocidad, AvisoIntervalo};
    QTest::newRow("Ctrl-Z after line 5")
        << QByteArray("9600\r\n0\r\n8\r\n0\r\n1\r\n\x1a"
                      "1100\r\n250\r\n1100\r\n250\r\n0\r\n50\r\n"
                      "15000\r\n")
        << " Puerto COM1 Inicializado OK 9600 Paridad:0 DataBits:8 Paro:0 Auto 0 0 0 0 Normal" << 0
        << 100 << QStringList{AvisoLineas(5), AvisoIntervalo};
    QTest::newRow("interval 0") << Ajustes({9600, 0, 8, 0, 1, 1100, 250, 1100, 250, 0, 0, 1000})
                                << " Puerto COM1 Inicializado OK 9600 Paridad:0 DataBits:8 Paro:0 "
                                   "Auto 1100 250 1100 250 Normal"
                                << 0 << 1000 << QStringList{AvisoIntervalo};
    QTest::newRow("baud 0") << Ajustes({0, 0, 8, 0, 0, 1100, 250, 1100, 250, 0, 50, 1000})
                            << " Puerto COM1 Inicializado OK 0 Paridad:0 DataBits:8 Paro:0 Manual "
                               "1100 250 1100 250 Normal"
                            << 50 << 1000 << QStringList{AvisoVelocidad};
}

void PruebaAjustes::lecturaDelArchivo() {
    QFETCH(QByteArray, archivo);
    QFETCH(QString, reporte);
    QFETCH(int, intervalo);
    QFETCH(int, periodo);
    QFETCH(QStringList, avisos);
    DispositivoPty dev;
    Programa p(archivo);
    QCOMPARE(p->IntervaloTick, intervalo);
    QCOMPARE(p->Timer1.interval(), intervalo == 0 ? 50 : intervalo);
    QCOMPARE(p->PeriodoCNC, periodo);
    // The warnings come at start, and again at every "Inicializa" (which reads the file again).
    QCOMPARE(p.Log(), avisos);
    p.Inicializa();
    QCOMPARE(p.Log(), avisos + avisos + QStringList{reporte});
    QCOMPARE(p->LetAbierto->text(), "Puerto COM1 Abierto");
    QVERIFY(p.errores.isEmpty());
}

void PruebaAjustes::sinArchivoValoresPorDefecto() {
    DispositivoPty dev;
    Programa p;
    QCOMPARE(p->IntervaloTick, 50);
    QCOMPARE(p->PeriodoCNC, 15000);
    p.Inicializa();
    QCOMPARE(p.Log(), QStringList{" Puerto COM1 Inicializado OK 9600 Paridad:0 DataBits:8 Paro:0 "
                                  "Auto 1100 250 1100 250 Normal"});
    // When the file goes away the extra times of the earlier read stay; switching automatic
    // times back on replaces the per-character ones from the table.
    p.carpeta.Escribe("Settings.Txt", Ajustes({9600, 1, 8, 0, 0, 11, 22, 33, 44, 0, 50, 100}));
    p.Inicializa();
    QFile::remove(p.carpeta.Ruta("Settings.Txt"));
    p.Inicializa();
    QCOMPARE(p.Log().last(), " Puerto COM1 Inicializado OK 9600 Paridad:0 DataBits:8 Paro:0 Auto "
                             "1100 22 1100 44 Normal");
}

void PruebaAjustes::noRegularValoresPorDefecto_data() {
    QTest::addColumn<int>("clase");
    QTest::newRow("folder") << int(NoRegular::Carpeta);
    QTest::newRow("FIFO") << int(NoRegular::Fifo);
    QTest::newRow("link to a device") << int(NoRegular::EnlaceADispositivo);
}

void PruebaAjustes::noRegularValoresPorDefecto() {
    // Something that is not a file where Settings.Txt should be: the same as no file. The
    // defaults apply silently, creation runs to its end, nothing waits.
    QFETCH(int, clase);
    CarpetaTrabajo carpeta;
    NoRegular cosa(NoRegular::Clase(clase), "Settings.Txt");
    QStringList errores;
    TForm1 f([&](const QString&, const QString& m) { errores << m; });
    f.Timer1.stop();
    QVERIFY(!cosa.Liberado());
    QVERIFY(errores.isEmpty());
    QCOMPARE(f.width(), 620);
    QCOMPARE(f.Serial1.CommPort(), "COM1");
    QCOMPARE(f.IntervaloTick, 50);
    QCOMPARE(f.PeriodoCNC, 15000);
    QVERIFY(f.Memo1->toPlainText().isEmpty());
    DispositivoPty dev;
    f.show();
    QTest::mouseClick(f.BotAbrir, Qt::LeftButton);
    QCOMPARE(f.Memo1->toPlainText(), " Puerto COM1 Inicializado OK 9600 Paridad:0 DataBits:8 "
                                     "Paro:0 Auto 1100 250 1100 250 Normal");
    QVERIFY(errores.isEmpty());
}

void PruebaAjustes::errorDeLecturaAlIniciar() {
    // A read that fails after the file opened: the error is shown, the rest of the creation
    // step is skipped and the window still opens.
    CarpetaTrabajo carpeta;
    carpeta.Escribe("Settings.Txt",
                    Ajustes({19200, 0, 8, 0, 1, 1100, 250, 1100, 250, 0, 40, 1000}));
    QStringList errores;
    ProvocaFalloLectura(EIO);
    TForm1 f([&](const QString&, const QString& m) { errores << m; });
    f.Timer1.stop();
    const QString mensaje = QString("I/O error %1.").arg(EIO);
    QCOMPARE(errores, QStringList{mensaje});
    QCOMPARE(f.width(), 827);
    QCOMPARE(f.Serial1.CommPort(), "COM2");
    // And at "Inicializa": the dialog, no report line, the port stays closed.
    f.show();
    ProvocaFalloLectura(EIO);
    QTest::mouseClick(f.BotAbrir, Qt::LeftButton);
    QCOMPARE(errores, (QStringList{mensaje, mensaje}));
    QVERIFY(f.Memo1->toPlainText().isEmpty());
    QVERIFY(!f.Serial1.Active());
}

void PruebaAjustes::ajustesLleganAlPuerto() {
    DispositivoPty dev;
    Programa p(Ajustes({38400, 1, 8, 2, 1, 0, 0, 0, 0, 0, 50, 100}));
    p.Inicializa();
    const termios t = dev.Termios();
    QCOMPARE(cfgetospeed(&t), speed_t(B38400));
    QCOMPARE(t.c_cflag & (CSTOPB | PARODD), tcflag_t(CSTOPB | PARODD));
}

void PruebaAjustes::inicializaDosVecesNoReabre() {
    DispositivoPty dev;
    Programa p(Ajustes({9600, 0, 8, 0, 1, 1100, 60000, 1100, 250, 0, 50, 100}));
    p.Inicializa();
    dev.Escribe("abc");
    QTRY_COMPARE_WITH_TIMEOUT(p->Serial1.BytesEnEspera(), 3, 2000);
    p.carpeta.Escribe("Settings.Txt",
                      Ajustes({19200, 0, 8, 0, 1, 1100, 60000, 1100, 250, 0, 50, 100}));
    p.Inicializa();
    // A reopen would have discarded the waiting bytes.
    QCOMPARE(p->Serial1.BytesEnEspera(), 3);
    QCOMPARE(p.Log().size(), 2);
    QVERIFY(p.Log()[0].contains(" OK 9600 "));
    QVERIFY(p.Log()[1].contains(" OK 19200 Paridad:0 DataBits:8 Paro:0 Auto 1100 60000 1100 250"));
}

void PruebaAjustes::intervaloSoloAlCrear() {
    Programa p(Ajustes({9600, 0, 8, 0, 1, 1100, 250, 1100, 250, 0, 40, 100}), false);
    QCOMPARE(p->Timer1.interval(), 40);
    QVERIFY(p->Timer1.isActive());
    p.carpeta.Escribe("Settings.Txt",
                      Ajustes({9600, 0, 8, 0, 1, 1100, 250, 1100, 250, 0, 0, 3000}));
    p.Inicializa();
    QCOMPARE(p->IntervaloTick, 0);
    QCOMPARE(p->Timer1.interval(), 40);
    QVERIFY(p->Timer1.isActive());
    QCOMPARE(p->PeriodoCNC, 3000);
}

void PruebaAjustes::puertoTomadoPorOtroPrograma() {
    DispositivoPty dev;
    QProcess otro;
    otro.start(QCoreApplication::applicationFilePath(), {"--sostener", "COM1"});
    QVERIFY(otro.waitForReadyRead(10000));
    QCOMPARE(otro.readAll().trimmed(), QByteArray("abierto"));
    Programa p;
    p.Inicializa();
    // The other program's lock file names it.
    QCOMPARE(p.Log(), (QStringList{" Falla De Inicialización en Puerto COM1",
                                   QString(" Dispositivo %1: en uso por otro programa (proceso %2)")
                                       .arg(dev.RutaEsclavo())
                                       .arg(otro.processId())}));
    QCOMPARE(p->LetAbierto->text(), "Puerto COM1 Cerrado");
    QVERIFY(!p->PuertoAbierto);
    otro.closeWriteChannel();
    QVERIFY(otro.waitForFinished(10000));
    p.Inicializa();
    QVERIFY(p->PuertoAbierto);
    QCOMPARE(p->LetAbierto->text(), "Puerto COM1 Abierto");
}

void PruebaAjustes::causaDeLaFalla_data() {
    QTest::addColumn<int>("com");
    QTest::addColumn<bool>("enlace");         // a device linked as COMn in $KIVO_PORT_DIR
    QTest::addColumn<QString>("dispositivo"); // --port COMn=this, when not empty
    QTest::addColumn<bool>("sinCarpeta");     // KIVO_PORT_DIR not set
    QTest::addColumn<QString>("causa");       // the line after the failure; %1: the link folder
    QTest::newRow("no link in KIVO_PORT_DIR")
        << 5 << false << "" << false << " Dispositivo %1/COM5: no existe";
    // --port comes before the folder's working link.
    QTest::newRow("--port to nothing") << 6 << true << "/nonexistent/ttyUSB7" << false
                                       << " Dispositivo /nonexistent/ttyUSB7: no existe";
    QTest::newRow("default name, no device")
        << 20 << false << "" << true
        << " Dispositivo /dev/ttyS19: no existe; para un adaptador USB use --port "
           "COM20=/dev/ttyUSB0 o KIVO_PORT_DIR";
    QTest::newRow("not a terminal")
        << 7 << false << "/dev/null" << false << " Dispositivo /dev/null: no es un puerto serie";
}

void PruebaAjustes::causaDeLaFalla() {
    QFETCH(int, com);
    QFETCH(bool, enlace);
    QFETCH(QString, dispositivo);
    QFETCH(bool, sinCarpeta);
    QFETCH(QString, causa);
    std::unique_ptr<DispositivoPty> dev;
    if (enlace) dev = std::make_unique<DispositivoPty>(com);
    if (!dispositivo.isEmpty()) FijaDispositivosLinea({{com, dispositivo}});
    const QString carpeta = DispositivoPty::CarpetaEnlaces();
    std::unique_ptr<SinVariable> sin;
    if (sinCarpeta) {
        if (QFileInfo::exists(QString("/dev/ttyS%1").arg(com - 1)))
            QSKIP("this machine has the serial device");
        sin = std::make_unique<SinVariable>("KIVO_PORT_DIR");
    }
    Programa p;
    Selecciona(p, com);
    p.Inicializa();
    QCOMPARE(p.Log(), (QStringList{QString(" Falla De Inicialización en Puerto COM%1").arg(com),
                                   QString(causa).replace("%1", carpeta)}));
    QCOMPARE(p->LetAbierto->text(), QString("Puerto COM%1 Cerrado").arg(com));
}

void PruebaAjustes::causaConOtroUsuario_data() {
    QTest::addColumn<QString>("caso");
    QTest::newRow("device without permission") << "device";
    QTest::newRow("folder without permission") << "folder";
    QTest::newRow("held without a lock file") << "held";
}

// The operator, not root, presses "Inicializa" on COM1 in a program of its own.
void PruebaAjustes::causaConOtroUsuario() {
    QFETCH(QString, caso);
    DispositivoPty dev;
    const QString esclavo = dev.RutaEsclavo();
    const QByteArray rutaEsclavo = QFile::encodeName(esclavo);
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    QStringList argumentos{"--inicializa"};
    QTemporaryDir carpeta;
    int tenedor = -1;
    QString causa;
    if (caso == "device") {
        ::chmod(rutaEsclavo.constData(), 0);
        argumentos << esclavo;
        causa = QString(" Dispositivo %1: permiso denegado; el usuario debe pertenecer al grupo %2")
                    .arg(esclavo, Grupo(esclavo));
    } else if (caso == "folder") {
        QFile::link(esclavo, carpeta.filePath("COM1"));
        ::chmod(QFile::encodeName(carpeta.path()).constData(), 0);
        entorno.insert("KIVO_PORT_DIR", carpeta.path());
        causa = QString(" Dispositivo %1/COM1: permiso denegado; el usuario debe pertenecer al "
                        "grupo %2")
                    .arg(carpeta.path(), Grupo(carpeta.path()));
    } else {
        // Held the way a program that takes no lock file holds it: the terminal's exclusive
        // flag alone. Which process holds it, the kernel shows only to its owner (and root).
        ::chmod(rutaEsclavo.constData(), 0666);
        tenedor = ::open(rutaEsclavo.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(tenedor >= 0 && ::ioctl(tenedor, TIOCEXCL) == 0);
        argumentos << esclavo;
        causa = QString(" Dispositivo %1: en uso por otro programa").arg(esclavo);
        if (::geteuid() != 0) causa += QString(" (proceso %1)").arg(::getpid());
    }
    const QStringList log = ComoOperador(argumentos, entorno);
    if (tenedor >= 0) ::close(tenedor);
    ::chmod(QFile::encodeName(carpeta.path()).constData(), 0700);
    QCOMPARE(log, (QStringList{" Falla De Inicialización en Puerto COM1", causa}));
}

void PruebaAjustes::letreroMuestraDispositivo() {
    DispositivoPty dev;
    FijaDispositivosLinea({{3, "/dev/null"}});
    Programa p;
    // From the start, before any "Inicializa"; then for every name the port button picks.
    QCOMPARE(p->LetAbierto->toolTip(), "Dispositivo de COM1: " + dev.RutaEsclavo());
    QTest::mouseClick(p->BotSelPuerto1, Qt::LeftButton);
    QCOMPARE(p->LetAbierto->toolTip(),
             "Dispositivo de COM2: " + DispositivoPty::CarpetaEnlaces() + "/COM2");
    QTest::mouseClick(p->BotSelPuerto1, Qt::LeftButton);
    QCOMPARE(p->LetAbierto->toolTip(), QString("Dispositivo de COM3: /dev/null"));
    // A link that changes meanwhile shows when the tip is asked for.
    Selecciona(p, 2);
    DispositivoPty otro(2);
    QHelpEvent ayuda(QEvent::ToolTip, QPoint(2, 2), p->LetAbierto->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(p->LetAbierto, &ayuda);
    QCOMPARE(p->LetAbierto->toolTip(), "Dispositivo de COM2: " + otro.RutaEsclavo());
}

void PruebaAjustes::escrituraDelArchivoDePuertos_data() {
    QTest::addColumn<QByteArray>("antes"); // null: no file
    QTest::addColumn<int>("com");
    QTest::addColumn<QByteArray>("despues");
    QTest::addColumn<bool>("enlace"); // the user's file is a link to one elsewhere
    // Written on a Windows machine: CR LF, a Latin-1 comment, the last line without its end.
    QTest::newRow("CR LF, Latin-1, no last line end")
        << QByteArray("# m\xe1quina del taller\r\nCOM1=/dev/ttyS0\r\nCOM2=/dev/ttyUSB7") << 2
        << QByteArray("# m\xe1quina del taller\r\nCOM1=/dev/ttyS0\r\nCOM2=%1") << false;
    QTest::newRow("a new name after a last line without its end")
        << QByteArray("# m\xe1quina\r\nCOM1=/dev/ttyS0") << 3
        << QByteArray("# m\xe1quina\r\nCOM1=/dev/ttyS0\r\nCOM3=%1") << false;
    QTest::newRow("a new name in a file of LF lines")
        << QByteArray("COM1=/dev/ttyS0\n") << 2 << QByteArray("COM1=/dev/ttyS0\nCOM2=%1\n")
        << false;
    QTest::newRow("the first of two lines of the name, blanks and all")
        << QByteArray("  COM2 = /dev/a \t\r\n#COM2=/dev/c\r\nCOM2=/dev/b\r\n\r\n") << 2
        << QByteArray("COM2=%1\r\n#COM2=/dev/c\r\nCOM2=/dev/b\r\n\r\n") << false;
    QTest::newRow("no file") << QByteArray() << 4 << QByteArray("COM4=%1\n") << false;
    QTest::newRow("an empty file") << QByteArray("") << 4 << QByteArray("COM4=%1\n") << false;
    QTest::newRow("through a link") << QByteArray("COM1=/dev/ttyS0\r\n# \xfc\r\n") << 1
                                    << QByteArray("COM1=%1\r\n# \xfc\r\n") << true;
}

// The device chosen for a name is written into the user's puertos.conf, every other byte of the
// file as it was.
void PruebaAjustes::escrituraDelArchivoDePuertos() {
    QFETCH(QByteArray, antes);
    QFETCH(int, com);
    QFETCH(QByteArray, despues);
    QFETCH(bool, enlace);
    SinVariable sin("KIVO_PORT_DIR");
    const QString archivo = ArchivoPuertosUsuario();
    QVERIFY(QDir().mkpath(QFileInfo(archivo).path()));
    QTemporaryDir otra;
    const QString destino = enlace ? otra.filePath("mis-puertos.conf") : archivo;
    if (enlace) QVERIFY(QFile::link(destino, archivo));
    if (!antes.isNull()) {
        QFile f(destino);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(antes);
    }
    Programa p;
    Selecciona(p, com);
    p->AsignaDispositivo("/dev/ttyACM0");
    QCOMPARE(Contenido(destino), QByteArray(despues).replace("%1", "/dev/ttyACM0"));
    QCOMPARE(QFileInfo(archivo).isSymLink(), enlace);
    QCOMPARE(p->LetAbierto->toolTip(), QString("Dispositivo de COM%1: /dev/ttyACM0").arg(com));
    QCOMPARE(QDir(QFileInfo(destino).path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    QFile::remove(archivo);
}

// A puertos.conf the operator cannot write (made read-only) stays as it is, and the log says
// so in words.
void PruebaAjustes::archivoDePuertosDeSoloLectura() {
    if (::geteuid() != 0) QSKIP("needs root to play the operator");
    QTemporaryDir carpeta;
    ::chmod(QFile::encodeName(carpeta.path()).constData(), 0755);
    const QString archivo = carpeta.filePath("serialkivo/puertos.conf");
    QVERIFY(QDir().mkpath(QFileInfo(archivo).path()));
    {
        QFile f(archivo);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("COM1=/dev/ttyS0\r\n");
    }
    ::chmod(QFile::encodeName(archivo).constData(), 0444);
    const QByteArray ruta = QFile::encodeName(QFileInfo(archivo).path());
    QVERIFY(::chown(ruta.constData(), 65534, 65534) == 0);
    QVERIFY(::chown(QFile::encodeName(archivo).constData(), 65534, 65534) == 0);
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert("XDG_CONFIG_HOME", carpeta.path());
    entorno.remove("KIVO_PORT_DIR");
    const QStringList log = ComoOperador({"--asigna", "1", "/dev/ttyACM0"}, entorno);
    QCOMPARE(
        log,
        QStringList{QString(" Archivo %1: no se puede escribir (permiso denegado)").arg(archivo)});
    QCOMPARE(Contenido(archivo), QByteArray("COM1=/dev/ttyS0\r\n"));
}

void PruebaAjustes::botonDePuertoCicla() {
    Programa p;
    QStringList vistos;
    for (int i = 0; i < 20; ++i) {
        QTest::mouseClick(p->BotSelPuerto1, Qt::LeftButton);
        vistos << p->Serial1.CommPort();
    }
    QCOMPARE(vistos.first(), "COM2");
    QCOMPARE(vistos[18], "COM20");
    QCOMPARE(vistos.last(), "COM1");
    QCOMPARE(p->BotSelPuerto1->text(), "Puerto 1");
    // While the port is open the button changes nothing, not even its caption.
    DispositivoPty dev;
    p.Inicializa();
    QTest::mouseClick(p->BotSelPuerto1, Qt::LeftButton);
    QCOMPARE(p->Serial1.CommPort(), "COM1");
    QCOMPARE(p->NumPuerto, 1);
    QCOMPARE(p->BotSelPuerto1->text(), "Puerto 1");
    // A port with no device fails and shows its name.
    QTest::mouseClick(p->BotCerrar, Qt::LeftButton);
    QTest::mouseClick(p->BotSelPuerto1, Qt::LeftButton);
    QTest::mouseClick(p->BotSelPuerto1, Qt::LeftButton);
    p.Inicializa();
    QCOMPARE(p.Log().mid(p.Log().size() - 2, 1),
             QStringList{" Falla De Inicialización en Puerto COM3"});
    QCOMPARE(p->LetAbierto->text(), "Puerto COM3 Cerrado");
}

void PruebaAjustes::cerrarPuerto() {
    DispositivoPty dev;
    Programa p;
    QCOMPARE(p->LetAbierto->text(), "Puerto 1 Cerrado");
    QTest::mouseClick(p->BotCerrar, Qt::LeftButton);
    QVERIFY(p.Log().isEmpty());
    QCOMPARE(p->LetAbierto->text(), "Puerto COM1 Cerrado");
    p.Inicializa();
    QTest::mouseClick(p->BotCerrar, Qt::LeftButton);
    QCOMPARE(p.Log().last(), " Puerto COM1 Cerrado ");
    QVERIFY(!p->Serial1.Active());
    QVERIFY(!p->PuertoAbierto);
    // Closing frees the device for others.
    TSerialPortNG otro;
    otro.SetCommPort("COM1");
    otro.SetActive(true);
    QVERIFY(otro.Active());
}

void PruebaAjustes::dispositivoDesapareceYVuelve_data() {
    QTest::addColumn<int>("extraRxMs");
    QTest::addColumn<bool>("enLaVentana");
    // Where the line is when the device goes: still waiting at the port for the grouping rule,
    // or taken by the window and waiting for the next tick.
    QTest::newRow("waiting at the port") << 60000 << false;
    QTest::newRow("waiting for the tick") << 5 << true;
}

void PruebaAjustes::dispositivoDesapareceYVuelve() {
    QFETCH(int, extraRxMs);
    QFETCH(bool, enLaVentana);
    auto dev = std::make_unique<DispositivoPty>();
    Programa p(Ajustes({9600, 0, 8, 0, 1, 1100, extraRxMs, 1100, 250, 0, 50, 100}));
    RelojFijo reloj(20240305, 90507);
    QSignalSpy cambios(p.form.get(), &TForm1::CambioPuerto);
    const auto estados = [&cambios] {
        QList<EstadoPuerto> e;
        for (const auto& c : cambios) e << c[0].value<EstadoPuerto>();
        return e;
    };
    p.Inicializa();
    p.Inicializa(); // open already: no change
    QCOMPARE(estados(), QList{EstadoPuerto::Abierto});
    QVERIFY(cambios[0][1].toString().startsWith(" Puerto COM1 Inicializado OK 9600"));
    // The device goes in the middle of a line.
    dev->Escribe("T=21.5\rMITAD-ANTES");
    if (enLaVentana)
        QTRY_COMPARE_WITH_TIMEOUT(p->PendienteRx[1].Tamano(), size_t(18), 2000);
    else
        QTRY_COMPARE_WITH_TIMEOUT(p->Serial1.BytesEnEspera(), 18, 2000);
    dev.reset();
    QTRY_COMPARE_WITH_TIMEOUT(p.Log().last(), QString(" 9:05:07 Puerto COM1 Desconectado"), 3000);
    QCOMPARE(p->LetAbierto->text(), "Puerto COM1 Desconectado");
    QVERIFY(!p->PuertoAbierto);
    QCOMPARE(estados(), (QList{EstadoPuerto::Abierto, EstadoPuerto::Desconectado}));
    QCOMPARE(cambios.last()[1].toString(), " Puerto COM1 Desconectado");
    // What arrived before the loss was recorded before the loss is told, with no tick; the
    // line cut short as it stands, without a CR it never got.
    QCOMPARE(p.Log().mid(p.Log().size() - 3),
             (QStringList{" 9:05:07 T=21.5(13)", " 9:05:07 MITAD-ANTES",
                          " 9:05:07 Puerto COM1 Desconectado"}));
    const QByteArray antes(" 9:05:07 T=21.5(13)\r\n 9:05:07 MITAD-ANTES\r\n");
    QCOMPARE(p.carpeta.Lee("SAL_20240305.Txt"), antes);
    QVERIFY(!p->HayDatosRx(1));
    QCOMPARE(p->Edit2->text(), "");
    p.Ticks(1);
    QCOMPARE(p.Log().filter("T=21.5(13)").size(), 1);
    // Sends while the device is away are lost quietly.
    p->EncolaTx(1, "xy");
    p.Ticks(2);
    // "Inicializa" while it is away fails as it always has: the port shows closed and the
    // retries end with it.
    const QTimer* reintento = p->findChild<QTimer*>(QStringLiteral("ReintentoPuerto"));
    QVERIFY(reintento && reintento->isActive());
    p.Inicializa();
    QCOMPARE(p.Log().mid(p.Log().size() - 2, 1),
             QStringList{" Falla De Inicialización en Puerto COM1"});
    QCOMPARE(p->LetAbierto->text(), "Puerto COM1 Cerrado");
    QVERIFY(!reintento->isActive());
    QCOMPARE(estados().last(), EstadoPuerto::Cerrado); // the loss given up
    // One "Inicializa" opens it again once the device is back.
    DispositivoPty otro;
    p.Inicializa();
    QVERIFY(p->PuertoAbierto);
    QVERIFY(p.Log().last().contains("Inicializado OK"));
    QCOMPARE(p->LetAbierto->text(), "Puerto COM1 Abierto");
    QVERIFY(!reintento->isActive());
    QCOMPARE(estados().last(), EstadoPuerto::Abierto); // back
    p->BotCerrarClick();
    QCOMPARE(estados().last(), EstadoPuerto::Cerrado);
    QCOMPARE(cambios.last()[1].toString(), " Puerto COM1 Cerrado ");
    QCOMPARE(cambios.size(), 5);
    p.Inicializa();
    p->EncolaTx(1, "ok");
    p.Ticks(1);
    QCOMPARE(otro.LeeHasta(2), QByteArray("ok"));
    // The new connection's first line is a record of its own (the row whose receive time lets
    // it reach the window within the test).
    if (!enLaVentana) return;
    otro.Escribe("PRIMERA-DESPUES\r");
    QTRY_COMPARE_WITH_TIMEOUT(p->PendienteRx[1].Tamano(), size_t(16), 2000);
    p.Ticks(1);
    QCOMPARE(p.carpeta.Lee("SAL_20240305.Txt"), antes + " 9:05:07 PRIMERA-DESPUES(13)\r\n");
}

// A device unplugged and plugged back, again and again, with the tick running as it runs for
// the operator: each loss is logged once with its time and shows on the label, the same device
// is tried again without a word until it is back, and then the usual report is logged and
// recording goes on. Every line the device sent is in the day's file once, and the events file
// has each change once.
void PruebaAjustes::vuelveSoloVeinteVeces() {
    constexpr int Vueltas = 20;
    auto dev = std::make_unique<DispositivoPty>();
    RelojFijo reloj(20240305, 90507);
    Programa p(Ajustes({9600, 0, 8, 0, 0, 0, 5, 1100, 250, 0, 50, 1000}), false);
    p->ReintentoPuertoMs = 20;
    Archivado archivado(*p);
    const QTimer* reintento = p->findChild<QTimer*>(QStringLiteral("ReintentoPuerto"));
    p.Inicializa();
    QVERIFY(p->PuertoAbierto);
    const QString abierto = p.Log().last();
    QVERIFY(abierto.startsWith(" Puerto COM1 Inicializado OK 9600 Paridad:0"));
    QByteArray registros;
    QStringList log = p.Log(); // what the window logged at its start, then the report
    QByteArray eventos = " 9:05:07 Programa iniciado\r\n 9:05:07" + abierto.toUtf8() + "\r\n";
    for (int i = 1; i <= Vueltas; ++i) {
        const QByteArray linea = "linea " + QByteArray::number(i);
        dev->Escribe(linea + "\r");
        registros += " 9:05:07 " + linea + "(13)\r\n";
        QTRY_COMPARE_WITH_TIMEOUT(p.carpeta.Lee("SAL_20240305.Txt"), registros, 5000);
        log << " 9:05:07 " + QString::fromLatin1(linea) + "(13)";
        dev.reset();
        QTRY_COMPARE_WITH_TIMEOUT(p.Log().size(), log.size() + 1, 5000);
        log << " 9:05:07 Puerto COM1 Desconectado";
        QCOMPARE(p.Log(), log);
        QCOMPARE(p->LetAbierto->text(), "Puerto COM1 Desconectado");
        QVERIFY(!p->PuertoAbierto);
        // Tries while the device is away fail without a word.
        QVERIFY(reintento && reintento->isActive());
        QSignalSpy intentos(reintento, &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(intentos.size() >= 2, 5000);
        QCOMPARE(p.Log(), log);
        dev = std::make_unique<DispositivoPty>();
        QTRY_VERIFY_WITH_TIMEOUT(p->PuertoAbierto, 5000);
        log << abierto;
        QCOMPARE(p.Log(), log);
        QCOMPARE(p->LetAbierto->text(), "Puerto COM1 Abierto");
        QVERIFY(!reintento->isActive()); // an open port is not tried
        eventos += " 9:05:07 Puerto COM1 Desconectado\r\n 9:05:07" + abierto.toUtf8() + "\r\n";
    }
    dev->Escribe("ultima\r");
    registros += " 9:05:07 ultima(13)\r\n";
    QTRY_COMPARE_WITH_TIMEOUT(p.carpeta.Lee("SAL_20240305.Txt"), registros, 5000);
    QCOMPARE(p.carpeta.Lee("EVENTOS_20240305.Txt"), eventos);
    QVERIFY(p.errores.isEmpty());
}

void PruebaAjustes::perdidoAbandonado_data() {
    QTest::addColumn<bool>("conBotonPuerto"); // the port button, else "Cerrar Puerto"
    QTest::newRow("Cerrar Puerto") << false;
    QTest::newRow("another COM") << true;
}

// The operator gives up a lost device: the retries stop at once, the log says nothing, the label
// shows the port closed and the events file has the close; a device back later stays closed.
void PruebaAjustes::perdidoAbandonado() {
    QFETCH(bool, conBotonPuerto);
    auto dev = std::make_unique<DispositivoPty>();
    RelojFijo reloj(20240305, 90507);
    Programa p(Ajustes({9600, 0, 8, 0, 0, 0, 5, 1100, 250, 0, 50, 1000}));
    p->ReintentoPuertoMs = 20;
    Archivado archivado(*p);
    QSignalSpy cambios(p.form.get(), &TForm1::CambioPuerto);
    p.Inicializa();
    dev.reset();
    QTRY_COMPARE_WITH_TIMEOUT(p.Log().last(), QString(" 9:05:07 Puerto COM1 Desconectado"), 5000);
    const QTimer* reintento = p->findChild<QTimer*>(QStringLiteral("ReintentoPuerto"));
    QVERIFY(reintento);
    QSignalSpy intentos(reintento, &QTimer::timeout);
    QTRY_VERIFY_WITH_TIMEOUT(intentos.size() >= 2, 5000);
    const QStringList log = p.Log();
    reloj.Fija(20240305, 90600);
    QTest::mouseClick(conBotonPuerto ? p->BotSelPuerto1 : p->BotCerrar, Qt::LeftButton);
    QVERIFY(!reintento->isActive());
    QCOMPARE(p.Log(), log);
    QCOMPARE(p->LetAbierto->text(), "Puerto COM1 Cerrado");
    QCOMPARE(p->BotSelPuerto1->text(), conBotonPuerto ? "Puerto 2" : "Puerto : 1");
    QCOMPARE(cambios.size(), 3);
    QCOMPARE(cambios.last()[0].value<EstadoPuerto>(), EstadoPuerto::Cerrado);
    QVERIFY(p.carpeta.Lee("EVENTOS_20240305.Txt")
                .endsWith(" 9:05:07 Puerto COM1 Desconectado\r\n"
                          " 9:06:00 Puerto COM1 Cerrado \r\n"));
    // A second press finds nothing to give up.
    QTest::mouseClick(p->BotCerrar, Qt::LeftButton);
    QCOMPARE(cambios.size(), 3);
    // The device back: nothing opens it but "Inicializa".
    DispositivoPty otro(1);
    QCoreApplication::processEvents();
    QVERIFY(!reintento->isActive());
    QVERIFY(!p->PuertoAbierto);
    QCOMPARE(p.Log(), log);
}

// A port that receives nothing for the time set is told once, in the log and the events file,
// with the moment it last received (or opened); what the device sends next ends the silence
// without a word, and a silence after that is told again. The test makes the time run out
// (the timer's deadline, brought to now) instead of sitting it out. Unset, nothing is watched.
void PruebaAjustes::silencioDelDispositivo() {
    DispositivoPty dev;
    RelojFijo reloj(20240305, 90407);
    Programa p(Ajustes({9600, 0, 8, 0, 0, 0, 5, 1100, 250, 0, 50, 1000}));
    QTimer* silencio = p->findChild<QTimer*>(QStringLiteral("SilencioPuerto"));
    QVERIFY(silencio);
    QCOMPARE(p->SilencioMs, 0);
    p.Inicializa();
    QVERIFY(p->PuertoAbierto);
    QVERIFY(!silencio->isActive());
    QTest::mouseClick(p->BotCerrar, Qt::LeftButton);

    p->SilencioMs = 600000;
    Archivado archivado(*p);
    QSignalSpy datos(p.form.get(), &TForm1::CambioDatos);
    p.Inicializa();
    const QString abierto = p.Log().last();
    QVERIFY(abierto.startsWith(" Puerto COM1 Inicializado OK 9600"));
    QVERIFY(silencio->isActive());
    QCOMPARE(silencio->interval(), 600000);
    QStringList log = p.Log();
    reloj.Fija(20240305, 90507);
    silencio->start(0);
    log << " 9:05:07 Puerto COM1 sin datos desde 9:04:07";
    QTRY_COMPARE(p.Log(), log);
    QVERIFY(p->SinDatos());
    QCOMPARE(datos.size(), 1);
    QCOMPARE(datos[0][0].toBool(), true);
    QCOMPARE(datos[0][1].toString(), " Puerto COM1 sin datos desde 9:04:07");
    QVERIFY(!silencio->isActive()); // told once
    p.Ticks(2);
    QCOMPARE(p.Log(), log);

    reloj.Fija(20240305, 90600);
    dev.Escribe("T=1\r");
    QTRY_COMPARE_WITH_TIMEOUT(p->PendienteRx[1].Tamano(), size_t(4), 5000);
    p.Ticks(1);
    log << " 9:06:00 T=1(13)";
    QCOMPARE(p.Log(), log);
    QVERIFY(!p->SinDatos());
    QCOMPARE(datos.size(), 2);
    QCOMPARE(datos[1][0].toBool(), false);
    QCOMPARE(datos[1][1].toString(), QString());
    QVERIFY(silencio->isActive());
    QCOMPARE(silencio->interval(), 600000);
    p.Ticks(1); // a tick that receives nothing leaves the deadline where it is
    QCOMPARE(datos.size(), 2);

    reloj.Fija(20240305, 90700);
    silencio->start(0);
    log << " 9:07:00 Puerto COM1 sin datos desde 9:06:00";
    QTRY_COMPARE(p.Log(), log);
    QCOMPARE(datos.size(), 3);
    QCOMPARE(p.carpeta.Lee("EVENTOS_20240305.Txt"),
             " 9:04:07 Programa iniciado\r\n 9:04:07" + abierto.toUtf8() +
                 "\r\n 9:05:07 Puerto COM1 sin datos desde 9:04:07\r\n"
                 " 9:07:00 Puerto COM1 sin datos desde 9:06:00\r\n");
    // A close ends the watch and the silence, and the close tells it.
    QTest::mouseClick(p->BotCerrar, Qt::LeftButton);
    QVERIFY(!silencio->isActive());
    QVERIFY(!p->SinDatos());
    QCOMPARE(datos.size(), 3);
    QVERIFY(p.errores.isEmpty());
}

void PruebaAjustes::archivoDePuertos_data() {
    QTest::addColumn<QByteArray>("contenido"); // the user's puertos.conf; %1: the device
    QTest::addColumn<QString>("antes");        // "carpeta": a link COM4 in $KIVO_PORT_DIR,
                                               // "linea": --port COM4=/dev/null
    QTest::addColumn<QString>("dispositivo");  // what COM4 opens; %1: the file's device
    QTest::addColumn<QStringList>("avisos");   // the log at start; %2: the file
    QTest::newRow("the file maps COM4") << QByteArray("# the adapter\n\nCOM4=%1\n") << ""
                                        << "%1" << QStringList();
    QTest::newRow("spaces around the name and the device") << QByteArray("  COM4 = %1  \n") << ""
                                                           << "%1" << QStringList();
    QTest::newRow("KIVO_PORT_DIR before the file") << QByteArray("COM4=%1\n") << "carpeta"
                                                   << "carpeta" << QStringList();
    QTest::newRow("--port before the file") << QByteArray("COM4=%1\n") << "linea"
                                            << "/dev/null" << QStringList();
    QTest::newRow("bad lines told at start with file and line, and skipped")
        << QByteArray("COM21=/dev/ttyUSB3\nCOM4=%1\nbasura\nCOM4=/dev/null\nCOM5=\n") << ""
        << "%1"
        << QStringList{" Archivo %2, línea 1: COM21 fuera de COM1..COM20; se ignora",
                       " Archivo %2, línea 3: se espera COMn=DISPOSITIVO; se ignora",
                       " Archivo %2, línea 4: COM4 ya está en la línea 2; se ignora",
                       " Archivo %2, línea 5: se espera COMn=DISPOSITIVO; se ignora"};
}

// A COM name found in the user's puertos.conf, with no terminal to give --port or
// KIVO_PORT_DIR: the program opens that device.
void PruebaAjustes::archivoDePuertos() {
    QFETCH(QByteArray, contenido);
    QFETCH(QString, antes);
    QFETCH(QString, dispositivo);
    QFETCH(QStringList, avisos);
    DispositivoPty dev(9);
    std::unique_ptr<DispositivoPty> enlazado;
    std::unique_ptr<SinVariable> sin;
    if (antes == "carpeta")
        enlazado = std::make_unique<DispositivoPty>(4);
    else
        sin = std::make_unique<SinVariable>("KIVO_PORT_DIR");
    if (antes == "linea") FijaDispositivosLinea({{4, "/dev/null"}});
    const QString archivo = ArchivoPuertosUsuario();
    QVERIFY(archivo.startsWith(configuracion.path() + "/serialkivo/"));
    QVERIFY(QDir().mkpath(QFileInfo(archivo).path()));
    QFile f(archivo);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QString::fromUtf8(contenido).arg(dev.RutaEsclavo()).toUtf8());
    f.close();
    if (antes == "carpeta") dispositivo = enlazado->RutaEsclavo();
    dispositivo.replace("%1", dev.RutaEsclavo());
    for (QString& a : avisos) a.replace("%2", archivo);

    Programa p;
    QCOMPARE(p.Log(), avisos);
    p->Memo1->Limpia();
    Selecciona(p, 4);
    QCOMPARE(p->LetAbierto->toolTip(), "Dispositivo de COM4: " + dispositivo);
    if (dispositivo == "/dev/null") return;
    p.Inicializa();
    QVERIFY2(p->PuertoAbierto, qPrintable(p.Log().join('\n')));
    p->Serial1.SendString("hola");
    QCOMPARE((antes == "carpeta" ? *enlazado : dev).LeeHasta(4), QByteArray("hola"));
}

// A file of thousands of lines that are not names: the first ten are told, then how many more.
// (A larger file than the 64 KB any settings file may have is not read at all.)
void PruebaAjustes::muchasLineasMalas() {
    SinVariable sin("KIVO_PORT_DIR");
    const QString archivo = ArchivoPuertosUsuario();
    QVERIFY(QDir().mkpath(QFileInfo(archivo).path()));
    QByteArray malas;
    for (int i = 0; i < 5000; ++i) malas += "basura " + QByteArray::number(i) + "\n";
    QFile f(archivo);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("COM3=/dev/null\n" + malas);
    f.close();
    Programa p;
    QStringList esperado;
    for (int linea = 2; linea <= 11; ++linea)
        esperado << QString(" Archivo %1, línea %2: se espera COMn=DISPOSITIVO; se ignora")
                        .arg(archivo)
                        .arg(linea);
    esperado << " … y 4990 líneas más con errores";
    QCOMPARE(p.Log(), esperado);
    Selecciona(p, 3);
    QCOMPARE(p->LetAbierto->toolTip(), QString("Dispositivo de COM3: /dev/null"));
}

// A right-click on the port button lists the serial devices found now; choosing one writes
// the selected name's line into the user's file, keeping the other lines, and the status
// label's tip shows it at once.
void PruebaAjustes::menuDeDispositivos() {
    SinVariable sin("KIVO_PORT_DIR");
    const QString archivo = ArchivoPuertosUsuario();
    QVERIFY(QDir().mkpath(QFileInfo(archivo).path()));
    QFile f(archivo);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("# puertos del taller\nCOM1=/dev/ttyS0\nCOM2=/dev/ttyUSB7\n");
    f.close();
    Programa p;
    Selecciona(p, 2);
    const auto puertos = QSerialPortInfo::availablePorts();
    QStringList entradas;
    bool elegido = false;
    QTimer vigia;
    connect(&vigia, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) return;
        vigia.stop();
        for (QAction* a : menu->actions())
            entradas << a->text(); // the title first, then one entry a device
        // The first device, chosen as the operator does: down to it, Enter.
        if (!puertos.isEmpty()) {
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
            elegido = true;
        } else {
            menu->close();
        }
    });
    vigia.start(10);
    // The right button's press as the window system hands it over: a context-menu request.
    const QPoint punto(5, 5);
    QContextMenuEvent clic(QContextMenuEvent::Mouse, punto, p->BotSelPuerto1->mapToGlobal(punto));
    QApplication::sendEvent(p->BotSelPuerto1, &clic);
    QTRY_VERIFY_WITH_TIMEOUT(!vigia.isActive(), 10000);
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QCOMPARE(entradas.size(), 1 + std::max<qsizetype>(puertos.size(), 1));
    QVERIFY2(entradas[0].contains("COM2"), qPrintable(entradas[0]));
    if (elegido) {
        const QString sistema = puertos.first().systemLocation();
        QVERIFY2(entradas[1].startsWith(sistema), qPrintable(entradas[1]));
        const QStringList porId = NombresPorId(sistema);
        const QString escrito = porId.isEmpty() ? sistema : porId.first();
        QCOMPARE(Contenido(archivo),
                 "# puertos del taller\nCOM1=/dev/ttyS0\nCOM2=" + escrito.toUtf8() + "\n");
        QCOMPARE(p->LetAbierto->toolTip(), "Dispositivo de COM2: " + sistema);
    } else {
        QVERIFY(!puertos.isEmpty() || entradas[1].contains("ningún dispositivo"));
    }

    // A device no listing finds (a pseudo-terminal) is chosen the same way, and opens.
    DispositivoPty dev(9);
    Selecciona(p, 3);
    p->AsignaDispositivo(dev.RutaEsclavo());
    QCOMPARE(p->LetAbierto->toolTip(), "Dispositivo de COM3: " + dev.RutaEsclavo());
    QVERIFY(Contenido(archivo).endsWith("\nCOM3=" + dev.RutaEsclavo().toUtf8() + "\n"));
    p.Inicializa();
    QVERIFY2(p->PuertoAbierto, qPrintable(p.Log().join('\n')));
}

// Run with "--sostener COMn", this program plays another program holding the port open until
// its standard input closes.
int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--sostener") {
        QCoreApplication app(argc, argv);
        TSerialPortNG s;
        s.SetCommPort(QString::fromLatin1(argv[2]));
        s.SetActive(true);
        std::cout << (s.Active() ? "abierto" : "fallo") << std::endl;
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        return 0;
    }
    // Run with "--inicializa [DEVICE]", it presses "Inicializa" on COM1 (DEVICE when given, as
    // --port COM1=DEVICE does) in a fresh window and prints the log.
    if (argc >= 2 && std::string(argv[1]) == "--inicializa") {
        QApplication app(argc, argv);
        if (argc == 3) FijaDispositivosLinea({{1, QString::fromLocal8Bit(argv[2])}});
        Programa p;
        p.Inicializa();
        for (const QString& linea : p.Log()) std::cout << linea.toStdString() << '\n';
        return 0;
    }
    // Run with "--asigna N DEVICE", it writes DEVICE for COMn into the user's puertos.conf, as
    // choosing it in the port button's menu does, in a fresh window, and prints the log.
    if (argc == 4 && std::string(argv[1]) == "--asigna") {
        QApplication app(argc, argv);
        Programa p;
        p->Memo1->Limpia();
        p->NumPuerto = std::atoi(argv[2]);
        p->AsignaDispositivo(QString::fromLocal8Bit(argv[3]));
        for (const QString& linea : p.Log()) std::cout << linea.toStdString() << '\n';
        return 0;
    }
    QApplication app(argc, argv);
    PruebaAjustes t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_ajustes.moc"
