// SPDX-License-Identifier: GPL-3.0-or-later
// Publishing against a real Mosquitto broker started by the test (tests/BancoMqtt.h): the real
// executable recording without a screen from a pseudo-terminal, and the real window. What the
// subscriber gets is compared with the day's file: whole payloads for a fixture, and after the
// broker was away or the recorder was killed, every record in the file's order, repeated only
// by (archivo, pos). The refusals each give their own line.
#include "app/Memo.h"
#include "dias/NombreDia.h"
#include "grafica/VentanaGrafica.h"
#include "mqtt/CargaRegistro.h"
#include "mqtt/GraficaMqtt.h"
#include "mqtt/OrigenMqtt.h"
#include "mqtt/PosicionMqtt.h"
#include "mqtt/PublicadorMqtt.h"
#include "mqtt/VentanaMqtt.h"
#include "tests/BancoMqtt.h"
#include "tests/BancoVentana.h"
#include "util/Formato.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <set>
#include <sys/stat.h>
#include <zlib.h>

namespace {
// A log line stamped with the time: " 9:05:07" or "19:05:07", then the text.
QRegularExpression LineaConHora(const QString& texto) {
    return QRegularExpression(QStringLiteral("(^|\n)( [0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]") +
                              QRegularExpression::escape(texto) + QStringLiteral("\n"));
}

QString Host() { return QSysInfo::machineHostName().section('.', 0, 0); }

// The real recorder, started without a display in a working folder, with the time zone UTC so
// the payloads' times read as the file's.
struct Grabador {
    CarpetaTrabajo& carpeta;
    QProcess proceso;
    QByteArray salida;

    Grabador(CarpetaTrabajo& c, const QStringList& opciones) : carpeta(c) {
        carpeta.Escribe("Settings.Txt", Ajustes({9600, 0, 8, 0, 0, 0, 5, 1100, 250, 0, 50, 1000}));
        QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) entorno.remove(v);
        entorno.insert("TZ", "UTC0");
        entorno.insert("XDG_CONFIG_HOME", carpeta.Ruta("config")); // no user's mqtt.conf
        proceso.setProcessEnvironment(entorno);
        proceso.setWorkingDirectory(carpeta.Ruta("."));
        proceso.start(KIVO_SERIALKIVO, QStringList{"--headless", "--solo-archivo"} + opciones);
    }
    // Publishing to `broker` without TLS, its settings file in the working folder.
    Grabador(CarpetaTrabajo& c, BrokerMqtt& broker)
        : Grabador(c, {"--mqtt-conf", broker.EscribeConf(c.Ruta("."), false)}) {}
    ~Grabador() {
        if (proceso.state() == QProcess::NotRunning) return;
        proceso.kill();
        proceso.waitForFinished(3000);
    }
    QString Salida() {
        salida += proceso.readAllStandardOutput();
        return QString::fromUtf8(salida);
    }
};

QByteArray ArchivoDeHoy(const CarpetaTrabajo& c) {
    return c.Lee(QString::fromStdString(NombreArchivoDia(FechaEntera())));
}

// The records of a day's file as the payloads carry them: the text after the stamp.
QStringList Registros(const QByteArray& archivo) {
    QStringList r;
    for (const QByteArray& l : archivo.split('\n'))
        if (l.endsWith('\r')) r << QString::fromLatin1(l.mid(9).chopped(1));
    return r;
}

// What the subscriber got, with the repeats dropped by (archivo, pos); and where the repeated
// records stand in their file.
struct Recibido {
    QStringList lineas;
    QList<long long> repetidos;
};
Recibido SinRepetir(const QList<QByteArray>& cargas) {
    Recibido r;
    std::set<std::pair<QString, long long>> vistos;
    for (const QByteArray& c : cargas) {
        const auto p = LeeCargaRegistro(c);
        if (!p) qFatal("payload not understood: %s", c.constData());
        if (vistos.insert({p->archivo, p->pos}).second)
            r.lineas << p->linea;
        else
            r.repetidos << p->pos;
    }
    return r;
}

// n lines "L0007 T=7" from number `desde` on, CR LF.
QByteArray Lineas(int desde, int n) {
    QByteArray b;
    for (int i = desde; i < desde + n; ++i)
        b += QStringLiteral("L%1 T=%2\r\n").arg(i, 4, 10, QChar('0')).arg(i).toLatin1();
    return b;
}
} // namespace

class PruebaPublicacion : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void registrosTalCual();
    void diaIlegible();
    void brokerAusente();
    void estadoSinDatos();
    void sinParLocalDeLaBiblioteca();
    void matadoYVuelto();
    void rechazos_data();
    void rechazos();
    void ventanaPublica();
    void posicionNoValida_data();
    void posicionNoValida();
    void relojAtras();
    void cuentaAlCambiarDeDia();
    void cuentaTrasReinicio();
    void graficaEnVivo();
    void graficaDesconfiada_data();
    void graficaDesconfiada();
    void graficaDelGrabador();
    void graficaDelPrograma();
};

void PruebaPublicacion::initTestCase() {
    // The broker is tried again soon after it went, by the recorders and the charts alike.
    qputenv("KIVO_ESPERA_BROKER_MS", "100");
    QString falta;
    if (!BrokerMqtt::Disponible(falta))
        QSKIP(
            qPrintable(falta + " is not installed (apt-get install mosquitto mosquitto-clients)"));
    DispositivoPty::CarpetaEnlaces();
}

// A fixture of the day's file is published whole, over TLS with a password, each payload as
// the file holds its record; then what the device sends follows, and the state is retained.
void PruebaPublicacion::registrosTalCual() {
    BrokerMqtt broker;
    Suscriptor sub(broker, "prueba/#", "sub-tal-cual");
    CarpetaTrabajo carpeta;
    const QString dia = QString::fromStdString(NombreArchivoDia(FechaEntera()));
    const QByteArray fijo = " 9:05:07 (10)DAT T=22.6 H=44.3(13)\r\n"
                            "12:00:01 Temp\xB0=21 \"x\"\\(13)\r\n"
                            "23:59:59 OK(13)\r\n";
    carpeta.Escribe(dia, fijo);
    DispositivoPty dev(1);
    Grabador g(carpeta, {"--mqtt-conf", broker.EscribeConf(carpeta.Ruta("."), true)});
    QTRY_VERIFY_WITH_TIMEOUT(
        g.Salida().contains(LineaConHora(
            QStringLiteral(" MQTT conectado a mqtts://localhost:%1").arg(broker.PuertoTls()))),
        10000);

    const QString fecha = QDate::currentDate().toString(Qt::ISODate);
    const QList<QByteArray> esperadas = {
        QStringLiteral(
            R"j({"fecha_hora":"%1T09:05:07.000+00:00","linea":"(10)DAT T=22.6 H=44.3(13)",)j"
            R"j("campos":{"T":22.6,"H":44.3},"archivo":"%2","pos":0})j")
            .arg(fecha, dia)
            .toUtf8(),
        QStringLiteral(R"j({"fecha_hora":"%1T12:00:01.000+00:00","linea":"Temp°=21 \"x\"\\(13)",)j"
                       R"j("campos":{"Temp°":21},"archivo":"%2","pos":36})j")
            .arg(fecha, dia)
            .toUtf8(),
        QStringLiteral(R"j({"fecha_hora":"%1T23:59:59.000+00:00","linea":"OK(13)","campos":{},)j"
                       R"j("archivo":"%2","pos":64})j")
            .arg(fecha, dia)
            .toUtf8()};
    QTRY_COMPARE_WITH_TIMEOUT(sub.Cargas("registro"), esperadas, 10000);
    const QString tema = QStringLiteral("prueba/%1/COM1/").arg(Host());
    QCOMPARE(sub.Mensajes().last().first, tema + "registro");
    QVERIFY(sub.Mensajes().contains(
        qMakePair(tema + "estado", QByteArray(R"j({"estado":"en línea","puerto":"abierto"})j"))));

    dev.Escribe("T=1.5\r");
    QTRY_COMPARE_WITH_TIMEOUT(sub.Cargas("registro").size(), 4, 10000);
    const auto nuevo = LeeCargaRegistro(sub.Cargas("registro").last());
    QVERIFY(nuevo);
    QCOMPARE(nuevo->linea, QStringLiteral("T=1.5(13)"));
    QCOMPARE(nuevo->pos, 81LL);
    QCOMPARE(nuevo->campos, (std::vector<std::pair<QString, double>>{{"T", 1.5}}));
    QCOMPARE(Registros(ArchivoDeHoy(carpeta)).size(), 4);
}

// The recorder keeps no local socket open while it publishes: nothing it writes per record can
// pile up unread (the client library's own signalling pair, which this client never reads,
// would fill up and fail every write after a few hundred records).
void PruebaPublicacion::sinParLocalDeLaBiblioteca() {
    BrokerMqtt broker;
    Suscriptor sub(broker, "prueba/+/+/registro", "sub-sin-par");
    CarpetaTrabajo carpeta;
    DispositivoPty dev(1);
    Grabador g(carpeta, broker);
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" MQTT conectado a "), 10000);
    dev.Escribe(Lineas(0, 20));
    QTRY_COMPARE_WITH_TIMEOUT(SinRepetir(sub.Cargas("registro")).lineas.size(), 20, 10000);
    const QString proc = QStringLiteral("/proc/%1/").arg(g.proceso.processId());
    std::set<QString> propios;
    for (const QFileInfo& fd : QDir(proc + "fd").entryInfoList(QDir::System | QDir::NoDotAndDotDot))
        if (const QString destino = fd.symLinkTarget().section('/', -1);
            destino.startsWith("socket:["))
            propios.insert(destino.mid(8).chopped(1));
    QVERIFY(!propios.empty()); // the broker's
    QFile unix(proc + "net/unix");
    QVERIFY(unix.open(QIODevice::ReadOnly));
    QStringList locales;
    for (const QByteArray& l : unix.readAll().split('\n').mid(1)) {
        const QStringList c = QString::fromLatin1(l).split(' ', Qt::SkipEmptyParts);
        if (c.size() > 6 && propios.count(c[6])) locales << c[6];
    }
    QCOMPARE(locales, QStringList());
}

// The broker goes for a while and comes back: the subscriber, whose session outlives it, ends
// up with every record of the file in order, those in flight when it went too; the outage is
// told once.
// A past day the feed is to publish from that is a FIFO: said once, never opened, and the
// feed goes on with the next day.
void PruebaPublicacion::diaIlegible() {
    BrokerMqtt broker;
    Suscriptor sub(broker, "prueba/#", "sub-ilegible");
    CarpetaTrabajo carpeta;
    const QDate hoy = QDate::currentDate();
    const QString ayer = QString::fromStdString(
        NombreArchivoDia(hoy.addDays(-1).toString(QStringLiteral("yyyyMMdd")).toInt()));
    const QString dia =
        QString::fromStdString(NombreArchivoDia(hoy.toString(QStringLiteral("yyyyMMdd")).toInt()));
    NoRegular fifo(NoRegular::Fifo, carpeta.Ruta(ayer));
    carpeta.Escribe(dia, "08:00:00 T=1(13)\r\n");
    carpeta.Escribe(ArchivoPosicionMqtt, (ayer + " 0\n").toLatin1());
    DispositivoPty dev(1);
    Grabador g(carpeta, broker);
    QTRY_COMPARE_WITH_TIMEOUT(sub.Cargas("registro").size(), 1, 10000);
    QVERIFY(LeeCargaRegistro(sub.Cargas("registro").front())->archivo == dia);
    const QString linea =
        QStringLiteral(" MQTT: no se puede leer %1: es una FIFO, no un archivo del día; no se "
                       "publica")
            .arg(ayer);
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(LineaConHora(linea)), 10000);
    QCOMPARE(g.Salida().count(linea), 1);
    QVERIFY(!fifo.Liberado());
}

void PruebaPublicacion::brokerAusente() {
    BrokerMqtt broker;
    Suscriptor sub(broker, "prueba/+/+/registro", "sub-ausente");
    CarpetaTrabajo carpeta;
    DispositivoPty dev(1);
    Grabador g(carpeta, broker);
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" MQTT conectado a "), 10000);
    dev.Escribe(Lineas(0, 20));
    QTRY_COMPARE_WITH_TIMEOUT(SinRepetir(sub.Cargas("registro")).lineas.size(), 20, 10000);

    // The broker stops answering, then goes: what was published meanwhile was in flight, and
    // never reached it.
    broker.Congela();
    dev.Escribe(Lineas(20, 100));
    QTRY_COMPARE_WITH_TIMEOUT(Registros(ArchivoDeHoy(carpeta)).size(), 120, 10000);
    broker.Mata();
    dev.Escribe(Lineas(120, 30));
    QTRY_COMPARE_WITH_TIMEOUT(Registros(ArchivoDeHoy(carpeta)).size(), 150, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" MQTT sin conexión ("), 10000);
    // Away while the recorder tries again twice, unheard: at the broker's address something
    // takes each attempt and drops it.
    {
        QTcpServer ausente;
        int intentos = 0;
        QObject::connect(&ausente, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* s = ausente.nextPendingConnection()) {
                ++intentos;
                s->abort();
                s->deleteLater();
            }
        });
        QVERIFY(ausente.listen(QHostAddress::LocalHost, quint16(broker.Puerto())));
        QTRY_VERIFY_WITH_TIMEOUT(intentos >= 2, 10000);
    }
    broker.Arranca();
    dev.Escribe(Lineas(150, 10));
    QTRY_COMPARE_WITH_TIMEOUT(Registros(ArchivoDeHoy(carpeta)).size(), 160, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(SinRepetir(sub.Cargas("registro")).lineas,
                              Registros(ArchivoDeHoy(carpeta)), 20000);
    QVERIFY(SinRepetir(sub.Cargas("registro")).repetidos.size() <= PublicadorMqtt::EnVueloMaximo);
    QCOMPARE(g.Salida().count(" MQTT sin conexión ("), 1);
    QVERIFY(
        g.Salida().contains(LineaConHora(
            QStringLiteral(" MQTT sin conexión (conexión perdida con localhost:%1); se reintenta")
                .arg(broker.Puerto()))) ||
        g.Salida().contains(LineaConHora(
            QStringLiteral(" MQTT sin conexión (conexión cerrada por localhost:%1); se "
                           "reintenta")
                .arg(broker.Puerto()))));
    QCOMPARE(g.Salida().count(" MQTT conectado a "), 2);
}

// datos.conf's sin_datos: a silent device shows in the retained state until it sends again,
// then the state is as before; a subscriber that comes meanwhile gets it too.
void PruebaPublicacion::estadoSinDatos() {
    BrokerMqtt broker;
    Suscriptor sub(broker, "prueba/+/+/estado", "sub-sin-datos");
    CarpetaTrabajo carpeta;
    QDir().mkpath(carpeta.Ruta("config/serialkivo"));
    carpeta.Escribe("config/serialkivo/datos.conf", "sin_datos=1\n");
    DispositivoPty dev(1);
    Grabador g(carpeta, broker);
    const QByteArray abierto(R"j({"estado":"en línea","puerto":"abierto"})j");
    const QByteArray sinDatos(R"j({"estado":"en línea","puerto":"abierto","datos":"sin datos"})j");
    QTRY_VERIFY_WITH_TIMEOUT(sub.Cargas("estado").contains(sinDatos), 10000);
    const QList<QByteArray> antes = sub.Cargas("estado");
    QCOMPARE(antes.count(sinDatos), 1);
    QCOMPARE(antes.count(abierto), antes.size() - 1); // nothing else
    QVERIFY(g.Salida().contains(QRegularExpression(
        "( [0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] Puerto COM1 sin datos desde "
        "([0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\n")));
    Suscriptor despues(broker, "prueba/+/+/estado", "sub-sin-datos-despues");
    QTRY_COMPARE_WITH_TIMEOUT(despues.Cargas("estado"), QList{sinDatos}, 10000);
    // The next line: the state as before (and, a second later, silent again).
    dev.Escribe("T=1\r");
    QTRY_VERIFY_WITH_TIMEOUT(sub.Cargas("estado").mid(antes.size()).contains(abierto), 10000);
    QCOMPARE(sub.Cargas("estado").mid(antes.size()).front(), abierto);
    QTRY_COMPARE_WITH_TIMEOUT(Registros(ArchivoDeHoy(carpeta)), QStringList{"T=1(13)"}, 10000);
}

// The recorder killed: the broker says so through the last will; started again, it publishes
// from the last acknowledged record on, and the subscriber has every record of the file.
void PruebaPublicacion::matadoYVuelto() {
    BrokerMqtt broker;
    Suscriptor sub(broker, "prueba/#", "sub-matado");
    CarpetaTrabajo carpeta;
    DispositivoPty dev(1);
    const QString conf = broker.EscribeConf(carpeta.Ruta("."), true);
    {
        Grabador g(carpeta, {"--mqtt-conf", conf});
        QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" MQTT conectado a "), 10000);
        dev.Escribe(Lineas(0, 40));
        QTRY_VERIFY_WITH_TIMEOUT(carpeta.Lee(ArchivoPosicionMqtt).startsWith("SAL_"), 10000);
        // Killed while records come in, some of them in flight.
        dev.Escribe(Lineas(40, 40));
        QTRY_VERIFY_WITH_TIMEOUT(Registros(ArchivoDeHoy(carpeta)).size() > 40, 10000);
        g.proceso.kill();
        QVERIFY(g.proceso.waitForFinished(3000));
        QTRY_COMPARE_WITH_TIMEOUT(sub.Cargas("estado").last(),
                                  QByteArray(R"j({"estado":"fuera de línea"})j"), 10000);
    }
    const QStringList antes = Registros(ArchivoDeHoy(carpeta));
    bool ilegible = false;
    const auto guardada =
        LeePosicionMqtt(carpeta.Ruta(ArchivoPosicionMqtt).toStdString(), ilegible);
    QVERIFY(guardada && guardada->pos > 0);

    Grabador g(carpeta, {"--mqtt-conf", conf});
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" MQTT conectado a "), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(sub.Cargas("estado").last(),
                              QByteArray(R"j({"estado":"en línea","puerto":"abierto"})j"), 10000);
    dev.Escribe(Lineas(80, 10));
    QTRY_COMPARE_WITH_TIMEOUT(Registros(ArchivoDeHoy(carpeta)).size(), antes.size() + 10, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(SinRepetir(sub.Cargas("registro")).lineas,
                              Registros(ArchivoDeHoy(carpeta)), 20000);
    // Only what came after the position kept at the kill may come twice.
    for (const long long pos : SinRepetir(sub.Cargas("registro")).repetidos)
        QVERIFY2(pos >= guardada->pos, qPrintable(QString::number(pos)));
}

void PruebaPublicacion::rechazos_data() {
    QTest::addColumn<QString>("clave");
    QTest::addColumn<QString>("ca");
    // 0: plain, 1: TLS, 2: TLS for another name, 3: nobody, 4: nobody, over TLS
    QTest::addColumn<int>("puerto");
    QTest::addColumn<QString>("linea");
    QTest::newRow("clave incorrecta") << "mala"
                                      << "" << 0
                                      << " MQTT sin conexión (usuario o clave no aceptados); se "
                                         "reintenta";
    QTest::newRow("autoridad desconocida")
        << BrokerMqtt::Clave << "otra-ca.crt" << 1
        << " MQTT sin conexión (el certificado del servidor es de una autoridad desconocida); se "
           "reintenta";
    QTest::newRow("otro nombre")
        << BrokerMqtt::Clave << "ca.crt" << 2
        << " MQTT sin conexión (el certificado del servidor no es de localhost); se reintenta";
    QTest::newRow("rechazada") << BrokerMqtt::Clave << "" << 3
                               << " MQTT sin conexión (conexión rechazada por localhost:%1); se "
                                  "reintenta";
    QTest::newRow("rechazada con TLS")
        << BrokerMqtt::Clave << "ca.crt" << 4
        << " MQTT sin conexión (conexión rechazada por localhost:%1); se reintenta";
}

void PruebaPublicacion::rechazos() {
    QFETCH(QString, clave);
    QFETCH(QString, ca);
    QFETCH(int, puerto);
    QFETCH(QString, linea);
    BrokerMqtt broker;
    CarpetaTrabajo carpeta;
    DispositivoPty dev(1);
    int numero = 0;
    if (puerto == 2) numero = broker.PuertoAjeno();
    if (puerto >= 3) {
        numero = puerto == 3 ? broker.Puerto() : broker.PuertoTls();
        broker.Detiene();
    }
    const QString conf = broker.EscribeConf(
        carpeta.Ruta("."), puerto == 1 || puerto == 2 || puerto == 4, clave, ca, numero);
    Grabador g(carpeta, {"--mqtt-conf", conf});
    QTRY_VERIFY_WITH_TIMEOUT(
        g.Salida().contains(LineaConHora(puerto >= 3 ? linea.arg(numero) : linea)), 10000);
    QVERIFY(!g.Salida().contains(BrokerMqtt::Clave));
}

// The window publishes too; the state follows "Inicializa" and "Cerrar Puerto", and another
// port gets topics of its own, the old one's state set "fuera de línea" by its last will.
void PruebaPublicacion::ventanaPublica() {
    BrokerMqtt broker;
    Suscriptor sub(broker, "prueba/#", "sub-ventana");
    ProgramaConDispositivo p;
    OpcionesMqtt o;
    o.conf = broker.EscribeConf(p.p.carpeta.Ruta("."), false);
    const auto publicador = IniciaMqtt(*p.p, o);
    QVERIFY(publicador);
    const QString tema = QStringLiteral("prueba/%1/").arg(Host());
    const auto estado = [&](const QString& nombre) {
        QByteArray ultimo;
        for (const auto& [t, c] : sub.Mensajes())
            if (t == tema + nombre + "/estado") ultimo = c;
        return ultimo;
    };
    QTRY_COMPARE_WITH_TIMEOUT(estado("COM1"),
                              QByteArray(R"j({"estado":"en línea","puerto":"abierto"})j"), 10000);
    QVERIFY(p.p.Log().contains(
        QStringLiteral(" 9:05:07 MQTT conectado a mqtt://localhost:%1").arg(broker.Puerto())));

    p.Recibe("T=1\r");
    p.p.Ticks(1);
    QTRY_COMPARE_WITH_TIMEOUT(sub.Cargas("registro").size(), 1, 10000);
    QCOMPARE(sub.Mensajes().last().first, tema + "COM1/registro");
    QCOMPARE(sub.Cargas("registro").last(),
             QByteArray(R"j({"fecha_hora":"2024-03-05T09:05:07.000+00:00","linea":"T=1(13)",)j"
                        R"j("campos":{"T":1},"archivo":"SAL_20240305.Txt","pos":0})j"));

    QTest::mouseClick(p.p->BotCerrar, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(estado("COM1"),
                              QByteArray(R"j({"estado":"en línea","puerto":"cerrado"})j"), 10000);

    DispositivoPty otro(2);
    QTest::mouseClick(p.p->BotSelPuerto1, Qt::LeftButton);
    p.p.Inicializa();
    QTRY_COMPARE_WITH_TIMEOUT(estado("COM2"),
                              QByteArray(R"j({"estado":"en línea","puerto":"abierto"})j"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(estado("COM1"), QByteArray(R"j({"estado":"fuera de línea"})j"),
                              10000);
    otro.Escribe("H=2\r");
    QTRY_COMPARE_WITH_TIMEOUT(p.p->PendienteRx[1].Tamano(), size_t(4), 5000);
    p.p.Ticks(1);
    QTRY_COMPARE_WITH_TIMEOUT(sub.Cargas("registro").size(), 2, 10000);
    QCOMPARE(sub.Mensajes().last().first, tema + "COM2/registro");
    QCOMPARE(LeeCargaRegistro(sub.Cargas("registro").last())->linea, QStringLiteral("H=2(13)"));
}

void PruebaPublicacion::posicionNoValida_data() {
    QTest::addColumn<QString>("posicion");    // %A yesterday's file, %H today's, %M tomorrow's
    QTest::addColumn<bool>("ayerComprimido"); // yesterday's day compressed
    QTest::addColumn<bool>("conAyer");        // yesterday's records are published
    QTest::addColumn<int>("saltados");        // leading records, of those published, not sent
    QTest::addColumn<QString>("hallado");
    QTest::addColumn<QString>("desde");
    // The clock was a day ahead for a while: the position names tomorrow's file.
    QTest::newRow("posterior a hoy") << "%M 0" << false << false << 0 << "%M 0, posterior a hoy"
                                     << "%H 0";
    QTest::newRow("más allá del final")
        << "%H 99999" << false << false << 5 << "%H 99999, posterior al final del archivo"
        << "%H 95";
    QTest::newRow("en medio de un registro")
        << "%H 24" << false << false << 1 << "%H 24, en medio de un registro"
        << "%H 19";
    QTest::newRow("en medio, día comprimido")
        << "%A 50" << true << true << 2 << "%A 50, en medio de un registro"
        << "%A 38";
    QTest::newRow("ilegible") << "SAL_2024.Txt x" << false << true << 0 << "ilegible"
                              << "%A 0";
}

// The real recorder started with a position file that does not name a record boundary of a
// day up to today: it says so once, and publishes from the nearest boundary before it, or the
// start of a day, so nothing is left out or torn; then what the device sends follows.
void PruebaPublicacion::posicionNoValida() {
    QFETCH(QString, posicion);
    QFETCH(bool, ayerComprimido);
    QFETCH(bool, conAyer);
    QFETCH(int, saltados);
    QFETCH(QString, hallado);
    QFETCH(QString, desde);
    BrokerMqtt broker;
    Suscriptor sub(broker, "prueba/+/+/registro", "sub-posicion");
    CarpetaTrabajo carpeta;
    const QDate hoy = QDate::fromString(QString::number(FechaEntera()), "yyyyMMdd");
    const auto nombre = [&](int dias) {
        return QString::fromStdString(
            NombreArchivoDia(hoy.addDays(dias).toString("yyyyMMdd").toInt()));
    };
    const auto nombres = [&](QString t) {
        return t.replace("%A", nombre(-1)).replace("%H", nombre(0)).replace("%M", nombre(1));
    };
    const auto registros = [](char letra) {
        QByteArray b;
        for (int i = 0; i < 5; ++i)
            b += QStringLiteral(" 8:00:0%1 %2%3 T=%1\r\n")
                     .arg(i)
                     .arg(letra)
                     .arg(i, 3, 10, QChar('0'))
                     .toLatin1();
        return b;
    };
    const QByteArray ayer = registros('A');
    if (ayerComprimido) {
        gzFile gz = gzopen(carpeta.Ruta(nombre(-1) + ".gz").toLocal8Bit().constData(), "wb");
        QVERIFY(gz);
        QCOMPARE(gzwrite(gz, ayer.constData(), unsigned(ayer.size())), int(ayer.size()));
        QCOMPARE(gzclose(gz), Z_OK);
    } else {
        carpeta.Escribe(nombre(-1), ayer);
    }
    carpeta.Escribe(nombre(0), registros('H'));
    carpeta.Escribe(ArchivoPosicionMqtt, nombres(posicion).toLatin1() + "\n");

    DispositivoPty dev(1);
    Grabador g(carpeta, broker);
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" MQTT conectado a "), 10000);
    dev.Escribe(Lineas(0, 3));
    QTRY_COMPARE_WITH_TIMEOUT(Registros(ArchivoDeHoy(carpeta)).size(), 8, 10000);
    const QStringList todos =
        (conAyer ? Registros(ayer) : QStringList()) + Registros(ArchivoDeHoy(carpeta));
    QTRY_COMPARE_WITH_TIMEOUT(SinRepetir(sub.Cargas("registro")).lineas, todos.mid(saltados),
                              10000);
    const QString aviso =
        QStringLiteral(" MQTT: posición PosicionMQTT.Txt no válida (%1); se publica desde %2")
            .arg(nombres(hallado), nombres(desde));
    QCOMPARE(g.Salida().count(aviso), 1);
    QCOMPARE(g.Salida().count("MQTT: posición"), 1);
}

// The clock goes a day ahead while the window records and publishes, then back: the records
// of the day it came back to are published too, and the log says where publishing went on.
void PruebaPublicacion::relojAtras() {
    BrokerMqtt broker;
    Suscriptor sub(broker, "prueba/+/+/registro", "sub-reloj");
    ProgramaConDispositivo p;
    OpcionesMqtt o;
    o.conf = broker.EscribeConf(p.p.carpeta.Ruta("."), false);
    const auto publicador = IniciaMqtt(*p.p, o);
    QVERIFY(publicador);
    const auto recibe = [&](const QByteArray& linea, int cuantos) {
        p.Recibe(linea);
        p.p.Ticks(1);
        QTRY_COMPARE_WITH_TIMEOUT(SinRepetir(sub.Cargas("registro")).lineas.size(), cuantos, 10000);
    };
    recibe("A=1\r", 1);
    p.reloj.Fija(20240306, 90600);
    recibe("B=2\r", 2);
    p.reloj.Fija(20240305, 90700);
    recibe("C=3\r", 3);
    QCOMPARE(SinRepetir(sub.Cargas("registro")).lineas,
             (QStringList{"A=1(13)", "B=2(13)", "C=3(13)"}));
    const auto c = LeeCargaRegistro(sub.Cargas("registro").last());
    QVERIFY(c);
    QCOMPARE(c->archivo, QStringLiteral("SAL_20240305.Txt"));
    QCOMPARE(c->pos, 18LL);
    const QString aviso = QStringLiteral(" 9:07:00 MQTT: posición PosicionMQTT.Txt no válida "
                                         "(SAL_20240306.Txt 18, posterior a hoy); se publica "
                                         "desde SAL_20240305.Txt 18");
    QTRY_COMPARE_WITH_TIMEOUT(p.p.Log().count(aviso), 1, 5000);
    QCOMPARE(p.p.Log().filter("MQTT: posición").size(), 1);
}

// The day's end from the backlog: the clock goes past midnight while the broker is stopped
// where it stands, so the day's last record, the day's count and the next day's first record
// are in flight when it goes. Once it is back, the count of the day that ended comes after that
// day's records and is its file's (a record published again is not counted again); at the end,
// the new day's count so far follows, retained: a subscriber that comes later gets it.
void PruebaPublicacion::cuentaAlCambiarDeDia() {
    BrokerMqtt broker;
    Suscriptor sub(broker, "prueba/#", "sub-cuenta");
    ProgramaConDispositivo p;
    OpcionesMqtt o;
    o.conf = broker.EscribeConf(p.p.carpeta.Ruta("."), false);
    auto publicador = IniciaMqtt(*p.p, o);
    QVERIFY(publicador);
    const auto recibe = [&](const QByteArray& linea) {
        p.Recibe(linea);
        p.p.Ticks(1);
    };
    recibe("A=1\r");
    QTRY_COMPARE_WITH_TIMEOUT(sub.Cargas("registro").size(), 1, 10000);
    broker.Congela();
    p.reloj.Fija(20240305, 235959);
    recibe("B=2\r");
    p.reloj.Fija(20240306, 1);
    recibe("C=3\r");
    QCOMPARE(Registros(p.Archivo("20240306")), QStringList{"C=3(13)"});
    broker.Mata();
    broker.Arranca();
    QTRY_COMPARE_WITH_TIMEOUT(SinRepetir(sub.Cargas("registro")).lineas,
                              (QStringList{"A=1(13)", "B=2(13)", "C=3(13)"}), 20000);
    const QByteArray ayer = R"j({"archivo":"SAL_20240305.Txt","registros":2,)j"
                            R"j("primero":"2024-03-05T09:05:07.000+00:00",)j"
                            R"j("ultimo":"2024-03-05T23:59:59.000+00:00","hasta_pos":36})j";
    QTRY_VERIFY_WITH_TIMEOUT(!sub.Cargas("dia").isEmpty(), 10000);
    for (const QByteArray& c : sub.Cargas("dia")) QCOMPARE(c, ayer);
    const QString tema = QStringLiteral("prueba/%1/COM1/").arg(Host());
    const QList<QPair<QString, QByteArray>> mensajes = sub.Mensajes();
    qsizetype dia = -1, ultimoDeAyer = -1;
    for (qsizetype i = 0; i < mensajes.size(); ++i) {
        if (mensajes[i].first == tema + "dia" && dia < 0) dia = i;
        if (mensajes[i].first == tema + "registro" && mensajes[i].second.contains("B=2") &&
            ultimoDeAyer < 0)
            ultimoDeAyer = i;
    }
    QVERIFY(ultimoDeAyer >= 0 && dia > ultimoDeAyer);

    recibe("D=4\r");
    QTRY_COMPARE_WITH_TIMEOUT(SinRepetir(sub.Cargas("registro")).lineas.size(), 4, 10000);
    publicador.reset();
    const QByteArray hoy = R"j({"archivo":"SAL_20240306.Txt","registros":2,)j"
                           R"j("primero":"2024-03-06T00:00:01.000+00:00",)j"
                           R"j("ultimo":"2024-03-06T00:00:01.000+00:00","hasta_pos":36})j";
    QTRY_COMPARE_WITH_TIMEOUT(sub.Cargas("dia").last(), hoy, 10000);
    Suscriptor tarde(broker, "prueba/+/+/dia", "sub-cuenta-tarde");
    QTRY_COMPARE_WITH_TIMEOUT(tarde.Cargas("dia"), QList<QByteArray>{hoy}, 10000);
}

// The real recorder started again in the middle of yesterday's file: yesterday's count is of
// its whole file (the records before the kept position too), published once the queue goes on
// to today's file; stopped by SIGTERM, it leaves today's count so far.
void PruebaPublicacion::cuentaTrasReinicio() {
    BrokerMqtt broker;
    Suscriptor sub(broker, "prueba/#", "sub-reinicio");
    CarpetaTrabajo carpeta;
    const QDate hoy = QDate::fromString(QString::number(FechaEntera()), "yyyyMMdd");
    const QString ayer =
        QString::fromStdString(NombreArchivoDia(hoy.addDays(-1).toString("yyyyMMdd").toInt()));
    carpeta.Escribe(ayer, " 8:00:00 T=0\r\n 8:00:01 T=1\r\n 8:00:02 T=2\r\n");
    carpeta.Escribe(ArchivoPosicionMqtt, (ayer + " 14\n").toLatin1());
    DispositivoPty dev(1);
    Grabador g(carpeta, broker);
    QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" MQTT conectado a "), 10000);
    dev.Escribe(Lineas(0, 3));
    QTRY_COMPARE_WITH_TIMEOUT(SinRepetir(sub.Cargas("registro")).lineas.size(), 5, 10000);
    const QString fechaAyer = hoy.addDays(-1).toString(Qt::ISODate);
    QTRY_COMPARE_WITH_TIMEOUT(
        sub.Cargas("dia"),
        QList<QByteArray>{QStringLiteral(R"j({"archivo":"%1","registros":3,)j"
                                         R"j("primero":"%2T08:00:00.000+00:00",)j"
                                         R"j("ultimo":"%2T08:00:02.000+00:00","hasta_pos":42})j")
                              .arg(ayer, fechaAyer)
                              .toUtf8()},
        10000);

    g.proceso.terminate();
    QVERIFY(g.proceso.waitForFinished(10000));
    const QByteArray archivo = ArchivoDeHoy(carpeta);
    QCOMPARE(Registros(archivo).size(), 3);
    // The first and last moments as today's first and last records' payloads give them.
    QList<QByteArray> deHoy;
    for (const QByteArray& c : sub.Cargas("registro"))
        if (!c.contains(ayer.toUtf8())) deHoy << c;
    QCOMPARE(deHoy.size(), 3);
    const auto momento = [](const QByteArray& carga) {
        return QString::fromUtf8(carga.mid(14, carga.indexOf(",\"linea\":") - 14));
    };
    const QByteArray esperada =
        QStringLiteral(R"j({"archivo":"%1","registros":3,"primero":%2,"ultimo":%3,)j"
                       R"j("hasta_pos":%4})j")
            .arg(QString::fromStdString(NombreArchivoDia(FechaEntera())), momento(deHoy.front()),
                 momento(deHoy.back()))
            .arg(archivo.size())
            .toUtf8();
    QTRY_COMPARE_WITH_TIMEOUT(sub.Cargas("dia").last(), esperada, 10000);

    // Started again and stopped with nothing new: today counted from its file alone, with its
    // moments as the payloads gave them.
    const qsizetype antes = sub.Cargas("dia").size();
    Grabador otra(carpeta, {"--mqtt-conf", carpeta.Ruta("mqtt.conf")});
    QTRY_VERIFY_WITH_TIMEOUT(otra.Salida().contains(" MQTT conectado a "), 10000);
    otra.proceso.terminate();
    QVERIFY(otra.proceso.waitForFinished(10000));
    QTRY_COMPARE_WITH_TIMEOUT(sub.Cargas("dia").size(), antes + 1, 10000);
    QCOMPARE(sub.Cargas("dia").last(), esperada);
}

namespace {
// A record's payload as a recorder publishes it, at 5 March 2024 `hora` UTC; `unidades`, when
// given, beside its fields.
QByteArray CargaDe(const char* hora, const QString& linea, const QString& campos, long long pos,
                   const QString& unidades = {}) {
    return QStringLiteral(R"j({"fecha_hora":"2024-03-05T%1+00:00","linea":"%2","campos":{%3}%4,)j"
                          R"j("archivo":"SAL_20240305.Txt","pos":%5})j")
        .arg(QLatin1String(hora), linea, campos,
             unidades.isEmpty() ? QString() : QStringLiteral(R"j(,"unidades":{%1})j").arg(unidades))
        .arg(pos)
        .toUtf8();
}

double Ms(const char* hora) {
    return double(QDateTime(QDate(2024, 3, 5), QTime::fromString(QLatin1String(hora)), Qt::UTC)
                      .toMSecsSinceEpoch());
}

// The values of a field's line, stretch by stretch.
QList<QList<double>> ValoresDe(const TGrafica& g, const QString& campo) {
    QList<QList<double>> r;
    for (const QList<QPointF>& tramo : g.Tramos(campo)) {
        r.append(QList<double>());
        for (const QPointF& p : tramo) r.back() << p.y();
    }
    return r;
}

// The live chart of a broker's records, as --grafica mqtt://... [--campos ...] opens it.
std::unique_ptr<TGrafica> AbreGraficaMqtt(const BrokerMqtt& broker, const CarpetaTrabajo& carpeta,
                                          const QStringList& campos = {}) {
    QStringList avisos;
    auto origen = CreaOrigenMqtt(
        QStringLiteral("mqtt://localhost:%1/prueba/+/+/registro").arg(broker.Puerto()),
        broker.EscribeConf(carpeta.Ruta("."), false), campos, avisos);
    if (!origen || !avisos.isEmpty()) qFatal("%s", qPrintable(avisos.join('\n')));
    const QString nombre = origen->Direccion();
    auto g = std::make_unique<TGrafica>(std::move(origen), nombre);
    g->resize(900, 600);
    g->show();
    return g;
}
} // namespace

// The live chart, opened before anything is published: each recorder's fields are series of
// their own, named after it, with the units their lines give, and the cursor reads them; a
// repeat of a record already drawn (the same file and offset from the same recorder) is not
// drawn again, while the same file and offset from another recorder is its own record; the
// broker away and back is said in the status line, no line joins across it, and what comes
// after is drawn.
void PruebaPublicacion::graficaEnVivo() {
    const RelojFijo reloj(20240305, 100030); // the records' day is the chart's today
    BrokerMqtt broker;
    CarpetaTrabajo carpeta;
    const auto g = AbreGraficaMqtt(broker, carpeta);
    const QString url = QStringLiteral("mqtt://localhost:%1").arg(broker.Puerto());
    QCOMPARE(g->windowTitle(),
             QStringLiteral("Gráfica de datos - %1/prueba/+/+/registro").arg(url));
    const auto estado = [&] { return g->LetEstado()->text(); };
    QTRY_COMPARE_WITH_TIMEOUT(estado(),
                              QStringLiteral("MQTT conectado a %1 · registros con números: 0, "
                                             "omitidos: 0")
                                  .arg(url),
                              10000);

    const QString com1 = QStringLiteral("prueba/pc1/COM1/registro");
    const QString com3 = QStringLiteral("prueba/pc2/COM3/registro");
    // The units are the payload's: a line that shows one the payload does not give has none.
    broker.Publica(com1, CargaDe("10:00:00", "DAT T=21.5 P=1016.6 hPa(13)",
                                 R"("T":21.5,"P":1016.6)", 0, R"("P":"hPa")"));
    broker.Publica(com3, CargaDe("10:00:05", "T=30 C(13)", R"("T":30)", 0));
    broker.Publica(com1, CargaDe("10:00:10", "DAT T=22.5 P=1016.7 hPa(13)",
                                 R"("T":22.5,"P":1016.7)", 35, R"("P":"hPa")"));
    broker.Publica(com1, CargaDe("10:00:00", "DAT T=99 P=1(13)", R"("P":1,"T":99)", 0));
    broker.Publica(com1, CargaDe("10:00:20", "DAT T=23.5(13)", R"("T":23.5)", 70));
    QTRY_COMPARE_WITH_TIMEOUT(g->Valores("pc1/COM1 T"), 3, 10000);
    QTRY_COMPARE(ValoresDe(*g, "pc1/COM1 T"), (QList<QList<double>>{{21.5, 22.5, 23.5}}));
    QTRY_COMPARE(ValoresDe(*g, "pc1/COM1 P"), (QList<QList<double>>{{1016.6, 1016.7}}));
    QTRY_COMPARE(ValoresDe(*g, "pc2/COM3 T"), (QList<QList<double>>{{30}}));
    QCOMPARE(g->Leyenda(), (QStringList{"pc1/COM1 T", "pc1/COM1 P (hPa)", "pc2/COM3 T"}));
    QCOMPARE(g->Paneles().size(), size_t(3));
    QTRY_COMPARE(
        estado(),
        QStringLiteral("MQTT conectado a %1 · registros con números: 4, omitidos: 0").arg(url));
    QCOMPARE(g->LetEstado()->toolTip(), QString());

    QVERIFY(QTest::qWaitForWindowExposed(g.get()));
    const auto mueve = [&](const char* hora) {
        const QRectF area = g->Paneles().front().area;
        QTest::mouseMove(g->Vista(),
                         QPoint(int(std::ceil(g->XDe(Ms(hora)))), int(area.center().y())));
    };
    mueve("10:00:00");
    QTRY_COMPARE(g->Lectura(), (QStringList{"10:00:00", "pc1/COM1 T: 21.5",
                                            "pc1/COM1 P (hPa): 1016.6", "pc2/COM3 T: —"}));
    mueve("10:00:09");
    QTRY_COMPARE(g->Lectura(), (QStringList{"10:00:10", "pc1/COM1 T: 22.5",
                                            "pc1/COM1 P (hPa): 1016.7", "pc2/COM3 T: —"}));

    broker.Detiene();
    QTRY_VERIFY_WITH_TIMEOUT(estado().startsWith(QStringLiteral("MQTT sin conexión (")), 10000);
    QVERIFY2(estado().endsWith(QStringLiteral("; se reintenta · registros con números: 4, "
                                              "omitidos: 0")),
             qPrintable(estado()));
    broker.Arranca();
    QTRY_VERIFY_WITH_TIMEOUT(estado().startsWith(QStringLiteral("MQTT conectado a ") + url), 10000);
    broker.Publica(com1, CargaDe("10:00:30", "DAT T=24.5(13)", R"("T":24.5)", 90));
    QTRY_COMPARE_WITH_TIMEOUT(g->Valores("pc1/COM1 T"), 4, 10000);
    QTRY_COMPARE(ValoresDe(*g, "pc1/COM1 T"), (QList<QList<double>>{{21.5, 22.5, 23.5}, {24.5}}));

    // Another publisher's way of writing JSON: blanks, a name written with an escape; its
    // fields still come in its order, each with its unit.
    broker.Publica(QStringLiteral("prueba/pc3/COM1/registro"),
                   R"j({ "fecha_hora" : "2024-03-05T10:00:40+00:00", "linea" : "x",
                         "campos" : { "Z" : 1, "\u0041" : 2 }, "unidades" : { "A" : "V" },
                         "archivo" : "SAL_20240305.Txt", "pos" : 0 })j");
    QTRY_COMPARE_WITH_TIMEOUT(g->Leyenda(),
                              (QStringList{"pc1/COM1 T", "pc1/COM1 P (hPa)", "pc2/COM3 T",
                                           "pc3/COM1 Z", "pc3/COM1 A (V)"}),
                              10000);
}

// Messages of anyone who may publish on a recorder's topic, between its good records (or
// before them): what is not a record, values no axis holds, a day far from the chart's today,
// an offset beyond what the recorder can have written. Each is dropped and counted, its reason
// on the status line's tooltip; nothing of it is drawn, the other recorder's series and this
// one's stay as they are, and the good records after it are all drawn. A message that could be
// a record (an offset within what the recorder can have written, tomorrow's file) is drawn,
// and keeps none of the recorder's own records after it out, nor lets a repeat of one in.
void PruebaPublicacion::graficaDesconfiada_data() {
    QTest::addColumn<bool>("antes"); // before the recorder's first record, not between two
    QTest::addColumn<QList<QByteArray>>("mensajes");
    QTest::addColumn<QString>("motivos");
    QTest::addColumn<long long>("base");               // where the recorder's own records stand
    QTest::addColumn<QList<QList<double>>>("propios"); // its line; empty: 21.5, 22.5
    QTest::addColumn<QStringList>("vista"); // the span shown; empty: 10:00:00 to 10:00:10
    const auto carga = [](const char* campos, const char* archivo, const char* pos,
                          const char* fecha = "2024-03-05T10:00:05+00:00") {
        return QStringLiteral(R"j({"fecha_hora":"%1","linea":"T=1(13)","campos":{%2},)j"
                              R"j("archivo":"%3","pos":%4})j")
            .arg(QLatin1String(fecha), QLatin1String(campos), QLatin1String(archivo),
                 QLatin1String(pos))
            .toUtf8();
    };
    const char* hoy = "SAL_20240305.Txt";
    QTest::newRow("valores sin eje")
        << false
        << QList<QByteArray>{carga(R"("T":1e308)", hoy, "20"), carga(R"("T":-1e308)", hoy, "25")}
        << "valor fuera de escala: 2" << 0LL << QList<QList<double>>{} << QStringList{};
    QTest::newRow("posición lejana")
        << false << QList<QByteArray>{carga(R"("T":1)", hoy, "1e15")}
        << "posición demasiado adelantada: 1" << 0LL << QList<QList<double>>{} << QStringList{};
    QTest::newRow("posición lejana, la primera")
        << true << QList<QByteArray>{carga(R"("T":1)", hoy, "1e15")}
        << "posición demasiado adelantada: 1" << 0LL << QList<QList<double>>{} << QStringList{};
    QTest::newRow("día lejano") << false
                                << QList<QByteArray>{carga(R"("T":1)", "SAL_99991231.Txt", "0",
                                                           "9999-12-31T10:00:00+00:00"),
                                                     carga(R"("T":1)", hoy, "20",
                                                           "1970-01-01T00:00:00+00:00"),
                                                     carga(R"("T":1)", "SAL_20240226.Txt", "0")}
                                << "día lejano a hoy: 3" << 0LL << QList<QList<double>>{}
                                << QStringList{};
    QTest::newRow("día lejano, el primero")
        << true
        << QList<QByteArray>{carga(R"("T":1)", "SAL_99991231.Txt", "0",
                                   "9999-12-31T10:00:00+00:00")}
        << "día lejano a hoy: 1" << 0LL << QList<QList<double>>{} << QStringList{};
    QTest::newRow("sin forma de registro")
        << false
        << QList<QByteArray>{"no es json",
                             "[]",
                             R"({"linea":"x"})",
                             carga(R"("T":1)", hoy, "1e300"),
                             carga(R"("T":1)", hoy, "-35"),
                             carga(R"("T":1)", hoy, "20.5"),
                             carga(R"("T":1)", "../x", "20"),
                             carga(R"("T":"1")", hoy, "20")}
        << "no es un registro: 8" << 0LL << QList<QList<double>>{} << QStringList{};
    QTest::newRow("de todo") << false
                             << QList<QByteArray>{"{}", carga(R"("T":1e308)", hoy, "20"),
                                                  carga(R"("T":1)", hoy, "1e15")}
                             << "no es un registro: 1\nvalor fuera de escala: 1\n"
                                "posición demasiado adelantada: 1"
                             << 0LL << QList<QList<double>>{} << QStringList{};
    // Taken, as nothing tells them from a recorder's own.
    QTest::newRow("posición grande, la primera")
        << true
        << QList<QByteArray>{carga(R"("T":1)", hoy, "400000000000", "2024-03-05T09:59:55+00:00")}
        << "" << 0LL << QList<QList<double>>{{1, 21.5, 22.5}}
        << QStringList{"09:59:55", "10:00:10"};
    QTest::newRow("archivo de mañana y un repetido")
        << false
        << QList<QByteArray>{carga(R"("T":1)", "SAL_20240306.Txt", "0"),
                             CargaDe("10:00:00", "DAT T=99(13)", R"("T":99)", 500000000)}
        << "" << 500000000LL << QList<QList<double>>{{21.5, 1, 22.5}} << QStringList{};
    QTest::newRow("posición atrás")
        << false << QList<QByteArray>{carga(R"("T":1)", hoy, "10")} << "" << 500000000LL
        << QList<QList<double>>{{21.5, 1, 22.5}} << QStringList{};
    // A later moment than the recorder's next records: those are drawn all the same, a stretch
    // of their own.
    QTest::newRow("momento adelantado")
        << false << QList<QByteArray>{carga(R"("T":1)", hoy, "400", "2024-03-05T10:00:20+00:00")}
        << "" << 0LL << QList<QList<double>>{{21.5, 1}, {22.5}}
        << QStringList{"10:00:00", "10:00:20"};
}

void PruebaPublicacion::graficaDesconfiada() {
    QFETCH(bool, antes);
    QFETCH(QList<QByteArray>, mensajes);
    QFETCH(QString, motivos);
    QFETCH(long long, base);
    QFETCH(QList<QList<double>>, propios);
    QFETCH(QStringList, vista);
    if (propios.isEmpty()) propios = {{21.5, 22.5}};
    if (vista.isEmpty()) vista = {"10:00:00", "10:00:10"};
    qsizetype suyos = 0;
    for (const QList<double>& tramo : propios) suyos += tramo.size();
    const qsizetype descartados = motivos.isEmpty() ? 0 : mensajes.size();
    const RelojFijo reloj(20240305, 100030);
    BrokerMqtt broker;
    CarpetaTrabajo carpeta;
    const auto g = AbreGraficaMqtt(broker, carpeta);
    const QString url = QStringLiteral("mqtt://localhost:%1").arg(broker.Puerto());
    QTRY_VERIFY_WITH_TIMEOUT(g->LetEstado()->text().startsWith("MQTT conectado a "), 10000);
    const QString com1 = QStringLiteral("prueba/pc1/COM1/registro");
    const QString com3 = QStringLiteral("prueba/pc2/COM3/registro");
    broker.Publica(com3, CargaDe("10:00:00", "T=30(13)", R"("T":30)", 0));
    if (antes)
        for (const QByteArray& m : mensajes) broker.Publica(com1, m);
    broker.Publica(com1, CargaDe("10:00:00", "DAT T=21.5(13)", R"("T":21.5)", base));
    if (!antes)
        for (const QByteArray& m : mensajes) broker.Publica(com1, m);
    broker.Publica(com1, CargaDe("10:00:10", "DAT T=22.5(13)", R"("T":22.5)", base + 20));
    broker.Publica(com3, CargaDe("10:00:10", "T=31(13)", R"("T":31)", 14));
    QTRY_COMPARE_WITH_TIMEOUT(
        g->LetEstado()->text(),
        QStringLiteral("MQTT conectado a %1 · registros con números: %2, omitidos: 0")
                .arg(url)
                .arg(2 + suyos) +
            (descartados ? QStringLiteral(", descartados: %1").arg(descartados) : QString()),
        10000);
    QCOMPARE(g->LetEstado()->toolTip(), motivos);
    QCOMPARE(g->Error(), QString());
    QTRY_COMPARE(ValoresDe(*g, "pc1/COM1 T"), propios);
    QTRY_COMPARE(ValoresDe(*g, "pc2/COM3 T"), (QList<QList<double>>{{30, 31}}));
    QCOMPARE(g->Leyenda(), (QStringList{"pc2/COM3 T", "pc1/COM1 T"}));
    QCOMPARE(g->X0(), Ms(qPrintable(vista[0])));
    QCOMPARE(g->X1(), Ms(qPrintable(vista[1])));
}

// What the real recorder publishes reaches the chart opened before it: the record's value,
// named after this machine and the port, with the line's unit; --campos P keeps P alone.
void PruebaPublicacion::graficaDelGrabador() {
    BrokerMqtt broker;
    CarpetaTrabajo carpeta;
    const auto g = AbreGraficaMqtt(broker, carpeta, {"P"});
    QTRY_VERIFY_WITH_TIMEOUT(g->LetEstado()->text().startsWith("MQTT conectado a "), 10000);
    DispositivoPty dev(1);
    Grabador grabador(carpeta, {"--mqtt-conf", carpeta.Ruta("mqtt.conf")});
    QTRY_VERIFY_WITH_TIMEOUT(grabador.Salida().contains(" MQTT conectado a "), 10000);
    dev.Escribe("DAT T=21.5 P=1016.6 hPa\r");
    const QString campo = Host() + QStringLiteral("/COM1 ");
    QTRY_COMPARE_WITH_TIMEOUT(g->Valores(campo + "P"), 1, 10000);
    QTRY_COMPARE(ValoresDe(*g, campo + "P"), (QList<QList<double>>{{1016.6}}));
    QCOMPARE(g->Leyenda(), QStringList{campo + "P (hPa)"});
    // At the record's moment, to the millisecond as the moments file beside the day's has it,
    // within the second of its stamp in the day's file.
    const QByteArray sello = ArchivoDeHoy(carpeta).left(8).trimmed();
    const qint64 x = qint64(g->Tramos(campo + "P").front().front().x());
    QCOMPARE(
        QDateTime::fromMSecsSinceEpoch(x - x % 1000),
        QDateTime(QDate::currentDate(), QTime::fromString(QString::fromLatin1(sello), "H:mm:ss")));
    const QList<QByteArray> momento =
        carpeta.Lee(QString::fromStdString(NombreArchivoDia(FechaEntera(), PrefijoMomentos)))
            .split(' ');
    QCOMPARE(momento.size(), 3);
    QCOMPARE(x, momento[1].toLongLong());
}

// The real program: --grafica with a broker's address opens its window and subscribes as a
// client of its own; a password file others can read keeps it from starting, saying why.
void PruebaPublicacion::graficaDelPrograma() {
    BrokerMqtt broker;
    CarpetaTrabajo carpeta;
    const QString conf = broker.EscribeConf(carpeta.Ruta("."), false);
    const QString direccion =
        QStringLiteral("mqtt://localhost:%1/prueba/+/+/registro").arg(broker.Puerto());
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert("QT_QPA_PLATFORM", "offscreen");
    entorno.insert("XDG_CONFIG_HOME", carpeta.Ruta("config"));
    QProcess p;
    p.setProcessEnvironment(entorno);
    p.setWorkingDirectory(carpeta.Ruta("."));

    QFile::setPermissions(carpeta.Ruta("mqtt.clave"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    p.start(KIVO_SERIALKIVO, {"--grafica", direccion, "--mqtt-conf", conf});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 1);
    const QString clave = QFileInfo(conf).dir().filePath("mqtt.clave");
    const QString error = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(error.endsWith(
                 QStringLiteral("\nserialkivo: Archivo %1 (clave_archivo): lo pueden leer otros "
                                "usuarios (permisos 0604), haga chmod 600 %1; no se abre la "
                                "gráfica\n")
                     .arg(clave)),
             qPrintable(error));

    QFile::setPermissions(carpeta.Ruta("mqtt.clave"), QFile::ReadOwner | QFile::WriteOwner);
    p.start(KIVO_SERIALKIVO, {"--grafica", direccion, "--mqtt-conf", conf});
    QVERIFY(p.waitForStarted(10000));
    const auto registro = [&] {
        QFile f(broker.Ruta("broker.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray cliente =
        "as serialkivo-grafica-" + Host().toUtf8() + "-" + QByteArray::number(p.processId()) + " ";
    QTRY_VERIFY_WITH_TIMEOUT(registro().contains(cliente), 10000);
    QCOMPARE(p.state(), QProcess::Running);
    p.terminate();
    QVERIFY(p.waitForFinished(10000));
    QVERIFY(!p.readAllStandardError().contains(BrokerMqtt::Clave));
}

KIVO_ZONA_HORARIA_DE_PRUEBA("UTC0")
QTEST_MAIN(PruebaPublicacion)
#include "test_publicacion.moc"
