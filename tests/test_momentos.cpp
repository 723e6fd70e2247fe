// SPDX-License-Identifier: GPL-3.0-or-later
// Each record's moment: the real recorder under a clock of the test's own (tests/reloj_falso.cpp)
// across both changes of summer time, its records published live and from the backlog and
// checked at a subscriber; a device of ten lines a second against --csv and the chart's reading;
// a moments file that does not match its day; a day without one; retention. The local time
// zone is Central European (set for this test program and for the programs it starts).
#include "Banco.h"
#include "BancoMqtt.h"
#include "BancoVentana.h"
#include "datos/AnalisisParalelo.h"
#include "datos/LectorDatos.h"
#include "datos/OrigenArchivos.h"
#include "dias/MomentosDia.h"
#include "dias/NombreDia.h"
#include "grafica/VentanaGrafica.h"
#include "mqtt/CargaRegistro.h"
#include "retencion/Retencion.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QTimeZone>
#include <map>
#include <set>

namespace {
constexpr char Zona[] = "CET-1CEST,M3.5.0,M10.5.0/3";
} // namespace
KIVO_ZONA_HORARIA_DE_PRUEBA(Zona)

namespace {
// The real recorder without a screen, its clock starting at `inicio` (UTC, ms since the epoch)
// and running `velocidad` times the real rate.
struct Grabador {
    QProcess proceso;
    QByteArray salida;

    Grabador(CarpetaTrabajo& carpeta, qint64 inicio, int velocidad, const QStringList& opciones) {
        carpeta.Escribe("Settings.Txt", Ajustes({9600, 0, 8, 0, 0, 0, 5, 1100, 250, 0, 50, 1000}));
        QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) entorno.remove(v);
        entorno.insert("TZ", Zona);
        entorno.insert("XDG_CONFIG_HOME", carpeta.Ruta("config"));
        entorno.insert("LD_PRELOAD", KIVO_RELOJ_FALSO);
        entorno.insert("KIVO_RELOJ_FALSO", QStringLiteral("%1:%2").arg(inicio).arg(velocidad));
        // The clock comes before the sanitizer's runtime in a sanitizer build.
        entorno.insert("ASAN_OPTIONS",
                       entorno.value("ASAN_OPTIONS") + ":verify_asan_link_order=0:detect_leaks=0");
        proceso.setProcessEnvironment(entorno);
        proceso.setWorkingDirectory(carpeta.Ruta("."));
        proceso.start(KIVO_SERIALKIVO, QStringList{"--headless", "--solo-archivo"} + opciones);
    }
    ~Grabador() { Detiene(); }
    QString Salida() {
        salida += proceso.readAllStandardOutput();
        return QString::fromUtf8(salida);
    }
    void Detiene() {
        if (proceso.state() == QProcess::NotRunning) return;
        proceso.terminate();
        if (!proceso.waitForFinished(5000)) {
            proceso.kill();
            proceso.waitForFinished(3000);
        }
    }
};

int Registros(const QByteArray& dia) { return int(dia.count("\r\n")); }

qint64 Utc(int anio, int mes, int dia, int h, int m, int s) {
    return QDateTime(QDate(anio, mes, dia), QTime(h, m, s), QTimeZone::utc()).toMSecsSinceEpoch();
}

// The device sends `n` lines "DAT N=i", one each 1000/velocidad ms of real time (a line a second
// of the recorder's clock), each once the recorder has the one before in its day's file.
void EnviaLineas(DispositivoPty& dev, CarpetaTrabajo& carpeta, const QString& dia, int n,
                 int velocidad) {
    QElapsedTimer reloj;
    reloj.start();
    for (int i = 0; i < n; ++i) {
        while (reloj.elapsed() < qint64(i) * 1000 / velocidad) QTest::qWait(5);
        dev.Escribe(QStringLiteral("DAT N=%1\r").arg(i).toLatin1());
        QTRY_COMPARE_WITH_TIMEOUT(Registros(carpeta.Lee(dia)), i + 1, 10000);
    }
}

// The CSV's rows of the real program: fecha_hora and the first field.
QList<QPair<QString, QString>> FilasCsv(const QStringList& archivos) {
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert("TZ", Zona);
    const Ejecucion e = EjecutaPrograma(KIVO_SERIALKIVO, QStringList{"--csv"} + archivos, entorno);
    if (e.codigo != 0) qWarning("--csv: %s", e.errores.constData());
    QList<QPair<QString, QString>> filas;
    const QList<QByteArray> lineas = e.salida.split('\n');
    for (qsizetype i = 1; i < lineas.size(); ++i) {
        const QList<QByteArray> celdas = lineas[i].trimmed().split(',');
        if (celdas.size() >= 2) filas << qMakePair(QString(celdas[0]), QString(celdas[1]));
    }
    return filas;
}
} // namespace

class PruebaMomentos : public QObject {
    Q_OBJECT
  private slots:
    void cambioDeHora_data();
    void cambioDeHora();
    void diezPorSegundo();
    void diaGrande();
    void momentosEnPartes_data();
    void momentosEnPartes();
    void archivoDeMomentos_data();
    void archivoDeMomentos();
    void retencion();
};

// A line a second across a change of summer time, published as recorded or from the day's
// file after the broker was away (with its moments file, or a day without one): the subscriber
// gets every record once, their moments in UTC strictly increasing, each with the offset of its
// side of the change.
void PruebaMomentos::cambioDeHora_data() {
    QTest::addColumn<qint64>("cambio"); // the change, UTC
    QTest::addColumn<bool>("enVivo");
    QTest::addColumn<bool>("conMomentos");
    const qint64 otono = Utc(2027, 10, 31, 1, 0, 0), primavera = Utc(2027, 3, 28, 1, 0, 0);
    QTest::newRow("otoño, en vivo") << otono << true << true;
    QTest::newRow("otoño, atrasado") << otono << false << true;
    QTest::newRow("otoño, atrasado, sin momentos") << otono << false << false;
    QTest::newRow("primavera, en vivo") << primavera << true << true;
    QTest::newRow("primavera, atrasado") << primavera << false << true;
    QTest::newRow("primavera, atrasado, sin momentos") << primavera << false << false;
}

void PruebaMomentos::cambioDeHora() {
    QFETCH(qint64, cambio);
    QFETCH(bool, enVivo);
    QFETCH(bool, conMomentos);
    QString falta;
    if (!BrokerMqtt::Disponible(falta)) QSKIP(qPrintable(falta + " is not installed"));
    constexpr int Velocidad = 4, Lineas = 20;
    const qint64 inicio = cambio - 10000;
    BrokerMqtt broker;
    Suscriptor sub(broker, "prueba/+/+/registro", QStringLiteral("sub-cambio-%1").arg(enVivo));
    CarpetaTrabajo carpeta;
    const QString conf = broker.EscribeConf(carpeta.Ruta("."), false);
    const QDate diaLocal = QDateTime::fromMSecsSinceEpoch(inicio).date();
    const QString dia = QStringLiteral("SAL_%1.Txt").arg(diaLocal.toString("yyyyMMdd"));
    const QString momentos = QStringLiteral("MOMENTOS_%1.Txt").arg(diaLocal.toString("yyyyMMdd"));
    DispositivoPty dev(1);
    {
        Grabador g(carpeta, inicio, Velocidad,
                   enVivo ? QStringList{"--mqtt-conf", conf} : QStringList{});
        if (enVivo)
            QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains(" MQTT conectado a "), 10000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains("Inicializado OK"), 10000);
        EnviaLineas(dev, carpeta, dia, Lineas, Velocidad);
        if (enVivo) QTRY_COMPARE_WITH_TIMEOUT(sub.Cargas("registro").size(), Lineas, 10000);
    }
    const QByteArray lineasMomentos = carpeta.Lee(momentos);
    if (!enVivo) {
        if (!conMomentos) QFile::remove(carpeta.Ruta(momentos));
        // Later the same day, with the broker: the day so far goes out from its file.
        Grabador g(carpeta, cambio + 3600000, Velocidad, {"--mqtt-conf", conf});
        QTRY_COMPARE_WITH_TIMEOUT(sub.Cargas("registro").size(), Lineas, 15000);
    }

    std::set<long long> posiciones;
    qint64 anterior = 0;
    std::set<int> desfases;
    for (const QByteArray& c : sub.Cargas("registro")) {
        const auto r = LeeCargaRegistro(c);
        QVERIFY2(r, c.constData());
        QVERIFY2(posiciones.insert(r->pos).second, c.constData());
        const qint64 ms = r->fechaHora.toMSecsSinceEpoch();
        QVERIFY2(ms > anterior, c.constData());
        anterior = ms;
        // The offset written is the zone's at that moment, on either side of the change.
        const int desfase = r->fechaHora.offsetFromUtc();
        QCOMPARE(desfase, QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
                              .toTimeZone(QTimeZone::systemTimeZone())
                              .offsetFromUtc());
        desfases.insert(desfase);
        // With the moments file, to the millisecond; without it, the stamp's second.
        if (!conMomentos) QCOMPARE(ms % 1000, 0);
    }
    QCOMPARE(desfases, (std::set<int>{3600, 7200}));
    // One line a record beside the day's file, LF only.
    QCOMPARE(lineasMomentos.count('\n'), Lineas);
    QCOMPARE(lineasMomentos.count('\r'), 0);
}

// A device of ten lines a second: the CSV's rows and the chart's points are as many moments,
// a tenth of a second apart, not ten rows of one second.
void PruebaMomentos::diezPorSegundo() {
    CarpetaTrabajo carpeta;
    DispositivoPty dev(1);
    const qint64 inicio = Utc(2027, 1, 2, 8, 5, 7) + 250;
    const QString dia = QStringLiteral("SAL_20270102.Txt");
    constexpr int Lineas = 25;
    {
        Grabador g(carpeta, inicio, 1, {});
        QTRY_VERIFY_WITH_TIMEOUT(g.Salida().contains("Inicializado OK"), 10000);
        EnviaLineas(dev, carpeta, dia, Lineas, 10);
    }
    const auto filas = FilasCsv({carpeta.Ruta(dia)});
    QCOMPARE(filas.size(), Lineas);
    qint64 anterior = 0;
    std::set<qint64> segundos;
    for (const auto& [momento, valor] : filas) {
        QVERIFY2(momento.startsWith("2027-01-02T09:0") && momento.endsWith("+01:00"),
                 qPrintable(momento));
        const qint64 ms = QDateTime::fromString(momento, Qt::ISODateWithMs).toMSecsSinceEpoch();
        QVERIFY2(ms > anterior, qPrintable(momento));
        anterior = ms;
        segundos.insert(ms / 1000);
    }
    QVERIFY(segundos.size() < size_t(Lineas)); // several rows within a second

    // The chart's reading of the same day, through its origin (every piece in order).
    ArchivoDatos archivo(carpeta.Ruta(dia));
    LectorDatos lector;
    QList<qint64> puntos;
    QVERIFY(archivo.LeeNuevo(
        lector, [&](const MomentoRegistro& m, std::span<const ValorCampo>) { puntos << m.ms; },
        true));
    QCOMPARE(puntos.size(), Lineas);
    for (int i = 0; i < Lineas; ++i)
        QCOMPARE(puntos[i],
                 QDateTime::fromString(filas[i].first, Qt::ISODateWithMs).toMSecsSinceEpoch());

    // The chart window draws the field's line through the same moments.
    TGrafica g({carpeta.Ruta(dia)}, false);
    g.show();
    QTRY_COMPARE_WITH_TIMEOUT(g.Registros(), Lineas, 10000);
    QList<qint64> dibujados;
    QTRY_VERIFY_WITH_TIMEOUT(!g.Tramos("N").empty(), 10000);
    for (const QList<QPointF>& tramo : g.Tramos("N"))
        for (const QPointF& p : tramo) dibujados << qint64(p.x());
    QCOMPARE(dibujados, puntos);
}

// A day large enough to be read on the parser threads, piece by piece: every point the chart
// draws is at its record's moment from the moments file, not at its stamp's second.
void PruebaMomentos::diaGrande() {
    CarpetaTrabajo carpeta;
    constexpr int PorSegundo = 10, Segundos = 36000;        // ten hours at 10 Hz, about 5 MB
    const qint64 base = Utc(2027, 1, 2, 0, 0, 0) - 3600000; // 2027-01-02 00:00 CET
    QByteArray dia, momentos;
    dia.reserve(Segundos * PorSegundo * 16);
    momentos.reserve(Segundos * PorSegundo * 28);
    for (int s = 0; s < Segundos; ++s) {
        const QByteArray sello = QStringLiteral("%1:%2:%3 T=")
                                     .arg(s / 3600, 2, 10, QChar(' '))
                                     .arg(s / 60 % 60, 2, 10, QChar('0'))
                                     .arg(s % 60, 2, 10, QChar('0'))
                                     .toLatin1();
        for (int i = 0; i < PorSegundo; ++i) {
            momentos += QByteArray::number(dia.size()) + ' ' +
                        QByteArray::number(base + s * 1000LL + i * 100 + 50) + " +0100\n";
            dia += sello + QByteArray::number(i) + "\r\n";
        }
    }
    QVERIFY(dia.size() > 4 * 1024 * 1024);
    carpeta.Escribe("SAL_20270102.Txt", dia);
    carpeta.Escribe("MOMENTOS_20270102.Txt", momentos);
    TGrafica g({carpeta.Ruta("SAL_20270102.Txt")}, false);
    g.show();
    QTRY_COMPARE_WITH_TIMEOUT(g.Registros(), Segundos * PorSegundo, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!g.Tramos("T").empty(), 10000);
    int puntos = 0;
    for (const QList<QPointF>& tramo : g.Tramos("T"))
        for (const QPointF& p : tramo) {
            QCOMPARE(qint64(p.x()) % 100, 50);
            ++puntos;
        }
    QVERIFY(puntos > 100);
}

void PruebaMomentos::momentosEnPartes_data() {
    QTest::addColumn<int>("nucleos"); // the cores the reading is spread for
    // The moments file goes on past the day (the moments of records still to come); else it
    // is cut short.
    QTest::addColumn<bool>("largo");
    QTest::addColumn<bool>("comprimido");
    QTest::newRow("2 cores, cut short") << 2 << false << false;
    QTest::newRow("16 cores, cut short") << 16 << false << false;
    QTest::newRow("16 cores, longer than the day") << 16 << true << false;
    QTest::newRow("16 cores, compressed moments") << 16 << false << true;
}

// A large day read on the parser threads beside a damaged moments file, also read there in
// parts that do not line up with the day's: every record gets the moment one reader reading
// both files line by line gives it (lines missing, garbage, a line far longer than a part,
// moments of records never written, a run out of step, a line with a carriage return, a
// record without its moment where a part ends), and so do the records appended after.
void PruebaMomentos::momentosEnPartes() {
    QFETCH(int, nucleos);
    QFETCH(bool, largo);
    QFETCH(bool, comprimido);
    MedidaAnalisis::FijaNucleos(nucleos);
    const auto restablece = qScopeGuard([] { MedidaAnalisis::FijaNucleos(0); });
    CarpetaTrabajo carpeta;
    constexpr int Registros = 300000, Mas = 20000;          // ten a second, about 5 MB
    const qint64 base = Utc(2027, 1, 2, 0, 0, 0) - 3600000; // 2027-01-02 00:00 CET
    QByteArray dia, momentos, masDia, masMomentos;          // what is there, what comes later
    dia.reserve(Registros * 20);
    momentos.reserve(Registros * 30 + (3 << 20));
    bool despues = false; // the record comes later
    const auto linea = [&](qint64 pos, qint64 ms) {
        (despues ? masMomentos : momentos) +=
            QByteArray::number(pos) + ' ' + QByteArray::number(ms) + " +0100\n";
    };
    for (int i = 0; i < Registros + Mas; ++i) {
        const int s = i / 10;
        despues = i >= Registros;
        const qint64 pos = dia.size() + masDia.size(), ms = base + s * 1000LL + i % 10 * 100 + 50;
        // Where a part of the moments ends (at each 256 KB), the last moment of a second just
        // before is lost: the record's look ahead reaches into the next part.
        const qint64 enParte = momentos.size() % (256 << 10);
        if (i >= Registros) {
            linea(pos, ms);
        } else if ((i >= 1000 && i < 1100) || (i % 10 == 9 && enParte > (256 << 10) - 500)) {
            // lost
        } else if (i >= 5000 && i < 5005) {
            momentos += "basura\n";
            linea(pos, ms);
        } else if (i % 20011 == 0) {
            linea(pos, ms - 60000); // a tick's moments whose records never came
            linea(pos + 1, ms);
            linea(pos, ms);
        } else if (i == 50000 || i == 160000) {
            momentos += QByteArray(i == 50000 ? (5 << 20) / 2 : 300 << 10, 'z') + '\n';
            linea(pos, ms);
        } else if (i >= 100000 && i < 100050) {
            linea(pos, ms + 5000); // out of step
        } else if (i == 150000) {
            momentos += QByteArray::number(pos) + ' ' + QByteArray::number(ms) + " +0100\r\n";
        } else if (!largo && i >= Registros - 2000) {
            if (i == Registros - 2000) momentos += QByteArray::number(pos) + " 18"; // cut short
        } else {
            linea(pos, ms);
        }
        (i < Registros ? dia : masDia) += QStringLiteral("%1:%2:%3 T=%4\r\n")
                                              .arg(s / 3600, 2, 10, QChar(' '))
                                              .arg(s / 60 % 60, 2, 10, QChar('0'))
                                              .arg(s % 60, 2, 10, QChar('0'))
                                              .arg(i)
                                              .toLatin1();
    }
    if (largo) {
        momentos += masMomentos;
        masMomentos.clear();
    } else {
        masMomentos.prepend('\n'); // after the line cut short
    }
    QVERIFY(dia.size() > 2 * ArchivoDatos::TrozoPieza); // read on the parser threads
    carpeta.Escribe("SAL_20270102.Txt", dia);
    carpeta.Escribe("MOMENTOS_20270102.Txt", momentos);
    if (comprimido) QCOMPARE(QProcess::execute("gzip", {carpeta.Ruta("MOMENTOS_20270102.Txt")}), 0);

    // One reader, line by line, as --csv reads.
    const auto unLector = [&] {
        QList<qint64> ms;
        ArchivoDatos archivo(carpeta.Ruta("SAL_20270102.Txt"));
        LectorDatos lector;
        archivo.LeeNuevo(
            lector, [&](const MomentoRegistro& m, std::span<const ValorCampo>) { ms << m.ms; },
            true);
        return ms;
    };
    const QList<qint64> uno = unLector();
    QCOMPARE(uno.size(), Registros);
    const auto exactos = std::count_if(uno.begin(), uno.end(), [](qint64 ms) { return ms % 100; });
    QVERIFY2(exactos > Registros * 9 / 10 && exactos <= Registros - 151,
             qPrintable(QString::number(exactos)));

    // The chart's origin: both files in parts on the parser threads, then the day followed.
    struct Receptor : ReceptorLotes {
        LectorDatos lector;
        QList<qint64> ms;
        void Recibe(const LoteRegistros& lote) override {
            lector.Incorpora(
                lote, [&](const MomentoRegistro& m, std::span<const ValorCampo>) { ms << m.ms; });
        }
        void Cambia() override {}
    } receptor;
    const auto compara = [&](const QList<qint64>& esperados) {
        QCOMPARE(receptor.ms.size(), esperados.size());
        for (qsizetype i = 0; i < esperados.size(); ++i)
            if (receptor.ms[i] != esperados[i])
                QFAIL(qPrintable(QStringLiteral("record %1: %2, one reader %3")
                                     .arg(i)
                                     .arg(receptor.ms[i])
                                     .arg(esperados[i])));
    };
    std::atomic<bool> parada{false};
    OrigenArchivos origen({carpeta.Ruta("SAL_20270102.Txt")}, true, {}, &parada);
    origen.Inicia(receptor);
    QTRY_VERIFY_WITH_TIMEOUT(origen.Leido() >= 1, 30000);
    QCOMPARE(origen.Error(), QString());
    compara(uno);

    // Records appended (and their moments, unless they were there before them): read on from
    // where the parts ended.
    QFile fm(carpeta.Ruta("MOMENTOS_20270102.Txt"));
    QVERIFY(fm.open(QIODevice::Append) && fm.write(masMomentos) == masMomentos.size());
    fm.close();
    QFile fd(carpeta.Ruta("SAL_20270102.Txt"));
    QVERIFY(fd.open(QIODevice::Append) && fd.write(masDia) == masDia.size());
    fd.close();
    const QList<qint64> todos = unLector();
    QCOMPARE(todos.size(), Registros + Mas);
    QCOMPARE(std::count_if(todos.end() - Mas, todos.end(), [](qint64 ms) { return ms % 100; }),
             Mas); // each its own moment
    QTRY_COMPARE_WITH_TIMEOUT(receptor.ms.size(), todos.size(), 10000);
    compara(todos);
}

// A day's moments file that does not match the day gives its moments to no wrong record: the
// records it has no line for are read to the second, and a day without one turns its local
// times into UTC by the order of its records (the autumn hour twice: summer, then winter).
void PruebaMomentos::archivoDeMomentos_data() {
    QTest::addColumn<QByteArray>("dia");
    QTest::addColumn<QByteArray>("momentos");
    QTest::addColumn<QStringList>("esperados");
    const QByteArray cuatro = "10:00:00 N=0\r\n10:00:00 N=1\r\n10:00:01 N=2\r\n10:00:02 N=3\r\n";
    // 2027-01-02 10:00:00 CET is 09:00:00 UTC.
    const qint64 base = Utc(2027, 1, 2, 9, 0, 0);
    const auto linea = [](long long pos, qint64 ms) {
        return QStringLiteral("%1 %2 +0100\n").arg(pos).arg(ms).toLatin1();
    };
    const QByteArray entero = linea(0, base + 100) + linea(14, base + 600) +
                              linea(28, base + 1250) + linea(42, base + 2900);
    const QStringList exactos = {"2027-01-02T10:00:00.100+01:00", "2027-01-02T10:00:00.600+01:00",
                                 "2027-01-02T10:00:01.250+01:00", "2027-01-02T10:00:02.900+01:00"};
    QTest::newRow("entero") << cuatro << entero << exactos;
    QTest::newRow("corto") << cuatro << entero.left(entero.indexOf(linea(28, base + 1250)))
                           << QStringList{exactos[0], exactos[1], "2027-01-02T10:00:01.000+01:00",
                                          "2027-01-02T10:00:02.000+01:00"};
    QTest::newRow("más largo") << cuatro << entero + linea(56, base + 3100) << exactos;
    // A crash lost the moment of the third record: the others keep theirs.
    QTest::newRow("falta uno") << cuatro
                               << linea(0, base + 100) + linea(14, base + 600) +
                                      linea(42, base + 2900)
                               << QStringList{exactos[0], exactos[1],
                                              "2027-01-02T10:00:01.000+01:00", exactos[3]};
    // Lines of records the day's file never took (a crash between the two writes).
    QTest::newRow("de más") << cuatro
                            << linea(0, base + 100) + linea(14, base - 60000) +
                                   linea(14, base + 600) + linea(28, base + 1250) + "basura\n" +
                                   linea(42, base + 2900)
                            << exactos;
    QTest::newRow("de otro día") << cuatro << linea(0, base + 86400000 + 100)
                                 << QStringList{"2027-01-02T10:00:00.000+01:00",
                                                "2027-01-02T10:00:00.000+01:00",
                                                "2027-01-02T10:00:01.000+01:00",
                                                "2027-01-02T10:00:02.000+01:00"};
    QTest::newRow("sin momentos, otoño")
        << QByteArray("20271031") + " 1:59:59 N=0\r\n 2:30:00 N=1\r\n 2:59:59 N=2\r\n"
                                    " 2:00:00 N=3\r\n 2:30:00 N=4\r\n 3:00:00 N=5\r\n"
        << QByteArray()
        << QStringList{"2027-10-31T01:59:59.000+02:00", "2027-10-31T02:30:00.000+02:00",
                       "2027-10-31T02:59:59.000+02:00", "2027-10-31T02:00:00.000+01:00",
                       "2027-10-31T02:30:00.000+01:00", "2027-10-31T03:00:00.000+01:00"};
    QTest::newRow("sin momentos, primavera")
        << QByteArray("20270328") + " 1:59:59 N=0\r\n 3:00:00 N=1\r\n"
        << QByteArray()
        << QStringList{"2027-03-28T01:59:59.000+01:00", "2027-03-28T03:00:00.000+02:00"};
}

void PruebaMomentos::archivoDeMomentos() {
    QFETCH(QByteArray, dia);
    QFETCH(QByteArray, momentos);
    QFETCH(QStringList, esperados);
    CarpetaTrabajo carpeta;
    QString fecha = QStringLiteral("20270102");
    if (dia.startsWith("2027")) {
        fecha = QString(dia.left(8));
        dia = dia.mid(8);
    }
    carpeta.Escribe("SAL_" + fecha + ".Txt", dia);
    if (!momentos.isEmpty()) carpeta.Escribe("MOMENTOS_" + fecha + ".Txt", momentos);
    QStringList obtenidos;
    for (const auto& fila : FilasCsv({carpeta.Ruta("SAL_" + fecha + ".Txt")}))
        obtenidos << fila.first;
    QCOMPARE(obtenidos, esperados);

    // The payload of each record, published from its position, says the same.
    QStringList publicados;
    CargaRegistro carga;
    carga.FijaCarpeta(carpeta.Ruta(".").toStdString());
    long long pos = 0;
    for (const QByteArray& l : dia.split('\n')) {
        if (l.isEmpty()) continue;
        carga.Empieza(fecha.toInt(), pos);
        carga.Agrega(std::string_view(l.constData(), size_t(l.size() - 1)));
        const auto r = LeeCargaRegistro(QByteArray::fromStdString(carga.Termina()));
        QVERIFY(r);
        publicados << QString::fromStdString(
            MomentosDia::TextoIso(r->fechaHora.toMSecsSinceEpoch(), r->fechaHora.offsetFromUtc()));
        pos += l.size() + 1;
    }
    QCOMPARE(publicados, esperados);
}

// Retention compresses a day's moments file with its day and removes it only with its day:
// never while a part of the day's data is there.
void PruebaMomentos::retencion() {
    CarpetaTrabajo carpeta;
    const QByteArray datos = "10:00:00 N=0\r\n";
    const QByteArray momento = "0 1798794000000 +0100\n";
    for (const char* f : {"20260101", "20260102"}) {
        carpeta.Escribe(QStringLiteral("SAL_%1.Txt").arg(f), datos);
        carpeta.Escribe(QStringLiteral("MOMENTOS_%1.Txt").arg(f), momento);
    }
    carpeta.Escribe("SAL_20261230.Txt", datos); // a recent day: the clock is to be trusted
    // The first day's data is read-only: the day stays, and so do its moments.
    QFile::setPermissions(carpeta.Ruta("SAL_20260101.Txt"), QFile::ReadOwner);
    const auto envejece = [&](const QString& nombre) {
        const QDateTime antes = QDateTime::currentDateTime().addDays(-400);
        QFile f(carpeta.Ruta(nombre));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(antes, QFileDevice::FileModificationTime));
    };
    for (const char* n :
         {"SAL_20260101.Txt", "MOMENTOS_20260101.Txt", "SAL_20260102.Txt", "MOMENTOS_20260102.Txt"})
        envejece(n);
    ReglaRetencion regla;
    regla.comprimirDias = 7;
    regla.borrarDias = 300;
    Retencion r(regla);
    std::atomic<bool> cancelar{false};
    QStringList lineas;
    const InstanteRetencion ahora{20270102, QDateTime::currentSecsSinceEpoch(), 0};
    r.Pasada(carpeta.Ruta(".").toStdString(), ahora, cancelar,
             [&](const std::string& l) { lineas << QString::fromStdString(l); });
    QFile::setPermissions(carpeta.Ruta("SAL_20260101.Txt"), QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY2(QFile::exists(carpeta.Ruta("SAL_20260101.Txt")), qPrintable(lineas.join('\n')));
    QVERIFY2(QFile::exists(carpeta.Ruta("MOMENTOS_20260101.Txt")) ||
                 QFile::exists(carpeta.Ruta("MOMENTOS_20260101.Txt.gz")),
             qPrintable(lineas.join('\n')));
    QVERIFY2(!QFile::exists(carpeta.Ruta("SAL_20260102.Txt")), qPrintable(lineas.join('\n')));
    QVERIFY2(!QFile::exists(carpeta.Ruta("MOMENTOS_20260102.Txt")), qPrintable(lineas.join('\n')));
    QVERIFY(lineas.contains(" Archivo MOMENTOS_20260102.Txt borrado (más de 300 días)"));

    // Compressed with its day, and read back through the day's reader.
    CarpetaTrabajo otra;
    otra.Escribe("SAL_20261201.Txt", datos);
    otra.Escribe("MOMENTOS_20261201.Txt", "0 1796115600250 +0100\n");
    for (const char* n : {"SAL_20261201.Txt", "MOMENTOS_20261201.Txt"}) {
        QFile f(otra.Ruta(n));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addDays(-40),
                              QFileDevice::FileModificationTime));
    }
    lineas.clear();
    r.Pasada(otra.Ruta(".").toStdString(), ahora, cancelar,
             [&](const std::string& l) { lineas << QString::fromStdString(l); });
    QVERIFY2(QFile::exists(otra.Ruta("MOMENTOS_20261201.Txt.gz")), qPrintable(lineas.join('\n')));
    QVERIFY(!QFile::exists(otra.Ruta("MOMENTOS_20261201.Txt")));
    const auto filas = FilasCsv({otra.Ruta("SAL_20261201.Txt")});
    QCOMPARE(filas.size(), 1);
    QCOMPARE(filas[0].first, QStringLiteral("2026-12-01T10:00:00.250+01:00"));
}

QTEST_MAIN(PruebaMomentos)
#include "test_momentos.moc"
