// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/BancoMqtt.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A port nobody listens on now, on 127.0.0.1.
int PuertoLibre() {
    // Binding with port 0, as `a{}` leaves it, makes the kernel pick an unused port, and
    // getsockname reads back which one. The socket is closed before the number is returned, so
    // nothing holds the port until the broker binds it. The constructor's repeated tries cover
    // that gap.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &largo) != 0)
        qFatal("no free port");
    ::close(s);
    return ntohs(a.sin_port);
}

// True once a TCP connection completes. Nothing is sent and no TLS handshake is made, so on the
// TLS listeners it shows only that the port is listening.
bool Acepta(int puerto) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(puerto));
    const bool bien = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return bien;
}

// WriteOnly truncates, so a second try's mosquitto.conf replaces the first one whole. A short
// write or a failed open ends the test program.
void Escribe(const QString& ruta, const QByteArray& texto) {
    QFile f(ruta);
    if (!f.open(QIODevice::WriteOnly) || f.write(texto) != texto.size())
        qFatal("cannot write %s", qPrintable(ruta));
}
} // namespace

bool BrokerMqtt::Disponible(QString& falta) {
    for (const char* p : {"mosquitto", "mosquitto_passwd", "mosquitto_sub", "openssl"}) {
        // /usr/sbin is searched second because an ordinary user's PATH often lacks it. `falta` is
        // set only when the answer is false, to the first program not found.
        if (QStandardPaths::findExecutable(QLatin1String(p)).isEmpty() &&
            QStandardPaths::findExecutable(QLatin1String(p), {QStringLiteral("/usr/sbin")})
                .isEmpty()) {
            falta = QLatin1String(p);
            return false;
        }
    }
    return true;
}

void BrokerMqtt::Ejecuta(const QString& programa, const QStringList& argumentos) {
    QProcess p;
    // Relative names such as ca.key or claves in the arguments land in the temporary folder
    // because of this.
    p.setWorkingDirectory(dir_.path());
    p.start(programa, argumentos);
    // A program that cannot be started also ends here, since waitForFinished is then false.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(programa), p.readAllStandardError().constData());
}

BrokerMqtt::BrokerMqtt() {
    // Two authorities, the broker's certificate for localhost and 127.0.0.1 signed by the
    // first, and one for another name.
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // Both authorities are self-signed (-x509), and -nodes leaves the keys without a passphrase.
    for (const char* ca : {"ca", "otra-ca"})
        Ejecuta("openssl",
                QStringList{"req", "-x509"} + ec +
                    QStringList{"-keyout", QString(ca) + ".key", "-out", QString(ca) + ".crt",
                                "-days", "2", "-subj", QStringLiteral("/CN=kivo-%1").arg(ca)});
    // Both certificates have the same authority and the same CN, so a client that trusts ca.crt
    // can refuse "ajeno" only for its alternative names.
    for (const auto& [nombre, alt] : {std::pair{"servidor", "DNS:localhost,IP:127.0.0.1"},
                                      std::pair{"ajeno", "DNS:otro.example"}}) {
        Escribe(Ruta(QString(nombre) + ".ext"), QByteArray("subjectAltName=") + alt + "\n");
        Ejecuta("openssl", QStringList{"req"} + ec +
                               QStringList{"-keyout", QString(nombre) + ".key", "-out",
                                           QString(nombre) + ".csr", "-subj", "/CN=kivo"});
        // The alternative names come from the .ext file at signing time; the request itself does
        // not carry them.
        Ejecuta("openssl", {"x509", "-req", "-in", QString(nombre) + ".csr", "-CA", "ca.crt",
                            "-CAkey", "ca.key", "-CAcreateserial", "-out", QString(nombre) + ".crt",
                            "-days", "2", "-extfile", QString(nombre) + ".ext"});
    }
    // -c creates the password file and -b takes the password from the arguments, so nothing is
    // prompted for.
    Ejecuta("mosquitto_passwd", {"-c", "-b", "claves", Usuario, Clave});
    // With per_listener_settings false, one password file serves all three listeners. With
    // autosave_on_changes, the interval counts changes instead of seconds, so sessions and queued
    // messages reach the disk soon after they change; a restart after Mata depends on that.
    QByteArray base = "per_listener_settings false\n"
                      "allow_anonymous false\n"
                      "password_file " +
                      Ruta("claves").toLocal8Bit() +
                      "\n"
                      "persistence true\n"
                      "persistence_location " +
                      Ruta("").toLocal8Bit() +
                      "/\n"
                      "autosave_interval 1\n"
                      "autosave_on_changes true\n"
                      "log_dest file " +
                      Ruta("broker.log").toLocal8Bit() + "\n";
    // Run as root (CI), it would give up its rights for the user "mosquitto", who cannot read
    // this folder.
    if (::geteuid() == 0) base += "user root\n";
    // A free port found here may be taken by another program before the broker binds it (the
    // test programs run side by side): then it starts again on other ports.
    for (int intento = 0; intento < 5; ++intento) {
        puerto_ = PuertoLibre();
        puertoTls_ = PuertoLibre();
        puertoAjeno_ = PuertoLibre();
        // Each try starts from the common part again, so the listeners of a failed try do not stay
        // in the file.
        QByteArray conf = base;
        conf += QStringLiteral("listener %1 127.0.0.1\n").arg(puerto_).toLocal8Bit();
        for (const auto& [puerto, nombre] :
             {std::pair{puertoTls_, "servidor"}, std::pair{puertoAjeno_, "ajeno"}})
            conf += QStringLiteral("listener %1 127.0.0.1\ncafile %2\ncertfile %3\nkeyfile %4\n")
                        .arg(puerto)
                        .arg(Ruta("ca.crt"), Ruta(QString(nombre) + ".crt"),
                             Ruta(QString(nombre) + ".key"))
                        .toLocal8Bit();
        Escribe(Ruta("mosquitto.conf"), conf);
        // False means the process ended and new ports are worth trying. A broker that keeps
        // running without answering does not come back here: Intenta ends the test program itself.
        if (Intenta()) return;
    }
    qFatal("the broker did not start: see %s", qPrintable(Ruta("broker.log")));
}

// The broker is stopped in the destructor's body, before the members go and the temporary folder
// is removed under it.
BrokerMqtt::~BrokerMqtt() { Detiene(); }

void BrokerMqtt::Arranca() {
    // Started again on the ports it had: the recorders connect to those.
    if (!Intenta()) qFatal("the broker did not start: see %s", qPrintable(Ruta("broker.log")));
}

bool BrokerMqtt::Intenta() {
    QString programa = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
    if (programa.isEmpty())
        programa = QStandardPaths::findExecutable(QStringLiteral("mosquitto"), {"/usr/sbin"});
    proceso_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proceso_.start(programa, {"-c", Ruta("mosquitto.conf")});
    QElapsedTimer t;
    t.start();
    // All three listeners must answer, so a caller may use any of the ports as soon as this
    // returns.
    while (!(Acepta(puerto_) && Acepta(puertoTls_) && Acepta(puertoAjeno_))) {
        if (proceso_.state() == QProcess::NotRunning) return false;
        if (t.elapsed() > 10000)
            qFatal("the broker did not start: see %s", qPrintable(Ruta("broker.log")));
        // qWait runs the event loop, which lets QProcess notice that the broker has ended and
        // update the state tested above.
        QTest::qWait(20);
    }
    return true;
}

// The process stays alive and its sockets stay open, so clients see silence, not a closed
// connection.
void BrokerMqtt::Congela() { ::kill(pid_t(proceso_.processId()), SIGSTOP); }

void BrokerMqtt::Mata() {
    // SIGKILL gives the broker no chance to save on the way out. The wait lets the state become
    // NotRunning, which a later Arranca needs.
    proceso_.kill();
    proceso_.waitForFinished(5000);
}

void BrokerMqtt::Detiene() {
    if (proceso_.state() == QProcess::NotRunning) return;
    proceso_.terminate();
    // A broker frozen by Congela does not act on SIGTERM while stopped, so it uses up this wait
    // and is then killed, which works on a stopped process too.
    if (!proceso_.waitForFinished(10000)) {
        proceso_.kill();
        proceso_.waitForFinished(2000);
    }
}

QString BrokerMqtt::EscribeConf(const QString& carpeta, bool tls, const QString& clave,
                                const QString& ca, int puerto) const {
    QByteArray conf = QStringLiteral("servidor=%1://localhost:%2\nprefijo=prueba\n")
                          .arg(tls ? "mqtts" : "mqtt")
                          .arg(puerto ? puerto
                               : tls  ? puertoTls_
                                      : puerto_)
                          .toUtf8();
    // Only a null password leaves the user out; an empty but non-null one still writes the user
    // and a password file holding just a newline.
    if (!clave.isNull()) {
        const QString archivo = carpeta + QStringLiteral("/mqtt.clave");
        Escribe(archivo, clave.toUtf8() + "\n");
        QFile::setPermissions(archivo, QFile::ReadOwner | QFile::WriteOwner);
        conf += QByteArray("usuario=") + Usuario + "\nclave_archivo=mqtt.clave\n";
    }
    if (tls) conf += "ca=" + Ruta(ca).toLocal8Bit() + "\n";
    const QString ruta = carpeta + QStringLiteral("/mqtt.conf");
    Escribe(ruta, conf);
    return ruta;
}

// With QoS 1, mosquitto_pub exits after the broker's acknowledgement, so its exit is the proof of
// delivery. The payload passes through a QString and must therefore be valid UTF-8.
void BrokerMqtt::Publica(const QString& tema, const QByteArray& carga) const {
    QProcess p;
    p.start(QStringLiteral("mosquitto_pub"),
            {"-h", "127.0.0.1", "-p", QString::number(puerto_), "-u", Usuario, "-P", Clave, "-q",
             "1", "-t", tema, "-m", QString::fromUtf8(carga)});
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qFatal("mosquitto_pub failed: %s", p.readAllStandardError().constData());
}

Suscriptor::Suscriptor(const BrokerMqtt& broker, const QString& tema, const QString& id) {
    // -d: the broker's confirmation of the subscription shows, among the messages; a line at a
    // time (stdbuf), or it would wait in the subscriber until a message comes.
    proceso_.start(QStringLiteral("stdbuf"),
                   {"-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p",
                    QString::number(broker.Puerto()), "-u", BrokerMqtt::Usuario, "-P",
                    BrokerMqtt::Clave, "-q", "1", "-c", "-i", id, "-t", tema, "-v", "-d"});
    QElapsedTimer t;
    t.start();
    while (!salida_.contains(" received SUBACK")) {
        if (t.elapsed() > 10000 || proceso_.state() == QProcess::NotRunning)
            qFatal("the subscriber did not subscribe: %s", salida_.constData());
        QTest::qWait(20);
        // The output is kept, not discarded, so messages that arrive while waiting here still show
        // up in Mensajes.
        salida_ += proceso_.readAllStandardOutput();
    }
}

Suscriptor::~Suscriptor() {
    proceso_.terminate();
    proceso_.waitForFinished(3000);
}

QList<QPair<QString, QByteArray>> Suscriptor::Mensajes() {
    // The whole accumulated output is parsed again on each call, so the result starts from the
    // first message every time.
    salida_ += proceso_.readAllStandardOutput();
    QList<QPair<QString, QByteArray>> r;
    // Whole lines only: the last one may still be coming.
    for (const QByteArray& linea : salida_.left(salida_.lastIndexOf('\n') + 1).split('\n')) {
        // -v prints topic, blank, payload: "prueba/a b c" splits at index 8 into "prueba/a" and "b
        // c". Later blanks stay in the payload.
        const qsizetype blanco = linea.indexOf(' ');
        // Drops empty lines and the "Client ..." lines that -d mixes in.
        if (blanco <= 0 || linea.startsWith("Client ")) continue;
        r.append({QString::fromUtf8(linea.left(blanco)), linea.mid(blanco + 1)});
    }
    return r;
}

QList<QByteArray> Suscriptor::Cargas(const QString& hoja) {
    QList<QByteArray> r;
    // The slash makes `hoja` match a whole last level: "estado" takes "prueba/x/estado" but not
    // "prueba/x/miestado".
    for (const auto& [tema, carga] : Mensajes())
        if (tema.endsWith('/' + hoja)) r << carga;
    return r;
}
