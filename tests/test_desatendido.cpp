// Recording without a screen: the real executable with --headless and no display, a
// pseudo-terminal as the device, the day's file and standard output checked as a service
// manager would see them.
#include "app/SerialModemUnidad.h"
#include "tests/BancoVentana.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {
// A record as the day's file holds it: time stamp, a blank, the line, CR LF.
const QRegularExpression Registro(QStringLiteral("^( [0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] "));

struct Grabador {
    CarpetaTrabajo carpeta;
    QProcess proceso;
    QByteArray salida, errores;

    explicit Grabador(const QStringList& opciones, const QByteArray& masAjustes = {}) {
        carpeta.Escribe("Settings.Txt",
                        Ajustes({9600, 0, 8, 0, 0, 0, 5, 1100, 250, 0, 50, 1000}) + masAjustes);
        QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
        entorno.remove("DISPLAY");
        entorno.remove("WAYLAND_DISPLAY");
        entorno.remove("QT_QPA_PLATFORM");
        proceso.setProcessEnvironment(entorno);
        proceso.setWorkingDirectory(carpeta.Ruta("."));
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
    void reabreElDispositivoQueVuelve();
    void erroresASalidaDeErrores();
    void finDeLineaLF();
    void senalConArchivoNoRegular_data();
    void senalConArchivoNoRegular();
};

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

void PruebaDesatendido::reabreElDispositivoQueVuelve() {
    // No device at start: the failure is logged once, then the program tries again by itself.
    Grabador g({"--solo-archivo"});
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" Falla De Inicialización en Puerto COM1\n"),
                             10000);
    auto dev = std::make_unique<DispositivoPty>(1);
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" Puerto COM1 Inicializado OK "), 12000);
    QCOMPARE(g.Salida().count(" Falla De Inicialización en Puerto COM1\n"), 1);
    dev->Escribe("uno 123\r");
    QTRY_VERIFY_WITH_TIMEOUT(g.Archivo().endsWith(" uno 123(13)\r\n"), 5000);

    // The device goes away and comes back on a new pseudo-terminal.
    dev.reset();
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" Puerto COM1 Desconectado\n"), 5000);
    dev = std::make_unique<DispositivoPty>(1);
    QTRY_COMPARE_WITH_TIMEOUT(g.Salida().count(" Puerto COM1 Inicializado OK "), 2, 12000);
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

QTEST_GUILESS_MAIN(PruebaDesatendido)
#include "test_desatendido.moc"
