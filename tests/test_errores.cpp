// SPDX-License-Identifier: GPL-3.0-or-later
// One cause, one text: what the operator reads when a file, the port or the broker fails, from
// every place that tells it. Each place meets the cause for real: a file that is not there or
// that its user may not read, a device likewise, a broker's port where nothing listens, a
// server that cuts the connection.
#include "dias/FuenteDia.h"
#include "mqtt/AjustesMqtt.h"
#include "mqtt/ClienteMqtt.h"
#include "port/ArchivoPuertos.h"
#include "port/Dispositivo.h"
#include "retencion/ReglaRetencion.h"
#include "tests/BancoVentana.h"
#include "util/Configuracion.h"
#include "util/TextoError.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <openssl/err.h>
#include <optional>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr uid_t Nadie = 65534;

// While it lives, this thread reaches files as an ordinary user: for root, whom no file mode
// stops, the file system's checks are those of "nobody" (its other rights stay).
class ComoUsuario {
  public:
    ComoUsuario() {
        if (::geteuid() == 0) ::setfsuid(Nadie);
    }
    ~ComoUsuario() {
        if (::geteuid() == 0) ::setfsuid(0);
    }
};

// A file the operator's user may not read: mode 0 in a folder anyone may pass through.
QString ArchivoSinPermiso(const QTemporaryDir& carpeta, const QString& nombre) {
    const QString ruta = carpeta.filePath(nombre);
    QFile f(ruta);
    if (!f.open(QIODevice::WriteOnly) || f.write("x=1\n") != 4) qFatal("cannot write the file");
    f.close();
    ::chmod(QFile::encodeName(carpeta.path()).constData(), 0755);
    ::chmod(QFile::encodeName(ruta).constData(), 0);
    return ruta;
}

// The real program's first line on its standard error, started in `carpeta` with `argumentos`;
// for root, as "nobody" when `comoUsuario`. Null when it could not be started so.
QString LineaDelPrograma(const QString& carpeta, const QStringList& argumentos, bool comoUsuario) {
    QProcess programa;
    programa.setWorkingDirectory(carpeta);
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert("XDG_CONFIG_HOME", carpeta + "/config");
    entorno.insert("QT_QPA_PLATFORM", "offscreen");
    programa.setProcessEnvironment(entorno);
    if (comoUsuario && ::geteuid() == 0)
        programa.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(Nadie) != 0 || ::setuid(Nadie) != 0)
                ::_exit(99);
        });
    programa.start(KIVO_SERIALKIVO, argumentos);
    if (!programa.waitForFinished(30000) || programa.exitCode() == 99) return {};
    for (const QString& l : QString::fromUtf8(programa.readAllStandardError()).split('\n'))
        if (l.startsWith("serialkivo: ")) return l;
    return QStringLiteral("(nada)");
}

// What a client of the broker at 127.0.0.1:`puerto` says when its first attempt fails.
QString FallaCliente(int puerto, const std::string& ca = {}) {
    ClienteMqtt::Datos d;
    d.servidor.host = "127.0.0.1";
    d.servidor.puerto = puerto;
    d.servidor.tls = !ca.empty();
    d.ca = ca;
    d.idCliente = "prueba-errores";
    ClienteMqtt cliente(d);
    QSignalSpy perdido(&cliente, &ClienteMqtt::Perdido);
    cliente.Conecta();
    if (!perdido.wait(ClienteMqtt::LimiteConexionMs + 5000)) return QStringLiteral("(nada)");
    return perdido.at(0).at(0).toString();
}

// A port of the loopback where nothing listens: taken, then let go.
int PuertoLibre() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}
} // namespace

class PruebaErrores : public QObject {
    Q_OBJECT
    QTemporaryDir configuracion;
  private slots:
    void initTestCase() { qputenv("XDG_CONFIG_HOME", configuracion.path().toLocal8Bit()); }
    void cleanup() { FijaDispositivosLinea({}); }

    // Every file or device the operator names, as each place tells that it is not there or
    // may not be read.
    void mismaCausaMismoTexto_data();
    void mismaCausaMismoTexto();
    // The broker: nothing listens at its port, or it cuts the connection it took.
    void servidor_data();
    void servidor();
    // The causes the system names without a text of ours keep the system's own words.
    void sinTextoPropio();
};

void PruebaErrores::mismaCausaMismoTexto_data() {
    QTest::addColumn<QString>("lugar");
    QTest::addColumn<QString>("causa");
    // Where a cause cannot be met: puertos.conf's folder is made when missing, a port goes away
    // only once it was there, and a working folder that is a folder is no failure.
    const QStringList fuera{"puertos.conf: no existe",
                            "puerto que desaparece: permiso denegado",
                            "puerto que desaparece: es una carpeta",
                            "ca= de TLS: es una carpeta",
                            "puertos.conf: es una carpeta",
                            "--carpeta: es una carpeta"};
    for (const char* causa : {"no existe", "permiso denegado", "es una carpeta"})
        for (const char* lugar :
             {"retencion.conf", "mqtt.conf", "clave_archivo", "archivo del día", "puerto",
              "puerto que desaparece", "ca= de TLS", "puertos.conf", "--salida", "--carpeta"}) {
            const QString fila = QString("%1: %2").arg(lugar, causa);
            if (!fuera.contains(fila))
                QTest::newRow(qPrintable(fila)) << QString(lugar) << QString(causa);
        }
}

void PruebaErrores::mismaCausaMismoTexto() {
    QFETCH(QString, lugar);
    QFETCH(QString, causa);
    QTemporaryDir carpeta;
    const bool permiso = causa == "permiso denegado";
    QString ruta = carpeta.filePath("falta");
    std::unique_ptr<DispositivoPty> dev;
    if (permiso && lugar == "puerto") {
        dev = std::make_unique<DispositivoPty>(1);
        ruta = dev->RutaEsclavo();
        ::chmod(QFile::encodeName(ruta).constData(), 0);
    } else if (permiso && lugar == "puertos.conf") {
        ::chmod(QFile::encodeName(carpeta.path()).constData(), 0555);
        qputenv("XDG_CONFIG_HOME", carpeta.path().toLocal8Bit());
    } else if (permiso) {
        ruta = ArchivoSinPermiso(carpeta, QStringLiteral("sin-permiso"));
    } else if (causa == "es una carpeta") {
        ruta = carpeta.filePath("una-carpeta");
        QVERIFY(QDir().mkpath(ruta + "/g.png"));
    }
    // The real program, where the drawing or the working folder cannot be made: beside a day's
    // file, in a folder its user may not write in, or where nothing can be made.
    const bool programa = lugar.startsWith("--");
    const QString dia = carpeta.filePath("SAL_20240305.Txt");
    QTemporaryDir cerrada;
    QString destino;
    if (programa) {
        ::chmod(QFile::encodeName(carpeta.path()).constData(), 0755);
        QFile f(dia);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(" 9:05:07 T=21.5(13)\r\n") > 0);
        f.close();
        ::chmod(QFile::encodeName(cerrada.path()).constData(), 0555);
        destino = permiso                ? cerrada.path() + "/g"
                  : lugar == "--carpeta" ? QStringLiteral("/proc/nada/g") // nothing is made there
                                         : ruta + "/g";
    }
    const std::string r = QFile::encodeName(ruta).toStdString();
    QString linea;
    {
        std::optional<ComoUsuario> usuario;
        if (permiso && !programa) usuario.emplace();
        if (lugar == "retencion.conf") {
            linea = QString::fromStdString(LeeRetencion(r).avisos.at(0));
        } else if (lugar == "mqtt.conf") {
            linea = LeeAjustesMqtt(r, {}).avisos.value(0);
        } else if (lugar == "clave_archivo") {
            LeeClaveMqtt(r, linea);
        } else if (lugar == "archivo del día") {
            FuenteDia f;
            QVERIFY(!f.Abre(ruta));
            linea = f.Error();
        } else if (lugar == "puerto") {
            FijaDispositivosLinea({{1, ruta}});
            Programa p;
            p.Inicializa();
            linea = p.Log().value(1);
        } else if (lugar == "puerto que desaparece") {
            // Open, then the device goes; "Inicializa" while it is away.
            auto dev = std::make_unique<DispositivoPty>(1);
            Programa p;
            p.Inicializa();
            QVERIFY(p->PuertoAbierto);
            dev.reset();
            QTRY_VERIFY_WITH_TIMEOUT(p.Log().last().endsWith(" Puerto COM1 Desconectado"), 5000);
            p.Inicializa();
            linea = p.Log().last();
        } else if (programa) {
            linea =
                lugar == "--salida"
                    ? LineaDelPrograma(carpeta.path(),
                                       {"--grafica", "--salida", destino + ".png", dia}, permiso)
                    : LineaDelPrograma(carpeta.path(), {"--csv", "--carpeta", destino, dia},
                                       permiso);
            if (linea.isNull()) QSKIP("the program cannot be started as another user here");
        } else if (lugar == "ca= de TLS") {
            linea = FallaCliente(PuertoLibre(), r);
        } else {
            linea = EscribeNombreUsuario(1, QStringLiteral("/dev/ttyUSB0"));
        }
    }
    qputenv("XDG_CONFIG_HOME", configuracion.path().toLocal8Bit());
    // The cause stands whole: at the end, or before what follows it ("; ...", ")", ", ...").
    const QRegularExpression texto("(^|: |\\()" + QRegularExpression::escape(causa) + "($|[;),])");
    QVERIFY2(linea.contains(texto), qPrintable(linea));
}

void PruebaErrores::servidor_data() {
    QTest::addColumn<bool>("escucha"); // a server takes the connection, then cuts it
    QTest::addColumn<QString>("motivo");
    QTest::newRow("nothing listens") << false << "conexión rechazada por 127.0.0.1:%1";
    QTest::newRow("the server cuts it")
        << true << "conexión cortada por el servidor (127.0.0.1:%1)";
}

void PruebaErrores::servidor() {
    QFETCH(bool, escucha);
    QFETCH(QString, motivo);
    QTcpServer servidor;
    int puerto = 0;
    if (escucha) {
        QVERIFY(servidor.listen(QHostAddress::LocalHost));
        puerto = servidor.serverPort();
        // The client's first bytes (its CONNECT) are in, then the connection is reset.
        connect(&servidor, &QTcpServer::newConnection, &servidor, [&servidor] {
            QTcpSocket* s = servidor.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [s] {
                const linger corte{1, 0};
                ::setsockopt(int(s->socketDescriptor()), SOL_SOCKET, SO_LINGER, &corte,
                             sizeof corte);
                s->abort();
            });
        });
    } else {
        puerto = PuertoLibre();
    }
    QCOMPARE(FallaCliente(puerto), motivo.arg(puerto));
}

void PruebaErrores::sinTextoPropio() {
    QCOMPARE(QString::fromStdString(TextoError(EDOM)), QString::fromLocal8Bit(std::strerror(EDOM)));
    QCOMPARE(QString::fromStdString(TextoError(0)), QString());
    // A TLS library's reason: the system's cause in our words, another one in its own.
    QCOMPARE(TextoErrorTls(ERR_LIB_SYS, ENOENT, "x"), std::string("no existe"));
    QCOMPARE(TextoErrorTls(99, 1, "unknown thing"), std::string("unknown thing"));
}

QTEST_MAIN(PruebaErrores)
#include "test_errores.moc"
