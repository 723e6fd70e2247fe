// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of publishing that need no broker: the payload of a record, mqtt.conf and --mqtt,
// the password's file, the day's files read as a queue and the position kept between runs. Real
// files in a fresh working folder; the local time zone is Central European (set for this test
// program by CTest), so the offsets of winter and summer both show.
#include "mqtt/AjustesMqtt.h"
#include "mqtt/CargaRegistro.h"
#include "mqtt/ColaDia.h"
#include "mqtt/CuentaDia.h"
#include "mqtt/OrigenMqtt.h"
#include "mqtt/PosicionMqtt.h"
#include "tests/Banco.h"

#include <QFile>
#include <QRandomGenerator>
#include <QtTest>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {
std::string Bytes(const QByteArray& b) { return std::string(b.constData(), size_t(b.size())); }

QByteArray Carga(const QByteArray& registro, int fecha, long long pos) {
    CargaRegistro c;
    c.Empieza(fecha, pos);
    c.Agrega(Bytes(registro));
    return QByteArray::fromStdString(c.Termina());
}

void Comprime(const QString& ruta, const QByteArray& texto) {
    gzFile gz = gzopen(ruta.toLocal8Bit().constData(), "wb");
    QVERIFY(gz);
    QCOMPARE(gzwrite(gz, texto.constData(), unsigned(texto.size())), int(texto.size()));
    gzclose(gz);
}

// Every record the queue hands out from `p` on, whole, with where it starts and ends, moving on
// to the next day's files.
struct Leido {
    int fecha;
    long long inicio, final;
    QByteArray texto;
};
QList<Leido> LeeTodo(ColaDia& cola) {
    QList<Leido> r;
    QByteArray texto;
    for (int vueltas = 0; vueltas < 100000; ++vueltas) {
        ColaDia::Trozo t{};
        const ColaDia::Lectura l = cola.Lee(t);
        if (l == ColaDia::Lectura::Nada && !cola.PasaAlSiguiente()) break;
        if (l != ColaDia::Lectura::Trozo) continue;
        texto.append(t.bytes.data(), qsizetype(t.bytes.size()));
        if (!t.fin) continue;
        r.append({t.fecha, t.inicio, t.final, texto});
        texto.clear();
    }
    return r;
}
} // namespace

class PruebaMqtt : public QObject {
    Q_OBJECT
  private slots:
    void carga_data();
    void carga();
    void cargaEnTrozos();
    void cargaDeMuchosCampos();
    void leeCarga();
    void memoriaDeRegistros();
    void url_data();
    void url();
    void direccionGrafica_data();
    void direccionGrafica();
    void nombreGrabador_data();
    void nombreGrabador();
    void ajustes_data();
    void ajustes();
    void clave_data();
    void clave();
    void claveSoloDondeDebe();
    void colaDeDias();
    void cuentaDelDia_data();
    void cuentaDelDia();
    void cuentaSinRegistros();
    void colaNoSigueEnlaces();
    void posicion();
};

void PruebaMqtt::carga_data() {
    QTest::addColumn<QByteArray>("registro");
    QTest::addColumn<int>("fecha");
    QTest::addColumn<QByteArray>("carga");
    QTest::newRow("ejemplo") << QByteArray(" 9:05:07 (10)DAT T=22.6 H=44.3(13)") << 20261215
                             << QByteArray(R"j({"fecha_hora":"2026-12-15T09:05:07.000+01:00",)j"
                                           R"j("linea":"(10)DAT T=22.6 H=44.3(13)",)j"
                                           R"j("campos":{"T":22.6,"H":44.3},)j"
                                           R"j("archivo":"SAL_20261215.Txt","pos":10234})j");
    QTest::newRow("verano") << QByteArray("18:25:47 T:-0.35") << 20260715
                            << QByteArray(R"j({"fecha_hora":"2026-07-15T18:25:47.000+02:00",)j"
                                          R"j("linea":"T:-0.35","campos":{"T":-0.35},)j"
                                          R"j("archivo":"SAL_20260715.Txt","pos":10234})j");
    QTest::newRow("sin números") << QByteArray("23:59:59 OK(13)") << 20261215
                                 << QByteArray(R"j({"fecha_hora":"2026-12-15T23:59:59.000+01:00",)j"
                                               R"j("linea":"OK(13)","campos":{},)j"
                                               R"j("archivo":"SAL_20261215.Txt","pos":10234})j");
    QTest::newRow("por posición") << QByteArray("10:00:00 DAT 21.5 40%;7") << 20261215
                                  << QByteArray(
                                         R"j({"fecha_hora":"2026-12-15T10:00:00.000+01:00",)j"
                                         R"j("linea":"DAT 21.5 40%;7",)j"
                                         R"j("campos":{"DAT 1":21.5,"DAT 2":40,"DAT 3":7},)j"
                                         R"j("unidades":{"DAT 2":"%"},)j"
                                         R"j("archivo":"SAL_20261215.Txt","pos":10234})j");
    // Units beside the fields, only of those that have one; a name given twice keeps its first
    // value's unit; a Latin-1 unit in UTF-8, as the line.
    QTest::newRow("unidades")
        << QByteArray("10:00:00 P=1016.6 hPa X=3 T:21.5\xB0"
                      "C H=40 % P=1 Pa")
        << 20261215
        << QByteArray(
               "{\"fecha_hora\":\"2026-12-15T10:00:00.000+01:00\",\"linea\":\"P=1016.6 hPa X=3 "
               "T:21.5\xC2\xB0"
               "C H=40 % P=1 Pa\",\"campos\":{\"P\":1016.6,\"X\":3,\"T\":21.5,"
               "\"H\":40},\"unidades\":{\"P\":\"hPa\",\"T\":\"\xC2\xB0"
               "C\",\"H\":\"%\"},"
               "\"archivo\":\"SAL_20261215.Txt\",\"pos\":10234}");
    QTest::newRow("unidad solo del repetido")
        << QByteArray("10:00:00 T=1 T=3 C") << 20261215
        << QByteArray(R"j({"fecha_hora":"2026-12-15T10:00:00.000+01:00","linea":"T=1 T=3 C",)j"
                      R"j("campos":{"T":1},"archivo":"SAL_20261215.Txt","pos":10234})j");
    QTest::newRow("sin palabra") << QByteArray("10:00:00 21.5,-3") << 20261215
                                 << QByteArray(R"j({"fecha_hora":"2026-12-15T10:00:00.000+01:00",)j"
                                               R"j("linea":"21.5,-3","campos":{"1":21.5,"2":-3},)j"
                                               R"j("archivo":"SAL_20261215.Txt","pos":10234})j");
    QTest::newRow("nombre repetido")
        << QByteArray("10:00:00 T=1 H=2 T=3") << 20261215
        << QByteArray(R"j({"fecha_hora":"2026-12-15T10:00:00.000+01:00","linea":"T=1 H=2 T=3",)j"
                      R"j("campos":{"T":1,"H":2},"archivo":"SAL_20261215.Txt","pos":10234})j");
    QTest::newRow("números en cifras")
        << QByteArray("10:00:00 P=100000 X=0.000001 Y=-0.50") << 20261215
        << QByteArray(R"j({"fecha_hora":"2026-12-15T10:00:00.000+01:00",)j"
                      R"j("linea":"P=100000 X=0.000001 Y=-0.50",)j"
                      R"j("campos":{"P":100000,"X":0.000001,"Y":-0.5},)j"
                      R"j("archivo":"SAL_20261215.Txt","pos":10234})j");
    // Latin-1 in the file, UTF-8 in the payload; what JSON must escape, escaped.
    QTest::newRow("latin1 y escapes")
        << QByteArray("10:00:00 Temp\xB0=21 a\xF1o \"x\"\\y\x01") << 20261215
        << QByteArray(
               "{\"fecha_hora\":\"2026-12-15T10:00:00.000+01:00\",\"linea\":\"Temp\xC2\xB0=21 "
               "a\xC3\xB1o \\\"x\\\"\\\\y\\u0001\",\"campos\":{\"Temp\xC2\xB0\":21},"
               "\"unidades\":{\"Temp\xC2\xB0\":\"a\xC3\xB1o\"},\"archivo\":\"SAL_20261215."
               "Txt\",\"pos\":10234}");
    QTest::newRow("sin sello") << QByteArray("9:05:07 T=1") << 20261215
                               << QByteArray(R"j({"fecha_hora":null,"linea":"9:05:07 T=1",)j"
                                             R"j("campos":{},"archivo":"SAL_20261215.Txt",)j"
                                             R"j("pos":10234})j");
}

void PruebaMqtt::carga() {
    QFETCH(QByteArray, registro);
    QFETCH(int, fecha);
    QFETCH(QByteArray, carga);
    QCOMPARE(Carga(registro, fecha, 10234), carga);
}

// A record that comes in pieces gives the payload it gives whole; one too long for its fields
// to be looked for still carries its whole text.
void PruebaMqtt::cargaEnTrozos() {
    const QByteArray registro = "10:00:00 (10)DAT T=22.6 H=44.3(13)";
    for (int corte = 0; corte <= registro.size(); ++corte) {
        CargaRegistro c;
        c.Empieza(20261215, 5);
        c.Agrega(Bytes(registro.left(corte)));
        c.Agrega(Bytes(registro.mid(corte)));
        QCOMPARE(QByteArray::fromStdString(c.Termina()), Carga(registro, 20261215, 5));
    }
    for (const qsizetype largo :
         {qsizetype(CargaRegistro::LargoConCampos), qsizetype(CargaRegistro::LargoConCampos) + 1,
          qsizetype(3 * CargaRegistro::LargoConCampos)}) {
        QByteArray texto(largo - 9, 'x');
        texto.replace(0, 4, "T=1 ");
        texto[texto.size() / 2] = '\xE9';
        CargaRegistro c;
        c.Empieza(20261215, 0);
        for (qsizetype i = 0; i < largo; i += 60000)
            c.Agrega(Bytes(("10:00:00 " + texto).mid(i, 60000)));
        const auto r = LeeCargaRegistro(QByteArray::fromStdString(c.Termina()));
        QVERIFY(r);
        QCOMPARE(r->linea, QString::fromLatin1(texto));
        QCOMPARE(r->campos.size(),
                 size_t(largo <= qsizetype(CargaRegistro::LargoConCampos) ? 1 : 0));
    }
}

// A record of as many numbers as fit below the bound: every one of them is a field.
void PruebaMqtt::cargaDeMuchosCampos() {
    QByteArray texto, campos;
    for (int n = 1; texto.size() + 9 + 8 < qsizetype(CargaRegistro::LargoConCampos); ++n) {
        texto += QByteArray::number(n) + ' ';
        campos += (n > 1 ? ",\"" : "\"") + QByteArray::number(n) + "\":" + QByteArray::number(n);
    }
    QCOMPARE(Carga("10:00:00 " + texto, 20261215, 0),
             "{\"fecha_hora\":\"2026-12-15T10:00:00.000+01:00\",\"linea\":\"" + texto +
                 "\",\"campos\":{" + campos + "},\"archivo\":\"SAL_20261215.Txt\",\"pos\":0}");
}

// The live chart's memory of a topic's records: the last MemoriaRegistros exactly, whatever
// their order; of those forgotten, only what lies before every one remembered and not after
// the greatest forgotten counts as one of them, so neither one key far ahead nor a whole
// memory of them keeps a recorder's next record out, and a true repeat of one long forgotten
// stays out.
void PruebaMqtt::memoriaDeRegistros() {
    constexpr uint64_t N = OrigenMqtt::MemoriaRegistros;
    QVERIFY(OrigenMqtt::Clave(20240305, 0) < OrigenMqtt::Clave(20240305, 1));
    QVERIFY(OrigenMqtt::Clave(20240305, OrigenMqtt::PosicionTope - 1) <
            OrigenMqtt::Clave(20240306, 0));
    QVERIFY(OrigenMqtt::Clave(99991231, OrigenMqtt::PosicionTope - 1) < ~uint64_t{0});

    OrigenMqtt::Memoria enOrden; // 0 .. N+9: the first ten forgotten
    for (uint64_t k = 0; k < N + 10; ++k) enOrden.Agrega(k);
    for (uint64_t k : {uint64_t{0}, uint64_t{9}}) {
        QVERIFY(!enOrden.Contiene(k));
        QVERIFY(enOrden.Olvidada(k));
    }
    for (uint64_t k = 10; k < N + 10; ++k) QVERIFY(enOrden.Contiene(k));
    QVERIFY(!enOrden.Contiene(N + 10));
    QVERIFY(!enOrden.Olvidada(N + 10));

    OrigenMqtt::Memoria completa; // nothing forgotten: only what it holds
    for (uint64_t k : {50, 30, 40}) completa.Agrega(k);
    QVERIFY(completa.Contiene(30) && completa.Contiene(40) && completa.Contiene(50));
    QVERIFY(!completa.Contiene(10) && !completa.Olvidada(10) && !completa.Contiene(45));

    constexpr uint64_t lejos = uint64_t{1} << 50;
    OrigenMqtt::Memoria uno; // one key far ahead among the recorder's, then forgotten too
    for (uint64_t k = 0; k < N; ++k) uno.Agrega(k);
    uno.Agrega(lejos);
    QVERIFY(!uno.Olvidada(N) && !uno.Contiene(N));
    for (uint64_t k = N; k < 2 * N; ++k) uno.Agrega(k);
    QVERIFY(!uno.Contiene(lejos));
    QVERIFY(!uno.Olvidada(2 * N) && !uno.Contiene(2 * N));
    QVERIFY(uno.Olvidada(N - 1));

    OrigenMqtt::Memoria llena; // a whole memory of keys far ahead
    for (uint64_t k = 0; k < N; ++k) llena.Agrega(k);
    for (uint64_t k = 0; k < N; ++k) llena.Agrega(lejos + k);
    QVERIFY(!llena.Olvidada(N) && !llena.Contiene(N));
    QVERIFY(llena.Olvidada(N - 1));
    QVERIFY(llena.Contiene(lejos) && llena.Contiene(lejos + N - 1));

    // Keys that crowd the same places of the table, forgotten one by one: the others are
    // still found.
    OrigenMqtt::Memoria mezcla;
    QRandomGenerator azar(34);
    std::vector<uint64_t> claves;
    for (uint64_t i = 0; i < 3 * N; ++i) claves.push_back(azar.generate64() >> 8);
    for (const uint64_t k : claves) mezcla.Agrega(k);
    for (uint64_t i = 2 * N; i < 3 * N; ++i) QVERIFY(mezcla.Contiene(claves[i]));
    qsizetype olvidadas = 0;
    for (uint64_t i = 0; i < 2 * N; ++i) olvidadas += !mezcla.Contiene(claves[i]);
    QCOMPARE(olvidadas, qsizetype(2 * N));
}

void PruebaMqtt::leeCarga() {
    const auto r = LeeCargaRegistro(Carga(" 9:05:07 (10)T=22.6 h\xF1=44(13)", 20261215, 77));
    QVERIFY(r);
    QCOMPARE(r->fechaHora, QDateTime(QDate(2026, 12, 15), QTime(8, 5, 7), QTimeZone::utc()));
    QCOMPARE(r->linea, QString::fromUtf8("(10)T=22.6 h\xC3\xB1=44(13)"));
    QCOMPARE(r->archivo, QStringLiteral("SAL_20261215.Txt"));
    QCOMPARE(r->pos, 77LL);
    QCOMPARE(r->campos.size(), size_t(2));
    QCOMPARE(r->campos[0], qMakePair(QStringLiteral("T"), 22.6));
    QCOMPARE(r->campos[1], qMakePair(QString::fromUtf8("h\xC3\xB1"), 44.0));
    QVERIFY(r->unidades.empty());
    QVERIFY(!LeeCargaRegistro("{\"linea\":\"x\"}"));
    QVERIFY(!LeeCargaRegistro("no es json"));

    const auto u = LeeCargaRegistro(Carga("10:00:00 P=1016.6 hPa T=2 H=40\xB0", 20261215, 0));
    QVERIFY(u);
    QCOMPARE(u->unidades, (std::vector<std::pair<QString, QString>>{
                              {"H", QString::fromUtf8("\xC2\xB0")}, {"P", "hPa"}}));
    // Units that are not names with texts: not a record's payload.
    const QByteArray base = R"j({"fecha_hora":null,"linea":"x","campos":{"T":1},)j"
                            R"j("archivo":"SAL_20261215.Txt","pos":0)j";
    QVERIFY(LeeCargaRegistro(base + R"j(,"unidades":{"T":"C"}})j"));
    for (const char* mala : {R"j(,"unidades":"C"})j", R"j(,"unidades":{"T":1}})j",
                             R"j(,"unidades":null})j", R"j(,"unidades":["C"]})j"})
        QVERIFY2(!LeeCargaRegistro(base + mala), mala);

    // The file and the offset as a recorder writes them, and nothing else: an offset is never
    // converted unless a long long holds it exactly.
    const auto con = [](const char* archivo, const char* pos, const char* campos = "\"T\":1") {
        return QByteArray(R"({"fecha_hora":null,"linea":"T=1","campos":{)") + campos +
               R"(},"archivo":")" + archivo + R"(","pos":)" + pos + "}";
    };
    QCOMPARE(LeeCargaRegistro(con("SAL_20240305.Txt", "9007199254740992"))->pos,
             9007199254740992LL);
    QCOMPARE(LeeCargaRegistro(con("SAL_20240305.Txt", "-0"))->pos, 0LL);
    for (const QByteArray& c :
         {con("SAL_20240305.Txt", "1e300"), con("SAL_20240305.Txt", "-1e300"),
          con("SAL_20240305.Txt", "18014398509481984"), con("SAL_20240305.Txt", "-1"),
          con("SAL_20240305.Txt", "0.5"), con("SAL_20240305.Txt", "\"7\""),
          con("SAL_20240230.Txt", "0"), con("SAL_20240305.Txt.gz", "0"),
          con("../SAL_20240305.Txt", "0"), con("SAL_20240305.Txt", "0", "\"T\":1e999"),
          con("SAL_20240305.Txt", "0", "\"T\":null")})
        QVERIFY2(!LeeCargaRegistro(c), c.constData());
}

void PruebaMqtt::url_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("leida"); // as the log shows it; empty when refused
    QTest::addColumn<QString>("error");
    QTest::newRow("mqtt") << "mqtt://broker"
                          << "mqtt://broker:1883"
                          << "";
    QTest::newRow("mqtts") << "mqtts://broker.planta:8884/"
                           << "mqtts://broker.planta:8884"
                           << "";
    QTest::newRow("ipv6") << "mqtts://[fd00::1]"
                          << "mqtts://[fd00::1]:8883"
                          << "";
    QTest::newRow("otro esquema") << "http://broker"
                                  << ""
                                  << "se espera mqtt://HOST[:PUERTO] o mqtts://HOST[:PUERTO]";
    QTest::newRow("puerto") << "mqtt://broker:99999"
                            << ""
                            << "puerto no válido (de 1 a 65535)";
    QTest::newRow("puerto vacío") << "mqtt://broker:"
                                  << ""
                                  << "puerto no válido (de 1 a 65535)";
    QTest::newRow("ruta") << "mqtt://broker/planta/#"
                          << ""
                          << "se espera mqtt://HOST[:PUERTO] o mqtts://HOST[:PUERTO]";
    QTest::newRow("con clave") << "mqtt://ana:s3creto@broker"
                               << ""
                               << "la dirección no lleva usuario ni clave; van en mqtt.conf "
                                  "(usuario= y clave_archivo=)";
}

void PruebaMqtt::url() {
    QFETCH(QString, url);
    QFETCH(QString, leida);
    QFETCH(QString, error);
    QString e;
    const auto s = LeeUrlMqtt(url.toStdString(), e);
    QCOMPARE(s ? s->Url() : QString(), leida);
    QCOMPARE(e, error);
}

// The address of a live chart: the server as --mqtt reads it, then a topic filter the broker
// takes; a refusal never repeats what the address holds.
void PruebaMqtt::direccionGrafica_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("servidor"); // as the log shows it; empty when refused
    QTest::addColumn<QString>("filtro");
    QTest::addColumn<QString>("error");
    const QString sinTema = QStringLiteral("se espera mqtt://HOST[:PUERTO]/TEMA o "
                                           "mqtts://HOST[:PUERTO]/TEMA (TEMA como "
                                           "PREFIJO/+/+/registro)");
    const QString comodin =
        QStringLiteral("tema no válido: '+' ocupa un nivel entero y '#' solo el último");
    QTest::newRow("planta") << "mqtt://broker/planta/+/+/registro"
                            << "mqtt://broker:1883"
                            << "planta/+/+/registro"
                            << "";
    QTest::newRow("tls y puerto") << "mqtts://broker.planta:8884/planta/pc1/#"
                                  << "mqtts://broker.planta:8884"
                                  << "planta/pc1/#"
                                  << "";
    QTest::newRow("ipv6") << "mqtts://[fd00::1]:8000/+/+/+/registro"
                          << "mqtts://[fd00::1]:8000"
                          << "+/+/+/registro"
                          << "";
    QTest::newRow("sin tema") << "mqtt://broker"
                              << ""
                              << "" << sinTema;
    QTest::newRow("tema vacío") << "mqtt://broker/"
                                << ""
                                << "" << sinTema;
    QTest::newRow("más en el nivel") << "mqtt://broker/planta/pc+/registro"
                                     << ""
                                     << "" << comodin;
    QTest::newRow("# no al final") << "mqtt://broker/planta/#/registro"
                                   << ""
                                   << "" << comodin;
    QTest::newRow("# en el nivel") << "mqtt://broker/planta#"
                                   << ""
                                   << "" << comodin;
    QTest::newRow("puerto") << "mqtt://broker:0/planta/#"
                            << ""
                            << ""
                            << "puerto no válido (de 1 a 65535)";
    QTest::newRow("con clave") << "mqtt://ana:s3creto@broker/planta/#"
                               << ""
                               << ""
                               << "la dirección no lleva usuario ni clave; van en mqtt.conf "
                                  "(usuario= y clave_archivo=)";
    QTest::newRow("otro esquema") << "http://broker/planta/#"
                                  << ""
                                  << ""
                                  << "se espera mqtt://HOST[:PUERTO] o mqtts://HOST[:PUERTO]";
}

void PruebaMqtt::direccionGrafica() {
    QFETCH(QString, url);
    QFETCH(QString, servidor);
    QFETCH(QString, filtro);
    QFETCH(QString, error);
    QString e;
    const auto d = LeeDireccionSuscripcion(url.toStdString(), e);
    QCOMPARE(d ? d->servidor.Url() : QString(), servidor);
    QCOMPARE(d ? QString::fromStdString(d->filtro) : QString(), filtro);
    QCOMPARE(e, error);
    QVERIFY(!e.contains(QStringLiteral("s3creto")));
}

// A recorder's fields are named after what tells it from the others the filter matches.
void PruebaMqtt::nombreGrabador_data() {
    QTest::addColumn<QString>("filtro");
    QTest::addColumn<QString>("tema");
    QTest::addColumn<QString>("nombre");
    QTest::newRow("planta") << "planta/+/+/registro"
                            << "planta/pc1/COM1/registro"
                            << "pc1/COM1";
    QTest::newRow("prefijo de dos niveles") << "planta/linea3/+/+/registro"
                                            << "planta/linea3/pc1/ttyUSB0/registro"
                                            << "pc1/ttyUSB0";
    QTest::newRow("un equipo") << "planta/pc1/+/registro"
                               << "planta/pc1/COM2/registro"
                               << "COM2";
    QTest::newRow("todo") << "#"
                          << "planta/pc1/COM1/registro"
                          << "planta/pc1/COM1";
    QTest::newRow("sin comodín") << "planta/pc1/COM1/registro"
                                 << "planta/pc1/COM1/registro"
                                 << "pc1/COM1";
    QTest::newRow("corto") << "+/registro"
                           << "pc1/registro"
                           << "pc1";
}

void PruebaMqtt::nombreGrabador() {
    QFETCH(QString, filtro);
    QFETCH(QString, tema);
    QFETCH(QString, nombre);
    QCOMPARE(OrigenMqtt::NombreGrabador(filtro.toStdString(), tema.toUtf8()), nombre);
}

void PruebaMqtt::ajustes_data() {
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("publica");
    QTest::addColumn<QStringList>("avisos"); // "@" stands for the file's path
    QTest::addColumn<QString>("leido");      // servidor prefijo usuario clave ca certificado clave
    const QString no = QStringLiteral("; no se publica en MQTT");
    QTest::newRow("completo")
        << QByteArray("# planta\r\nservidor = mqtts://b:8883\r\nprefijo=planta/\r\nusuario=l3\r\n"
                      "clave_archivo=mqtt.clave\r\nca=/etc/ssl/ca.crt\r\ncertificado=c.crt\r\n"
                      "clave_privada=sub/c.key\r\n")
        << "" << true << QStringList()
        << "mqtts://b:8883 planta l3 @/mqtt.clave /etc/ssl/ca.crt @/c.crt @/sub/c.key";
    QTest::newRow("--mqtt manda") << QByteArray("servidor=mqtt://b\n") << "mqtt://c:1" << true
                                  << QStringList() << "mqtt://c:1 serialkivo     ";
    QTest::newRow("sin servidor") << QByteArray("prefijo=p\n") << "" << false
                                  << QStringList{" Archivo @/mqtt.conf: falta servidor=" + no}
                                  << "";
    QTest::newRow("la clave no va aquí")
        << QByteArray("servidor=mqtt://b\nclave=s3creto\n") << "" << false
        << QStringList{" Archivo @/mqtt.conf, línea 2: la clave no va en este archivo, va en su "
                       "propio archivo (clave_archivo=)" +
                       no}
        << "";
    QTest::newRow("avisos")
        << QByteArray("servidor=mqtt://b\ncolor=rojo\nsin igual\nservidor=mqtt://x\nca=a\n") << ""
        << true
        << QStringList{" Archivo @/mqtt.conf, línea 3: se espera clave=valor; se ignora",
                       " Archivo @/mqtt.conf, línea 2: clave desconocida color; se ignora",
                       " Archivo @/mqtt.conf, línea 4: servidor repetida (vale la de la línea 1); "
                       "se ignora",
                       " Archivo @/mqtt.conf: ca=, certificado= y clave_privada= solo valen con "
                       "mqtts://; se ignoran"}
        << "mqtt://b:1883 serialkivo   @/a  ";
    QTest::newRow("servidor no válido")
        << QByteArray("servidor=tcp://b\n") << "" << false
        << QStringList{" Archivo @/mqtt.conf, línea 1: servidor no válido, se espera "
                       "mqtt://HOST[:PUERTO] o mqtts://HOST[:PUERTO]" +
                       no}
        << "";
    QTest::newRow("prefijo") << QByteArray("servidor=mqtt://b\nprefijo=a/+\n") << "" << false
                             << QStringList{" Archivo @/mqtt.conf: prefijo no válido (sin + ni "
                                            "#, no vacío)" +
                                            no}
                             << "";
    QTest::newRow("clave sin usuario")
        << QByteArray("servidor=mqtt://b\nclave_archivo=k\n") << "" << false
        << QStringList{" Archivo @/mqtt.conf: clave_archivo= va con usuario=" + no} << "";
    QTest::newRow("certificado sin clave")
        << QByteArray("servidor=mqtts://b\ncertificado=c\n") << "" << false
        << QStringList{" Archivo @/mqtt.conf: certificado= y clave_privada= van juntos" + no} << "";
}

void PruebaMqtt::ajustes() {
    QFETCH(QByteArray, conf);
    QFETCH(QString, url);
    QFETCH(bool, publica);
    QFETCH(QStringList, avisos);
    QFETCH(QString, leido);
    CarpetaTrabajo carpeta;
    carpeta.Escribe("mqtt.conf", conf);
    const QString dir = carpeta.Ruta(".").chopped(2);
    const LecturaAjustesMqtt r =
        LeeAjustesMqtt(carpeta.Ruta("mqtt.conf").toStdString(), url.toStdString());
    QCOMPARE(r.avisos, avisos.replaceInStrings("@", dir));
    QCOMPARE(r.ajustes.has_value(), publica);
    if (!publica) return;
    const AjustesMqtt& a = *r.ajustes;
    const QString s = QStringList{a.servidor.Url(),
                                  QString::fromStdString(a.prefijo),
                                  QString::fromStdString(a.usuario),
                                  QString::fromStdString(a.claveArchivo),
                                  QString::fromStdString(a.ca),
                                  QString::fromStdString(a.certificado),
                                  QString::fromStdString(a.clavePrivada)}
                          .join(' ');
    QCOMPARE(s, leido.replace("@", dir));
}

void PruebaMqtt::clave_data() {
    QTest::addColumn<int>("modo");
    QTest::addColumn<QString>("error"); // "@" stands for the file's path
    QTest::newRow("solo su dueño") << 0600 << "";
    QTest::newRow("solo lectura") << 0400 << "";
    QTest::newRow("el grupo") << 0640
                              << " Archivo @ (clave_archivo): lo pueden leer otros usuarios "
                                 "(permisos 0640), haga chmod 600 @";
    QTest::newRow("todos") << 0604
                           << " Archivo @ (clave_archivo): lo pueden leer otros usuarios "
                              "(permisos 0604), haga chmod 600 @";
}

void PruebaMqtt::clave() {
    QFETCH(int, modo);
    QFETCH(QString, error);
    CarpetaTrabajo carpeta;
    carpeta.Escribe("mqtt.clave", "s3creto\r\nresto\n");
    const QString ruta = carpeta.Ruta("mqtt.clave");
    QCOMPARE(::chmod(ruta.toLocal8Bit().constData(), mode_t(modo)), 0);
    QString e;
    const auto clave = LeeClaveMqtt(ruta.toStdString(), e);
    QCOMPARE(e, error.replace("@", ruta));
    QCOMPARE(clave ? *clave : std::string("(ninguna)"),
             std::string(error.isEmpty() ? "s3creto" : "(ninguna)"));
    // A folder at the name is no password file either.
    QVERIFY(!LeeClaveMqtt(carpeta.Ruta(".").toStdString(), e));
}

namespace {
// The process's writable memory, as it is mapped when this is made. Veces tells how many times
// the bytes whose every byte, xor 0x5a, `mascara` holds stand in it, without allocating (so it
// disturbs no freed memory it looks at); the bytes are never kept whole by the search, and what
// it reads goes through a buffer of its own that it leaves out and wipes.
class MemoriaPropia {
  public:
    static constexpr size_t Trozo = 1 << 20;
    MemoriaPropia() {
        void* mapa =
            ::mmap(nullptr, Trozo, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapa == MAP_FAILED) qFatal("mmap");
        buffer_ = static_cast<unsigned char*>(mapa);
        fd_ = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
        QFile mapas("/proc/self/maps");
        if (fd_ < 0 || !mapas.open(QIODevice::ReadOnly)) qFatal("/proc/self");
        for (const QByteArray& l : mapas.readAll().split('\n')) {
            const QList<QByteArray> campos = l.simplified().split(' ');
            if (campos.size() < 2 || !campos[1].startsWith("rw")) continue;
            const QList<QByteArray> rango = campos[0].split('-');
            const uintptr_t desde = rango[0].toULongLong(nullptr, 16);
            const uintptr_t hasta = rango[1].toULongLong(nullptr, 16);
            // Beyond a gigabyte: a sanitizer's shadow, reserved and never the heap's.
            if (desde != reinterpret_cast<uintptr_t>(mapa) && hasta - desde < (uintptr_t(1) << 30))
                rangos_.push_back({desde, hasta});
        }
    }
    ~MemoriaPropia() {
        ::munmap(buffer_, Trozo);
        ::close(fd_);
    }
    int Veces(const std::string& mascara) const {
        int veces = 0;
        const size_t largo = mascara.size();
        for (const auto& [desde, hasta] : rangos_) {
            // Pieces that overlap by one byte less than the length looked for: no occurrence
            // is cut, none counted twice.
            for (uintptr_t a = desde; a < hasta; a += Trozo - largo + 1) {
                const size_t n = std::min<uintptr_t>(Trozo, hasta - a);
                const ssize_t leidos = ::pread(fd_, buffer_, n, off_t(a));
                if (leidos < ssize_t(largo)) break;
                const int primero = static_cast<unsigned char>(mascara[0]) ^ 0x5a;
                for (size_t i = 0; i + largo <= size_t(leidos); ++i) {
                    const void* p =
                        std::memchr(buffer_ + i, primero, size_t(leidos) - largo + 1 - i);
                    if (!p) break;
                    i = size_t(static_cast<const unsigned char*>(p) - buffer_);
                    size_t k = 0;
                    while (k < largo &&
                           (buffer_[i + k] ^ 0x5a) == static_cast<unsigned char>(mascara[k]))
                        ++k;
                    if (k == largo) ++veces;
                }
                if (size_t(leidos) < n || a + n >= hasta) break;
            }
        }
        ::explicit_bzero(buffer_, Trozo);
        return veces;
    }

  private:
    unsigned char* buffer_ = nullptr;
    int fd_ = -1;
    std::vector<std::pair<uintptr_t, uintptr_t>> rangos_;
};
} // namespace

// The password is held in one place while it is in use, wiped when the last user lets it go, and
// while it is held the process may not be dumped (no core file, no reading of its memory by
// another process of the user).
void PruebaMqtt::claveSoloDondeDebe() {
    QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
    CarpetaTrabajo carpeta;
    // A password of its own for this run, never whole in the test's memory but for the moment it
    // is written to its file; the search looks for its last part.
    std::string clave;
    clave.reserve(128); // one buffer, wiped below: no copy left behind by a growth
    clave.assign(64, '\0');
    for (char& c : clave) c = char('a' + QRandomGenerator::global()->bounded(26));
    std::string mascara;
    for (size_t i = 32; i < clave.size(); ++i) mascara += char(clave[i] ^ 0x5a);
    const QByteArray ruta = QFile::encodeName(carpeta.Ruta("mqtt.clave"));
    const int fd = ::open(ruta.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(fd >= 0);
    clave += "\r\nlo que sigue en el archivo\n";
    QCOMPARE(::write(fd, clave.data(), clave.size()), ssize_t(clave.size()));
    ::close(fd);
    ::explicit_bzero(clave.data(), clave.size());
    QCOMPARE(MemoriaPropia().Veces(mascara), 0);

    QString error;
    auto leida = LeeClaveMqtt(ruta.toStdString(), error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(leida);
    QCOMPARE(leida->size(), size_t(64));
    QCOMPARE(MemoriaPropia().Veces(mascara), 1);
    QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    std::optional<MemoriaPropia> memoria;
    {
        // Handed on (to the client's data, to a reconnection): the same bytes, not a copy.
        const auto otra = leida;
        leida.reset();
        memoria.emplace();
        QCOMPARE(memoria->Veces(mascara), 1);
        QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    }
    // Looked for at once, before anything else could reuse the memory it was freed from.
    QCOMPARE(memoria->Veces(mascara), 0);
    QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
}

// The queue goes from a day's file to the next in the order of their days, reads a file that is
// only there compressed at the same offsets as the plain one, leaves behind an incomplete last
// line of a past day, and hands a very long record out in pieces that make it up whole.
void PruebaMqtt::cuentaDelDia_data() {
    QTest::addColumn<bool>("comprimido");
    // The records the queue hands to the count, in that order, by their number in the day's
    // file; -1 is a record of the day before.
    QTest::addColumn<QList<int>>("entregados");
    QTest::newRow("del archivo solo") << false << QList<int>{};
    QTest::newRow("la cola entera") << false << QList<int>{0, 1, 2, 3};
    QTest::newRow("desde un reinicio") << false << QList<int>{2, 3};
    QTest::newRow("otra vez tras una reconexión") << false << QList<int>{0, 1, 2, 1, 2, 3};
    QTest::newRow("otro día en medio") << false << QList<int>{0, 1, -1, 2, 3};
    QTest::newRow("comprimido, desde un reinicio") << true << QList<int>{1, 3};
}

// However the queue came through the day (from a restart in its middle, back over records
// after a reconnection, or not at all), the count is of the records its file holds: each
// whole record once, a last line without its end not at all, with the first and last moments
// as their payloads write them.
void PruebaMqtt::cuentaDelDia() {
    QFETCH(bool, comprimido);
    QFETCH(QList<int>, entregados);
    CarpetaTrabajo carpeta;
    const QList<QByteArray> registros = {" 9:00:00 uno", " 9:00:01 T=1", "sin sello",
                                         "23:59:59 fin"};
    QByteArray texto;
    QList<long long> inicios;
    for (const QByteArray& r : registros) {
        inicios << texto.size();
        texto += r + "\r\n";
    }
    inicios << texto.size();
    texto += "incomple";
    if (comprimido)
        Comprime(carpeta.Ruta("SAL_20240305.Txt.gz"), texto);
    else
        carpeta.Escribe("SAL_20240305.Txt", texto);
    carpeta.Escribe("SAL_20240304.Txt", "23:00:00 ayer\r\n");

    CuentaDia cuenta(carpeta.Ruta(".").toStdString());
    for (const int i : entregados) {
        const int fecha = i < 0 ? 20240304 : 20240305;
        const QByteArray r = i < 0 ? QByteArray("23:00:00 ayer") : registros[i];
        const long long inicio = i < 0 ? 0 : inicios[i];
        CargaRegistro carga;
        carga.Empieza(fecha, inicio);
        carga.Agrega(Bytes(r));
        carga.Termina();
        cuenta.Registro(fecha, inicio, inicio + r.size() + 2, carga.FechaHora());
    }
    QVERIFY(cuenta.Completa(20240305));
    QCOMPARE(QByteArray::fromStdString(cuenta.Carga()),
             QByteArray(R"j({"archivo":"SAL_20240305.Txt","registros":4,)j"
                        R"j("primero":"2024-03-05T09:00:00.000+01:00",)j"
                        R"j("ultimo":"2024-03-05T23:59:59.000+01:00","hasta_pos":53})j"));
    // Taken on again once the day has grown (beside its compressed file, the plain one).
    QFile f(carpeta.Ruta("SAL_20240305.Txt"));
    QVERIFY(f.open(QIODevice::Append));
    f.write("te\r\n");
    f.close();
    QVERIFY(cuenta.Completa(20240305));
    QCOMPARE(
        QByteArray::fromStdString(cuenta.Carga()),
        QByteArray(R"j({"archivo":"SAL_20240305.Txt","registros":5,)j"
                   R"j("primero":"2024-03-05T09:00:00.000+01:00","ultimo":null,"hasta_pos":65})j"));
}

// A day without a file, or one that cannot be read, has nothing to say; an empty one has no
// records and no moments.
void PruebaMqtt::cuentaSinRegistros() {
    CarpetaTrabajo carpeta;
    CuentaDia cuenta(carpeta.Ruta(".").toStdString());
    QVERIFY(!cuenta.Completa(20240305));
    carpeta.Escribe("SAL_20240305.Txt", "");
    QVERIFY(cuenta.Completa(20240305));
    QCOMPARE(QByteArray::fromStdString(cuenta.Carga()),
             QByteArray(R"j({"archivo":"SAL_20240305.Txt","registros":0,"primero":null,)j"
                        R"j("ultimo":null,"hasta_pos":0})j"));
    NoRegular fifo(NoRegular::Fifo, carpeta.Ruta("SAL_20240306.Txt"));
    QVERIFY(!cuenta.Completa(20240306));
    QVERIFY(!fifo.Liberado());
}

void PruebaMqtt::colaDeDias() {
    CarpetaTrabajo carpeta;
    const QByteArray largo = "10:00:02 " + QByteArray(200000, 'z');
    carpeta.Escribe("SAL_20240304.Txt", "23:59:58 uno\r\n23:59:59 dos\r\nincomple");
    Comprime(carpeta.Ruta("SAL_20240305.Txt.gz"),
             "10:00:00 tres\r\n10:00:01 cuatro\r\n" + largo + "\r\n");
    carpeta.Escribe("SAL_20240307.Txt", "08:00:00 cinco\r\n");
    carpeta.Escribe("SAL_2024030.Txt", "no es de un día\r\n");
    carpeta.Escribe("OTRO_20240306.Txt", "tampoco\r\n");

    ColaDia cola(carpeta.Ruta(".").toStdString());
    cola.Situa({20240304, 14});
    const QList<Leido> r = LeeTodo(cola);
    QCOMPARE(r.size(), 5);
    const QList<std::tuple<int, long long, QByteArray>> esperados = {
        {20240304, 14, "23:59:59 dos"},
        {20240305, 0, "10:00:00 tres"},
        {20240305, 15, "10:00:01 cuatro"},
        {20240305, 32, largo},
        {20240307, 0, "08:00:00 cinco"}};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(r[i].fecha, std::get<0>(esperados[i]));
        QCOMPARE(r[i].inicio, std::get<1>(esperados[i]));
        QCOMPARE(r[i].texto, std::get<2>(esperados[i]));
        QCOMPARE(r[i].final, r[i].inicio + r[i].texto.size() + 2);
    }

    // Into the middle of the compressed file, as after a restart.
    cola.Situa({20240305, 15});
    QCOMPARE(LeeTodo(cola).front().texto, QByteArray("10:00:01 cuatro"));

    // Today's file grows: what was appended is read, an incomplete line waits for its end.
    carpeta.Escribe("SAL_20240308.Txt", "09:00:00 seis\r\n09:00:01 sie");
    cola.Situa({20240308, 0});
    QCOMPARE(LeeTodo(cola).size(), 1);
    QFile f(carpeta.Ruta("SAL_20240308.Txt"));
    QVERIFY(f.open(QIODevice::Append));
    f.write("te\r\n");
    f.close();
    const QList<Leido> mas = LeeTodo(cola);
    QCOMPARE(mas.size(), 1);
    QCOMPARE(mas[0].texto, QByteArray("09:00:01 siete"));
    QCOMPARE(mas[0].inicio, 15);
}

// A link at a day's name is never followed: what it points to is not published.
void PruebaMqtt::colaNoSigueEnlaces() {
    CarpetaTrabajo carpeta;
    carpeta.Escribe("secreto.txt", "10:00:00 clave=1\r\n");
    QVERIFY(QFile::link(carpeta.Ruta("secreto.txt"), carpeta.Ruta("SAL_20240304.Txt")));
    ColaDia cola(carpeta.Ruta(".").toStdString());
    cola.Situa({20240304, 0});
    ColaDia::Trozo t{};
    QVERIFY(cola.Lee(t) == ColaDia::Lectura::Nada);
}

// Written whole or not at all, never through a link at its name or at the name it is made
// under; something it cannot understand is said and not used.
void PruebaMqtt::posicion() {
    CarpetaTrabajo carpeta;
    const std::string ruta = carpeta.Ruta(ArchivoPosicionMqtt).toStdString();
    bool ilegible = true;
    QVERIFY(!LeePosicionMqtt(ruta, ilegible));
    QVERIFY(!ilegible);
    carpeta.Escribe("fuera.txt", "intacto");
    QVERIFY(QFile::link(carpeta.Ruta("fuera.txt"), carpeta.Ruta(ArchivoPosicionMqtt)));
    QVERIFY(QFile::link(carpeta.Ruta("fuera.txt"),
                        carpeta.Ruta(QString(ArchivoPosicionMqtt) + ".nuevo")));
    QCOMPARE(EscribePosicionMqtt(ruta, {20261215, 10234}), 0);
    QCOMPARE(carpeta.Lee(ArchivoPosicionMqtt), QByteArray("SAL_20261215.Txt 10234\n"));
    QCOMPARE(carpeta.Lee("fuera.txt"), QByteArray("intacto"));
    QVERIFY(!QFileInfo::exists(carpeta.Ruta(QString(ArchivoPosicionMqtt) + ".nuevo")));
    QVERIFY(LeePosicionMqtt(ruta, ilegible) ==
            std::optional<PuntoCola>(PuntoCola{20261215, 10234}));

    carpeta.Escribe(ArchivoPosicionMqtt, "SAL_20261315.Txt 1\n");
    QVERIFY(!LeePosicionMqtt(ruta, ilegible));
    QVERIFY(ilegible);
}

// Offsets of winter and summer show in Central European time.
KIVO_ZONA_HORARIA_DE_PRUEBA("CET-1CEST,M3.5.0,M10.5.0/3")
QTEST_GUILESS_MAIN(PruebaMqtt)
#include "test_mqtt.moc"
