// SPDX-License-Identifier: GPL-3.0-or-later
// Ending by a signal: the real program in a real window under a virtual X server, its port open
// on a pseudo-terminal device, gets SIGTERM, SIGINT or SIGHUP from outside while received lines
// wait in it at every stage. It must record every complete line, close the port (its lock file
// goes) and exit with status 0.
#include "tests/BancoVentana.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>
#include <csignal>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
// Lines of 42 bytes ending in CR, numbered from `desde`.
QByteArray Lineas(int desde, int cuantas) {
    QByteArray s;
    for (int i = desde; i < desde + cuantas; ++i)
        s += "L" + QByteArray::number(i).rightJustified(6, '0') +
             " abcdefghijklmnopqrstuvwxyz0123456789\r";
    return s;
}

// The device writes lines as fast as it can until the program holds it back: the line stays
// full for half a second. Returns what it wrote, which may end in part of a line.
QByteArray Inunda(DispositivoPty& dev) {
    QByteArray escrito, resto;
    QElapsedTimer lleno;
    for (int i = 1;;) {
        if (resto.isEmpty()) {
            resto = Lineas(i, 100);
            i += 100;
        }
        const ssize_t n = ::write(dev.Maestro(), resto.constData(), size_t(resto.size()));
        if (n > 0) {
            escrito += resto.left(n);
            resto.remove(0, n);
            lleno.invalidate();
            continue;
        }
        if (!lleno.isValid()) lleno.start();
        if (lleno.elapsed() > 500) return escrito;
        pollfd p{dev.Maestro(), POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
}

// The lock file Qt takes for a device, where it takes it: "LCK..pts_5" for /dev/pts/5, in the
// first of the usual lock folders that exists.
QString ArchivoBloqueo(const QString& dispositivo, qint64 pid) {
    QString nombre = dispositivo.mid(QStringLiteral("/dev/").size());
    nombre.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QStringList carpetas = {"/var/lock",
                                  "/etc/locks",
                                  "/var/spool/locks",
                                  "/var/spool/uucp",
                                  "/tmp",
                                  "/var/tmp",
                                  "/var/lock/lockdev",
                                  "/run/lock",
                                  QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
    for (const QString& c : carpetas) {
        QFile f(c + "/LCK.." + nombre);
        if (f.open(QIODevice::ReadOnly) && f.readLine().trimmed() == QByteArray::number(pid))
            return f.fileName();
    }
    return {};
}

// SIGTERM from outside: the program ends within the wait, normally, with status 0.
void TerminaConSigterm(QProcess& programa) {
    QElapsedTimer reloj;
    reloj.start();
    ::kill(programa.processId(), SIGTERM);
    QVERIFY(programa.waitForFinished(5000));
    qInfo("ended %lld ms after the signal", reloj.elapsed());
    QCOMPARE(programa.exitStatus(), QProcess::NormalExit);
    QCOMPARE(programa.exitCode(), 0);
}

// Runs a helper program to its end and returns its standard output.
QByteArray Ejecuta(const QString& programa, const QStringList& argumentos, int esperaMs = 30000) {
    QProcess p;
    p.start(programa, argumentos);
    if (!p.waitForFinished(esperaMs)) p.kill();
    return p.readAllStandardOutput();
}
} // namespace

class PruebaSenales : public QObject {
    Q_OBJECT
    QProcess xvfb_;
    QTemporaryDir xdg_;

    // Starts the real program in the working folder and clicks "Inicializa" on its window;
    // returns the lock file of the open port.
    QString ArrancaEInicializa(QProcess& programa, const DispositivoPty& dev);

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void senalTerminaComoSalir_data();
    void senalTerminaComoSalir();
    void senalConArchivoNoRegular_data();
    void senalConArchivoNoRegular();
    void graficaAbiertaNoDetieneLaGrabacion();
};

QString PruebaSenales::ArrancaEInicializa(QProcess& programa, const DispositivoPty& dev) {
    programa.setProgram(QStringLiteral(KIVO_PROGRAMA));
    programa.setWorkingDirectory(QDir::currentPath());
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert("QT_QPA_PLATFORM", "xcb");
    entorno.insert("XDG_RUNTIME_DIR", xdg_.path());
    programa.setProcessEnvironment(entorno);
    programa.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The program starts with the three signals at their default, as from a shell.
    programa.setChildProcessModifier([] {
        for (int s : {SIGTERM, SIGINT, SIGHUP}) ::signal(s, SIG_DFL);
    });
    programa.start();
    if (!programa.waitForStarted()) return {};
    const qint64 pid = programa.processId();

    // "Inicializa", clicked on the real window.
    const QByteArray ventana = Ejecuta("xdotool", {"search", "--sync", "--onlyvisible", "--name",
                                                   "^Zavivudez Serial KIVO"})
                                   .split('\n')
                                   .first();
    if (ventana.isEmpty()) return {};
    Ejecuta("xdotool", {"mousemove", "--window", ventana, "56", "19", "click", "1"});
    QString bloqueo;
    const auto abierto = [&] {
        return !(bloqueo = ArchivoBloqueo(dev.RutaEsclavo(), pid)).isEmpty();
    };
    return QTest::qWaitFor(abierto, 30000) ? bloqueo : QString();
}

void PruebaSenales::initTestCase() {
    DispositivoPty::CarpetaEnlaces();
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
        QStandardPaths::findExecutable("xdotool").isEmpty())
        QSKIP("needs Xvfb and xdotool");
    // Xvfb picks a free display and says which on its standard output.
    xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    QVERIFY(xvfb_.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(xvfb_.canReadLine(), 30000);
    const QByteArray pantalla = xvfb_.readLine().trimmed();
    QVERIFY(!pantalla.isEmpty());
    qputenv("DISPLAY", ":" + pantalla);
    QFile::setPermissions(xdg_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void PruebaSenales::cleanupTestCase() {
    xvfb_.terminate();
    xvfb_.waitForFinished(5000);
}

void PruebaSenales::senalTerminaComoSalir_data() {
    QTest::addColumn<int>("senal");
    QTest::addColumn<bool>("inundacion");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    QTest::newRow("SIGTERM in a flood") << int(SIGTERM) << true;
}

void PruebaSenales::senalTerminaComoSalir() {
    QFETCH(int, senal);
    QFETCH(bool, inundacion);
    DispositivoPty dev;
    CarpetaTrabajo carpeta;
    // Neither the tick (line 11) nor the grouping rule's time (line 7) comes within the test:
    // what arrives stays in the program until the signal.
    carpeta.Escribe("Settings.Txt",
                    Ajustes({9600, 0, 8, 0, 0, 0, 60000, 1100, 250, 0, 60000, 1000}));

    QProcess programa;
    const QString bloqueo = ArrancaEInicializa(programa, dev);
    QVERIFY2(!bloqueo.isEmpty(), "the port did not open");
    const qint64 pid = programa.processId();

    QByteArray enviado;
    if (inundacion) {
        // A flood the program cannot keep up with (no tick comes): it holds the device back,
        // with lines waiting in the program, in Qt's buffer and in the driver.
        enviado = Inunda(dev);
        QVERIFY(dev.SinLeer() > 0);
    } else {
        // Lines the program has taken as a cluster (more than 3072 bytes at once), lines that
        // wait at its port, and lines that wait in the driver while the program is stopped,
        // with the start of a line that never ends.
        enviado = Lineas(1, 100);
        // Waiting for the program to take them sets the stage; should it not get to them in
        // time, they wait in the driver instead, which the signal must also empty.
        const auto tomado = [&dev] { return dev.SinLeer() == 0; };
        dev.Escribe(enviado);
        if (!QTest::qWaitFor(tomado, 10000)) qInfo("lines left waiting in the driver");
        dev.Escribe(Lineas(101, 12));
        if (!QTest::qWaitFor(tomado, 10000)) qInfo("lines left waiting in the driver");
        QTest::qWait(100);
        ::kill(pid, SIGSTOP);
        dev.Escribe(Lineas(113, 12) + "L000125 incompleta");
        enviado += Lineas(101, 24) + "L000125 incompleta";
    }
    QElapsedTimer reloj;
    reloj.start();
    ::kill(pid, senal);
    ::kill(pid, SIGCONT);
    QVERIFY(programa.waitForFinished(10000));
    qInfo("ended %lld ms after the signal", reloj.elapsed());
    QCOMPARE(programa.exitStatus(), QProcess::NormalExit);
    QCOMPARE(programa.exitCode(), 0);
    QVERIFY2(!QFile::exists(bloqueo), qPrintable(bloqueo + " is still there"));

    // Every complete line, once, in order (the day may have changed during the test).
    QByteArray registros;
    for (const QString& f : QDir().entryList({"SAL_*.Txt"}, QDir::Files, QDir::Name))
        registros += carpeta.Lee(f);
    QByteArray esperado, leido;
    const QList<QByteArray> completas = enviado.split('\r');
    for (const QByteArray& l : completas.mid(0, completas.size() - 1)) esperado += l + "(13)\n";
    for (const QByteArray& r : registros.split('\n'))
        if (!r.isEmpty()) leido += r.mid(9).chopped(1) + "\n"; // no time stamp, no CR
    const QList<QByteArray> a = leido.split('\n'), b = esperado.split('\n');
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            QFAIL(qPrintable(QString("record %1: '%2', expected '%3'")
                                 .arg(i + 1)
                                 .arg(QString(a[i]), QString(b[i]))));
    QCOMPARE(a.size(), b.size());
}

void PruebaSenales::senalConArchivoNoRegular_data() {
    QTest::addColumn<int>("clase");
    QTest::newRow("folder") << int(NoRegular::Carpeta);
    QTest::newRow("FIFO") << int(NoRegular::Fifo);
    QTest::newRow("socket") << int(NoRegular::Socket);
    QTest::newRow("device") << int(NoRegular::Dispositivo);
    QTest::newRow("link to a file") << int(NoRegular::EnlaceAArchivo);
    QTest::newRow("dangling link") << int(NoRegular::EnlaceRoto);
}

void PruebaSenales::senalConArchivoNoRegular() {
    // Whatever stands at the day's name, the window never waits in its open: the error box
    // comes, and a signal still ends the program at once.
    QFETCH(int, clase);
    DispositivoPty dev;
    CarpetaTrabajo carpeta;
    carpeta.Escribe("Settings.Txt", Ajustes({9600, 0, 8, 0, 0, 0, 5, 1100, 250, 0, 50, 1000}));
    QFile::remove(NoRegular::DestinoRoto());
    QProcess programa;
    const QString bloqueo = ArrancaEInicializa(programa, dev);
    QVERIFY2(!bloqueo.isEmpty(), "the port did not open");
    const QString dia = QDate::currentDate().toString("'SAL_'yyyyMMdd'.Txt'");
    NoRegular cosa(NoRegular::Clase(clase), dia);
    dev.Escribe("linea que espera\r");
    // The error box, a window titled with the program's name.
    QTRY_VERIFY_WITH_TIMEOUT(
        !Ejecuta("xdotool", {"search", "--onlyvisible", "--name", "^serialkivo$"}).isEmpty(),
        10000);
    TerminaConSigterm(programa);
    if (QTest::currentTestFailed()) return;
    QVERIFY2(!QFile::exists(bloqueo), qPrintable(bloqueo + " is still there"));
    QVERIFY(!QFileInfo::exists(NoRegular::DestinoRoto()));
}

// The chart open on the day's file while the device sends a line of 20,000 numbers and then a
// short line every 100 ms: every short line is recorded, and a signal still ends the program
// with every complete line in the file.
void PruebaSenales::graficaAbiertaNoDetieneLaGrabacion() {
    DispositivoPty dev;
    CarpetaTrabajo carpeta;
    carpeta.Escribe("Settings.Txt", Ajustes({9600, 0, 8, 0, 0, 0, 5, 1100, 250, 0, 50, 1000}));
    QProcess programa;
    QVERIFY2(!ArrancaEInicializa(programa, dev).isEmpty(), "the port did not open");
    const auto registros = [] {
        QByteArray todo;
        for (const QString& f : QDir().entryList({"SAL_*.Txt"}, QDir::Files, QDir::Name))
            todo += CarpetaTrabajo::LeeRuta(f);
        return todo;
    };
    dev.Escribe("primera T=1\r");
    QTRY_VERIFY_WITH_TIMEOUT(registros().contains("primera T=1(13)"), 10000);

    // "Gráfica de datos", the last entry of the log's menu, chosen with the keys.
    const QByteArray ventana =
        Ejecuta("xdotool", {"search", "--onlyvisible", "--name", "^Zavivudez Serial KIVO"})
            .split('\n')
            .first();
    // The menu is a window of the program's own; the keys go to it once it is on screen.
    const auto visibles = [&programa] {
        return Ejecuta("xdotool",
                       {"search", "--onlyvisible", "--pid", QString::number(programa.processId())})
            .count('\n');
    };
    const qsizetype antes = visibles();
    Ejecuta("xdotool", {"mousemove", "--window", ventana, "100", "420", "click", "3"});
    QTRY_VERIFY_WITH_TIMEOUT(visibles() > antes, 10000);
    Ejecuta("xdotool", {"key", "Up", "Return"});
    QTRY_VERIFY_WITH_TIMEOUT(
        !Ejecuta("xdotool", {"search", "--onlyvisible", "--name", "^Gráfica de datos - SAL_"})
             .isEmpty(),
        10000);

    QByteArray ancha;
    for (int i = 0; i < 20000; ++i) ancha += QByteArray::number(i) + ' ';
    dev.Escribe(ancha + "\r");
    QByteArray cortas;
    for (int i = 0; i < 60; ++i) {
        const QByteArray linea = "CORTA" + QByteArray::number(i).rightJustified(2, '0') + " T=2";
        dev.Escribe(linea + "\r");
        cortas += linea + "(13)\r\n";
        QTest::qWait(100); // the device's pace: a short line every 100 ms
    }
    const auto todas = [&] {
        const QByteArray r = registros();
        for (const QByteArray& l : cortas.split('\n'))
            if (!l.isEmpty() && !r.contains(l)) return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(todas(), 10000);
    QVERIFY(registros().contains(ancha + "(13)\r\n"));

    dev.Escribe("ULTIMA T=3\r");
    QTRY_COMPARE_WITH_TIMEOUT(dev.SinLeer(), 0, 10000); // the program has taken it
    TerminaConSigterm(programa);
    if (QTest::currentTestFailed()) return;
    QVERIFY(registros().contains("ULTIMA T=3(13)\r\n"));
}

QTEST_GUILESS_MAIN(PruebaSenales)
#include "test_senales.moc"
