// SPDX-License-Identifier: GPL-3.0-or-later
// The day's files read back as numbers, their CSV, and the chart window: its panes, scales,
// units, gaps, spans away and readout, drawn to a file, following a growing file, driven with
// the mouse and opened from the log's menu.
#include "app/UnaPulsacion.h"
#include "datos/AlmacenDatos.h"
#include "datos/AnalisisParalelo.h"
#include "datos/Filtro.h"
#include "datos/LectorDatos.h"
#include "grafica/VentanaGrafica.h"
#include "tests/BancoVentana.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <cmath>
#include <limits>

namespace {
// The day of the fixture files, and the moment of a stamp in it.
qint64 Ms(int fecha, const char* hora) {
    return QDateTime(QDate(fecha / 10000, fecha / 100 % 100, fecha % 100),
                     QTime::fromString(QString::fromLatin1(hora), QStringLiteral("HH:mm:ss")))
        .toMSecsSinceEpoch();
}

// Two days of a data logger: named values, a line without numbers, a line by position with a
// quote in its first word, and a last line without its line end.
const QByteArray Dia1 = " 9:05:07 (10)DAT,0001,T=21.5,H=40.2(13)\r\n"
                        " 9:05:08 (10)OK(13)\r\n"
                        "23:59:59 (10)T=22(13)\r\n";
const QByteArray Dia2 = " 0:00:01 (10)say\"x 1 -2.5(13)\r\n"
                        " 0:00:02 (10)P:1013.25 hPa(13)";

// A stamp of the day for a second since midnight.
QByteArray Sello(int segundo) {
    return QTime(0, 0).addSecs(segundo).toString(QStringLiteral("HH:mm:ss")).toLatin1();
}

// Two hours of the demo's logger from 8:00: "DAT T=22.6 H=44.3" and "P=1016.6 hPa" by turns,
// a line every second.
QByteArray Demo() {
    QByteArray dia;
    for (int i = 0; i < 7200; ++i) {
        const QByteArray sello = Sello(8 * 3600 + i);
        if (i % 2 == 0)
            dia += sello +
                   " (10)DAT T=" + QByteArray::number(22.6 + 0.5 * std::sin(i / 600.0), 'f', 1) +
                   " H=" + QByteArray::number(44.3 + 3 * std::cos(i / 900.0), 'f', 1) + "(13)\r\n";
        else
            dia += sello +
                   " (10)P=" + QByteArray::number(1016.6 + 0.3 * std::sin(i / 700.0), 'f', 1) +
                   " hPa(13)\r\n";
    }
    return dia;
}

using Resultado = Ejecucion;
Resultado Ejecuta(const QStringList& argumentos) {
    return EjecutaPrograma(QStringLiteral(KIVO_SERIALKIVO), argumentos);
}

// Whether a tick step is 1, 2 or 5 times a power of ten.
bool EsPasoRedondo(double paso) {
    const double potencia = std::pow(10.0, std::floor(std::log10(paso) + 1e-9));
    const double m = paso / potencia;
    return std::abs(m - 1) < 1e-9 || std::abs(m - 2) < 1e-9 || std::abs(m - 5) < 1e-9;
}

const PanelGrafica* PanelDe(const TGrafica& g, const QString& titulo) {
    for (const PanelGrafica& p : g.Paneles())
        for (const PanelGrafica::Eje& e : p.ejes)
            if (e.titulo == titulo) return &p;
    return nullptr;
}

// A chart of files read whole, as --salida reads them, laid out at a drawing's size.
struct Dibujo {
    explicit Dibujo(const QStringList& archivos, const FiltroDatos& filtro = {},
                    QSize tamano = QSize(1200, 600))
        : rutas(ArchivosDelDia(archivos)), g(rutas, false, nullptr, filtro) {
        preparado = g.PreparaDibujo(tamano);
    }
    QStringList rutas;
    TGrafica g;
    bool preparado;
};
} // namespace

class TestGrafica : public QObject {
    Q_OBJECT
  private slots:
    void registro_data();
    void registro();
    void unidadQueCambia();
    void archivoCreciente();
    void lineaMasLargaQueUnTrozo();
    void lecturaEnParalelo_data();
    void lecturaEnParalelo();
    void almacenExacto_data();
    void almacenExacto();
    void diezmado();
    void almacenFueraDeOrden();
    void huecosDelAlmacen_data();
    void huecosDelAlmacen();
    void escalaRedonda_data();
    void escalaRedonda();
    void marcasDeTiempo_data();
    void marcasDeTiempo();
    void csv();
    void csvColumnas();
    void csvErrores_data();
    void csvErrores();
    void rangoYCampos_data();
    void rangoYCampos();
    void rangoYCamposRechazados_data();
    void rangoYCamposRechazados();
    void panelesDelDemo();
    void superponer();
    void huecosEnElDibujo();
    void ausencias();
    void dibujo();
    void dibujoDelPrograma_data();
    void dibujoDelPrograma();
    void escalaDelDibujo_data();
    void escalaDelDibujo();
    void camposMostrados();
    void sigue();
    void camposQueLleganDespues();
    void botonesUnaPulsacion_data();
    void botonesUnaPulsacion();
    void pausaYSigue();
    void lectura();
    void escalaFija();
    void zoomYDesplazamiento();
    void menuDelLog();
};

void TestGrafica::registro_data() {
    QTest::addColumn<QByteArray>("linea");
    QTest::addColumn<QString>("campos"); // "name=value [unit];..." or empty when skipped
    QTest::addColumn<int>("segundos");
    QTest::newRow("pares") << QByteArray(" 9:05:07 (10)T=21.5(13)") << "T=21.5" << 32707;
    QTest::newRow("pares entre comas")
        << QByteArray("14:30:00 (10)DAT,0012,T=22.1,H=40(13)") << "T=22.1;H=40" << 52200;
    QTest::newRow("dos puntos y punto y coma")
        << QByteArray("10:00:00 V:12.01;I:-0.35") << "V=12.01;I=-0.35" << 36000;
    QTest::newRow("posición con palabra")
        << QByteArray("10:00:00 DAT 21.5 40") << "DAT 1=21.5;DAT 2=40" << 36000;
    QTest::newRow("posición sin palabra")
        << QByteArray("10:00:00 21.5\t+40") << "1=21.5;2=40" << 36000;
    QTest::newRow("número y luego palabra")
        << QByteArray("10:00:00 5 A 6") << "1=5 [A];2=6" << 36000;
    QTest::newRow("unidades") << QByteArray("10:00:00 P=1013.2 hPa H=40%")
                              << "P=1013.2 [hPa];H=40 [%]" << 36000;
    QTest::newRow("unidad pegada, grados en Latin-1") << QByteArray("10:00:00 T:21.5\xb0"
                                                                    "C")
                                                      << "T=21.5 [°C]" << 36000;
    QTest::newRow("grados en UTF-8, unidad tras un blanco") << QByteArray("10:00:00 T=21.5 \xc2\xb0"
                                                                          "C H=40 %(13)")
                                                            << "T=21.5 [°C];H=40 [%]" << 36000;
    QTest::newRow("palabra con cifras no es unidad")
        << QByteArray("10:00:00 T=21.5 x2 H=3") << "T=21.5;H=3" << 36000;
    QTest::newRow("tras una coma no hay unidad")
        << QByteArray("10:00:00 T=21.5,C") << "T=21.5" << 36000;
    QTest::newRow("marcas separan")
        << QByteArray("10:00:00 (10)12(9)34(13)") << "1=12;2=34" << 36000;
    QTest::newRow("pares antes que posiciones")
        << QByteArray("10:00:00 12:30:05 7 T=4") << "T=4" << 36000;
    QTest::newRow("nombre repetido") << QByteArray("10:00:00 T=1 T=2") << "T=1" << 36000;
    QTest::newRow("signo suelto") << QByteArray("10:00:00 - 5") << "1=5" << 36000;
    QTest::newRow("hora con cero") << QByteArray("09:05:07 X=1") << "X=1" << 32707;
    QTest::newRow("muchas cifras")
        << QByteArray("10:00:00 X=12345678901234567.5") << "X=1.23456789012346e+16" << 36000;
    QTest::newRow("bytes malos") << QByteArray("10:00:00 \x81\x82 T=5 \xfe\x00", 18) << "T=5"
                                 << 36000;
    QTest::newRow("sin números") << QByteArray("10:00:00 (10)OK(13)") << "" << -1;
    QTest::newRow("dos puntos decimales") << QByteArray("10:00:00 V=1.2.3") << "" << -1;
    QTest::newRow("sin sello") << QByteArray("hola T=1") << "" << -1;
    QTest::newRow("hora imposible") << QByteArray("25:00:00 T=1") << "" << -1;
    QTest::newRow("sello sin texto") << QByteArray("10:00:00 ") << "" << -1;
    QTest::newRow("vacía") << QByteArray() << "" << -1;
}

void TestGrafica::registro() {
    QFETCH(QByteArray, linea);
    QFETCH(QString, campos);
    QFETCH(int, segundos);
    LectorDatos lector;
    qint64 horas[24];
    for (int h = 0; h < 24; ++h) horas[h] = h * 3600000LL;
    QStringList leidos;
    int segundosLeidos = -1;
    lector.LeeLinea(std::string_view(linea.constData(), linea.size()), 20240305, horas,
                    [&](const MomentoRegistro& m, std::span<const ValorCampo> v) {
                        segundosLeidos = m.segundos;
                        QCOMPARE(m.ms, m.segundos * 1000LL);
                        for (const ValorCampo& c : v) {
                            QString texto = lector.NombreCampo(c.campo) + '=' +
                                            QString::number(c.valor, 'g', 15);
                            if (!lector.UnidadCampo(c.campo).isEmpty())
                                texto += " [" + lector.UnidadCampo(c.campo) + ']';
                            leidos << texto;
                        }
                    });
    QCOMPARE(leidos.join(';'), campos);
    QCOMPARE(segundosLeidos, segundos);
    QCOMPARE(lector.Omitidos(), campos.isEmpty() ? 1 : 0);
}

// A field keeps the first unit its values came with; values in another are skipped and
// counted, in the CSV and in the chart alike.
void TestGrafica::unidadQueCambia() {
    CarpetaTrabajo carpeta;
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), "10:00:00 T=20 H=40\r\n"
                                                        "10:00:01 T=21 C H=41 %\r\n"
                                                        "10:00:02 T=70 F H=42 %\r\n"
                                                        "10:00:03 T=22 H=43 %\r\n"
                                                        "10:00:04 T=72 F\r\n");
    const Resultado r = Ejecuta({"--csv", "SAL_20240305.Txt"});
    QCOMPARE(r.errores, QByteArray("serialkivo: omitidos: 2 (otra unidad: 2)\n"));
    QCOMPARE(r.salida, QByteArray("fecha_hora,T [C],H [%]\r\n"
                                  "2024-03-05T10:00:00.000+00:00,20,40\r\n"
                                  "2024-03-05T10:00:01.000+00:00,21,41\r\n"
                                  "2024-03-05T10:00:02.000+00:00,,42\r\n"
                                  "2024-03-05T10:00:03.000+00:00,22,43\r\n"));
    Dibujo d({QStringLiteral("SAL_20240305.Txt")});
    QVERIFY(d.preparado);
    QCOMPARE(d.g.Valores("T"), 3);
    QCOMPARE(d.g.LetEstado()->text(),
             QStringLiteral("registros con números: 4, omitidos: 2 (otra unidad: 2)"));
    QCOMPARE(d.g.Leyenda(), (QStringList{"T (C)", "H (%)"}));
}

// A file read as the recorder writes it: a line waits for its line end, the date comes from the
// name.
void TestGrafica::archivoCreciente() {
    CarpetaTrabajo carpeta;
    const QString ruta = carpeta.Ruta(QStringLiteral("SAL_20240305.Txt"));
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), Dia1 + "10:00:00 T=2");
    LectorDatos lector;
    QList<qint64> momentos;
    const auto destino = [&](const MomentoRegistro& m, std::span<const ValorCampo>) {
        momentos << m.ms;
    };
    ArchivoDatos archivo(ruta);
    QCOMPARE(archivo.Fecha(), 20240305);
    QVERIFY(archivo.LeeNuevo(lector, destino));
    QCOMPARE(momentos, (QList<qint64>{Ms(20240305, "09:05:07"), Ms(20240305, "23:59:59")}));
    QCOMPARE(lector.Omitidos(), 1);
    QFile f(ruta);
    QVERIFY(f.open(QIODevice::Append));
    f.write("0.5(13)\r\n");
    f.close();
    QVERIFY(archivo.LeeNuevo(lector, destino));
    QCOMPARE(momentos.size(), 3);
    QCOMPARE(momentos.back(), Ms(20240305, "10:00:00"));
    QCOMPARE(lector.Campos(), (std::vector<std::string>{"T", "H"}));
    QCOMPARE(FechaDeNombre(QStringLiteral("/x/SAL_2024030.Txt")), 0);
    QCOMPARE(FechaDeNombre(QStringLiteral("/x/SAL_20241399.Txt")), 0);
}

// A record longer than the pieces the file is read in, written in two goes: its numbers are
// all read, once, and the records around it too.
void TestGrafica::lineaMasLargaQueUnTrozo() {
    CarpetaTrabajo carpeta;
    const QString ruta = carpeta.Ruta(QStringLiteral("SAL_20240305.Txt"));
    QByteArray larga = "10:00:01 ";
    for (int i = 0; i < 600000; ++i) larga += QByteArray::number(i % 1000) + ' ';
    QVERIFY(larga.size() > 2 << 20);
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), "10:00:00 T=1\r\n" + larga.left(1500000));
    LectorDatos lector;
    QList<int> cuantos;
    double suma = 0;
    const auto destino = [&](const MomentoRegistro&, std::span<const ValorCampo> v) {
        cuantos << int(v.size());
        for (const ValorCampo& c : v) suma += c.valor;
    };
    ArchivoDatos archivo(ruta);
    QVERIFY(archivo.LeeNuevo(lector, destino));
    QCOMPARE(cuantos, QList<int>{1});
    QFile f(ruta);
    QVERIFY(f.open(QIODevice::Append));
    f.write(larga.mid(1500000) + "\r\n10:00:02 T=2\r\n");
    f.close();
    QVERIFY(archivo.LeeNuevo(lector, destino));
    QCOMPARE(cuantos, (QList<int>{1, 600000, 1}));
    QCOMPARE(suma, 1 + 600.0 * (999 * 1000 / 2) + 2);
    QCOMPARE(lector.Campos().size(), size_t(600001));
    QCOMPARE(lector.Omitidos(), 0);
}

void TestGrafica::lecturaEnParalelo_data() {
    QTest::addColumn<int>("nucleos"); // the cores the reading is spread for; 0: this machine's
    QTest::newRow("this machine") << 0;
    QTest::newRow("2 cores") << 2;
    QTest::newRow("16 cores") << 16;
    QTest::newRow("64 cores") << 64;
}

// A file large enough to be read in parts on several threads, with lines of every length (one
// longer than a part): every record is read once, in order, the same as one reader reads it,
// however many cores the reading is spread over; the text the pieces in flight hold is the same
// on any machine.
void TestGrafica::lecturaEnParalelo() {
    QFETCH(int, nucleos);
    MedidaAnalisis::FijaNucleos(nucleos);
    const auto restablece = qScopeGuard([] { MedidaAnalisis::FijaNucleos(0); });
    const MedidaAnalisis m = MedidaAnalisis::Para();
    QVERIFY(m.hilos >= 1 && m.enVuelo >= m.hilos);
    QVERIFY(m.hilos <= (nucleos > 0 ? nucleos : QThread::idealThreadCount()));
    QVERIFY(m.enVuelo * m.tamanoPieza <= MedidaAnalisis::TextoEnVuelo);
    CarpetaTrabajo carpeta;
    QByteArray dia;
    const int registros = 150000;
    double suma = 0;
    for (int i = 0; i < registros; ++i) {
        dia += Sello(i / 2) + " " + QByteArray(i % 97, 'x') + " T=" + QByteArray::number(i % 1000) +
               "\r\n";
        suma += i % 1000;
        if (i == 100000) dia += Sello(i / 2) + " " + QByteArray(5 << 20, 'y') + "\r\n";
    }
    dia += "23:59:59 sin fin T=7";
    QVERIFY(dia.size() > 3 * ArchivoDatos::TrozoPieza);
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), dia);
    Dibujo d({QStringLiteral("SAL_20240305.Txt")});
    QVERIFY(d.preparado);
    QCOMPARE(d.g.Registros(), registros + 1);
    QCOMPARE(d.g.Valores("T"), registros + 1);
    QCOMPARE(d.g.LetEstado()->text(),
             QStringLiteral("registros con números: %1, omitidos: 1 (sin número: 1)")
                 .arg(registros + 1));
    // The same values as the CSV, which one reader reads line by line.
    const Resultado r = Ejecuta({"--csv", "SAL_20240305.Txt"});
    QCOMPARE(r.codigo, 0);
    double sumaCsv = 0;
    for (const QByteArray& fila : r.salida.split('\n').mid(1))
        if (!fila.isEmpty()) sumaCsv += fila.split(',').at(1).trimmed().toDouble();
    QCOMPARE(sumaCsv, suma + 7);
    QCOMPARE(d.g.LetValores()->text(),
             QStringLiteral("T: mín 0, máx 999, media %1, último 7")
                 .arg(QString::number((suma + 7) / (registros + 1), 'g', 6)));
}

void TestGrafica::almacenExacto_data() {
    QTest::addColumn<QList<double>>("valores");
    QTest::newRow("decimales de un registrador") << QList<double>{21.53, 21.5, -0.35, 1013.25, 0};
    QTest::newRow("más decimales después") << QList<double>{1, 2.5, 3.25, 4.125, 0.1, 0.000000001};
    QTest::newRow("lo que no cabe en 4 bytes")
        << QList<double>{1, 1e308, -1e-300, 123456789.123, 0.1 + 0.2, 3};
    QTest::newRow("el mayor y el menor")
        << QList<double>{std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest()};
}

// Whatever the values, the store gives each back as it was given, in the view's points, its
// summary and the readout.
void TestGrafica::almacenExacto() {
    QFETCH(QList<double>, valores);
    AlmacenDatos almacen(4);
    // Several blocks' worth: each value many times over, a second apart.
    QList<double> todos;
    for (int i = 0; i < 600; ++i) todos << valores[i % valores.size()];
    for (int i = 0; i < todos.size(); ++i) {
        const ValorCampo v{0, todos[i], {}};
        almacen.Agrega(1000LL * i, {&v, 1});
    }
    std::vector<QList<QPointF>> tramos;
    almacen.Diezma(0, 0, 1000.0 * (todos.size() - 1), 100000, tramos);
    QCOMPARE(tramos.size(), size_t(1));
    QCOMPARE(tramos[0].size(), todos.size());
    for (int i = 0; i < todos.size(); ++i) QCOMPARE(tramos[0][i], QPointF(1000.0 * i, todos[i]));
    for (int i : {0, 257, 599})
        QCOMPARE(almacen.Cercano(0, 1000.0 * i + (i < 599 ? 400 : -400))->valor, todos[i]);
    const EstadisticaCampo e = almacen.Estadistica(0, 0, 1e9);
    QCOMPARE(e.valores, todos.size());
    QCOMPARE(e.menor, *std::min_element(todos.begin(), todos.end()));
    QCOMPARE(e.mayor, *std::max_element(todos.begin(), todos.end()));
    QCOMPARE(e.ultimo, todos.back());
}

// A long series thinned to the columns: every column's extremes stay, in time order, and the
// line reaches both edges.
void TestGrafica::diezmado() {
    AlmacenDatos almacen(2);
    std::vector<double> y;
    for (int i = 0; i < 100000; ++i) y.push_back(std::round(std::sin(i / 500.0) * 1000) / 100);
    y[31234] = 50;  // a spike
    y[77777] = -50; // and a dip
    for (int i = 0; i < 100000; ++i) {
        const ValorCampo v[2] = {{0, y[i], {}}, {1, 1.0 * i, {}}};
        almacen.Agrega(1000LL * i, v);
    }
    std::vector<QList<QPointF>> tramos;
    almacen.Diezma(0, 1000e3, 99000e3, 200, tramos);
    QCOMPARE(tramos.size(), size_t(1));
    const QList<QPointF>& puntos = tramos[0];
    QVERIFY(puntos.size() <= 4 * 200 + 2);
    QCOMPARE(puntos.front(), QPointF(999e3, y[999]));    // the line reaches the left edge
    QCOMPARE(puntos.back(), QPointF(99001e3, y[99001])); // and the right one
    QVERIFY(puntos.contains(QPointF(31234e3, 50)));
    QVERIFY(puntos.contains(QPointF(77777e3, -50)));
    for (qsizetype i = 1; i < puntos.size(); ++i) QVERIFY(puntos[i - 1].x() < puntos[i].x());
    // The summary over a span: from the blocks and the values at its edges alike.
    const EstadisticaCampo e = almacen.Estadistica(1, 1000.5e3, 2000e3);
    QCOMPARE(e.valores, 1000);
    QCOMPARE(e.menor, 1001.0);
    QCOMPARE(e.mayor, 2000.0);
    QCOMPARE(e.media, 1500.5);
    QCOMPARE(e.ultimo, 2000.0);
}

// Values that come earlier than their field's last one (a clock set back): each is drawn at
// its moment, in a stretch of its own, and the readout and the summaries find them; a field
// going back in time again and again keeps at most TandasMaximas runs.
void TestGrafica::almacenFueraDeOrden() {
    AlmacenDatos almacen(2);
    const auto agrega = [&](qint64 ms, double v, int campo = 0) {
        const ValorCampo valor{campo, v, {}};
        almacen.Agrega(ms, {&valor, 1});
    };
    for (int i = 0; i < 300; ++i) agrega(1000LL * i, i);                // 0 .. 299 s
    for (int i = 0; i < 10; ++i) agrega(100500 + 1000LL * i, 1000 + i); // back to 100.5 s
    agrega(400000, 2000);                                               // after a gap
    for (int columnas : {100000, 50}) {
        std::vector<QList<QPointF>> tramos;
        almacen.Diezma(0, 0, 400000, columnas, tramos);
        QCOMPARE(tramos.size(), size_t(3));
        for (const QList<QPointF>& t : tramos)
            for (qsizetype i = 1; i < t.size(); ++i) QVERIFY(t[i - 1].x() < t[i].x());
        QCOMPARE(tramos[0].front(), QPointF(0, 0));
        QCOMPARE(tramos[0].back(), QPointF(299000, 299));
        QCOMPARE(tramos[1].front(), QPointF(100500, 1000));
        QCOMPARE(tramos[1].back(), QPointF(109500, 1009));
        QCOMPARE(tramos[2], QList<QPointF>{QPointF(400000, 2000)});
        if (columnas == 100000) {
            QCOMPARE(tramos[0].size(), 300);
            QCOMPARE(tramos[1].size(), 10);
        }
    }
    QCOMPARE(almacen.Cercano(0, 100600)->valor, 1000.0); // the nearest of both runs
    QCOMPARE(almacen.Cercano(0, 250000)->valor, 250.0);  // in the second run's gap
    QCOMPARE(almacen.Cercano(0, 400000)->valor, 2000.0);
    const EstadisticaCampo e = almacen.Estadistica(0, 100000, 110000);
    QCOMPARE(e.valores, 11 + 10);
    QCOMPARE(e.mayor, 1009.0);
    QCOMPARE(e.ultimo, 110.0); // the value of the latest moment
    QCOMPARE(almacen.Resumen(0).primero, 0.0);
    QCOMPARE(almacen.Resumen(0).ultimo, 400000.0);

    // Ever earlier: a run each, up to the bound.
    for (int i = 0; i < 2000; ++i) agrega(10000000 - 1000LL * i, i, 1);
    QCOMPARE(almacen.Resumen(1).valores, qsizetype(AlmacenDatos::TandasMaximas));
    std::vector<QList<QPointF>> tramos;
    almacen.Diezma(1, 0, 1e7, 1000, tramos);
    QCOMPARE(tramos.size(), AlmacenDatos::TandasMaximas);
    QCOMPARE(almacen.Cercano(1, 1e7)->valor, 0.0);
}

void TestGrafica::huecosDelAlmacen_data() {
    QTest::addColumn<int>("intervalo"); // s between values
    QTest::addColumn<int>("hueco");     // s of the one longer interval
    QTest::addColumn<bool>("corta");
    QTest::newRow("1 s, 59 s: no") << 1 << 59 << false;
    QTest::newRow("1 s, 60 s: no") << 1 << 60 << false;
    QTest::newRow("1 s, 61 s: gap") << 1 << 61 << true;
    QTest::newRow("10 s, 90 s: no, under ten intervals") << 10 << 90 << false;
    QTest::newRow("10 s, 101 s: gap") << 10 << 101 << true;
    QTest::newRow("5 min, 40 min: no") << 300 << 2400 << false;
    QTest::newRow("5 min, 51 min: gap") << 300 << 3060 << true;
}

// A line is cut where the time between two values is more than ten times the field's median
// interval and more than 60 s, whatever the zoom; nothing is drawn across the gap.
void TestGrafica::huecosDelAlmacen() {
    QFETCH(int, intervalo);
    QFETCH(int, hueco);
    QFETCH(bool, corta);
    AlmacenDatos almacen(1);
    qint64 t = 0;
    for (int i = 0; i < 2000; ++i) {
        const ValorCampo v{0, double(i % 7), {}};
        almacen.Agrega(t, {&v, 1});
        t += 1000LL * (i == 999 ? hueco : intervalo);
    }
    for (int columnas : {50, 5000}) {
        std::vector<QList<QPointF>> tramos;
        almacen.Diezma(0, 0, double(t), columnas, tramos);
        QCOMPARE(tramos.size(), size_t(corta ? 2 : 1));
        if (corta) {
            QCOMPARE(tramos[0].back().x(), 999000.0 * intervalo);
            QCOMPARE(tramos[1].front().x(), 999000.0 * intervalo + 1000.0 * hueco);
        }
    }
    const double enElHueco = 999000.0 * intervalo + 500.0 * hueco;
    QCOMPARE(almacen.Cercano(0, enElHueco).has_value(), !corta);
}

void TestGrafica::escalaRedonda_data() {
    QTest::addColumn<double>("menor");
    QTest::addColumn<double>("mayor");
    QTest::addColumn<int>("intervalos");
    QTest::addColumn<double>("minimo");
    QTest::addColumn<double>("maximo");
    QTest::addColumn<double>("paso");
    QTest::newRow("T del demo") << 22.1 << 23.1 << 5 << 22.0 << 23.5 << 0.5;
    QTest::newRow("P del demo") << 1016.3 << 1016.9 << 5 << 1016.2 << 1017.0 << 0.2;
    QTest::newRow("presión y temperatura juntas")
        << -28.1 << 1066.7 << 5 << -500.0 << 1500.0 << 500.0;
    QTest::newRow("positivos cerca de cero") << 0.3 << 96.0 << 5 << 0.0 << 100.0 << 20.0;
    QTest::newRow("negativos") << -96.0 << -3.0 << 5 << -100.0 << 0.0 << 20.0;
    QTest::newRow("un solo valor") << 22.6 << 22.6 << 5 << 21.0 << 24.0 << 1.0;
    QTest::newRow("cero solo") << 0.0 << 0.0 << 5 << 0.0 << 0.5 << 0.1;
    QTest::newRow("pocas marcas") << 1.0 << 9.0 << 2 << 0.0 << 10.0 << 5.0;
    QTest::newRow("0 y 1e308") << 0.0 << 1e308 << 5 << 0.0 << 1e308 << 2e307;
}

// Ticks 1, 2 or 5 × 10^n apart, the range widened to them: positive values keep a positive
// range, and a double's whole range has its ticks too.
void TestGrafica::escalaRedonda() {
    QFETCH(double, menor);
    QFETCH(double, mayor);
    QFETCH(int, intervalos);
    QFETCH(double, minimo);
    QFETCH(double, maximo);
    QFETCH(double, paso);
    const auto e = EscalaRedonda(menor, mayor, intervalos);
    QVERIFY(e);
    QCOMPARE(e->minimo, minimo);
    QCOMPARE(e->maximo, maximo);
    QCOMPARE(e->paso, paso);
    QVERIFY(EsPasoRedondo(e->paso));
    QVERIFY(e->marcas.size() <= intervalos + 1);
    QCOMPARE(e->marcas.front(), minimo);
    for (qsizetype i = 1; i < e->marcas.size(); ++i)
        QVERIFY(std::abs(e->marcas[i] - e->marcas[i - 1] - paso) <= paso * 1e-9);
    QVERIFY(!EscalaRedonda(-1e308, 1e308, 5));
    // Values on both sides of zero that no single round interval holds: two of them.
    for (const double v : {1.0, 1e300, 1e307}) {
        const auto dos = EscalaRedonda(-v, v, 1);
        QVERIFY(dos);
        QVERIFY(dos->minimo <= -v && dos->maximo >= v);
        QCOMPARE(std::round((dos->maximo - dos->minimo) / dos->paso), 2.0);
    }
}

void TestGrafica::marcasDeTiempo_data() {
    QTest::addColumn<QDateTime>("desde");
    QTest::addColumn<QDateTime>("hasta");
    QTest::addColumn<int>("cuantas");
    QTest::addColumn<QStringList>("textos");
    const QDate dia(2024, 3, 5);
    QTest::newRow("segundos") << QDateTime(dia, QTime(18, 35, 57))
                              << QDateTime(dia, QTime(18, 36, 4)) << 4
                              << QStringList{"18:35:58", "18:36:00", "18:36:02", "18:36:04"};
    QTest::newRow("minutos") << QDateTime(dia, QTime(8, 3, 20)) << QDateTime(dia, QTime(8, 31)) << 6
                             << QStringList{"08:05", "08:10", "08:15", "08:20", "08:25", "08:30"};
    QTest::newRow("horas, la medianoche con su fecha")
        << QDateTime(dia, QTime(19, 10)) << QDateTime(dia.addDays(1), QTime(5, 0)) << 4
        << QStringList{"21:00", "06/03", "03:00"};
    QTest::newRow("más de un día: la fecha")
        << QDateTime(dia, QTime(6, 0)) << QDateTime(dia.addDays(2), QTime(6, 0)) << 5
        << QStringList{"05/03 12:00", "06/03 00:00", "06/03 12:00", "07/03 00:00"};
    QTest::newRow("días") << QDateTime(dia, QTime(6, 0)) << QDateTime(dia.addDays(12), QTime(6, 0))
                          << 4 << QStringList{"10/03", "15/03"};
    QTest::newRow("de un año a otro: el año")
        << QDateTime(QDate(2024, 12, 31), QTime(6, 0)) << QDateTime(QDate(2025, 1, 2), QTime(6, 0))
        << 2 << QStringList{"01/01/2025", "02/01/2025"};
}

// The time axis's ticks fall on round seconds, minutes, hours or days of the local clock.
void TestGrafica::marcasDeTiempo() {
    QFETCH(QDateTime, desde);
    QFETCH(QDateTime, hasta);
    QFETCH(int, cuantas);
    QFETCH(QStringList, textos);
    QStringList leidos;
    for (const MarcaTiempo& m :
         MarcasTiempo(desde.toMSecsSinceEpoch(), hasta.toMSecsSinceEpoch(), cuantas))
        leidos << m.texto;
    QCOMPARE(leidos, textos);
}

void TestGrafica::csv() {
    CarpetaTrabajo carpeta;
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), Dia1);
    carpeta.Escribe(QStringLiteral("SAL_20240306.Txt"), Dia2);
    // Given in any order, the days come out in theirs; a unit follows its field's name.
    const Resultado r = Ejecuta({"--csv", "SAL_20240306.Txt", "SAL_20240305.Txt"});
    // The line without a number (OK) is counted on standard error.
    QCOMPARE(r.errores, QByteArray("serialkivo: omitidos: 1 (sin n\xc3\xbamero: 1)\n"));
    QCOMPARE(r.codigo, 0);
    QCOMPARE(r.salida, QByteArray("fecha_hora,T,H,\"say\"\"x 1\",\"say\"\"x 2\",P [hPa]\r\n"
                                  "2024-03-05T09:05:07.000+00:00,21.5,40.2,,,\r\n"
                                  "2024-03-05T23:59:59.000+00:00,22,,,,\r\n"
                                  "2024-03-06T00:00:01.000+00:00,,,1,-2.5,\r\n"
                                  "2024-03-06T00:00:02.000+00:00,,,,,1013.25\r\n"));
}

// Names beyond the CSV's columns are left out, and standard error says how many; the rows
// keep the columns of the header.
void TestGrafica::csvColumnas() {
    CarpetaTrabajo carpeta;
    QByteArray registro = "10:00:00 ";
    for (int i = 0; i < 1200; ++i) registro += "N" + QByteArray::number(i) + "=1 ";
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), registro + "\r\n10:00:01 N1=2 N1100=3\r\n");
    const Resultado r = Ejecuta({"--csv", "SAL_20240305.Txt"});
    QCOMPARE(r.codigo, 0);
    QCOMPARE(r.errores, QByteArray("serialkivo: 201 campos no se escriben: el CSV lleva como "
                                   "mucho 1000 columnas, fecha_hora y los primeros 999 campos\n"));
    const QList<QByteArray> filas = r.salida.split('\n');
    QCOMPARE(filas.size(), 4); // header, two rows, and nothing after the last line end
    QVERIFY(filas[0].startsWith("fecha_hora,N0,N1,N2,"));
    QVERIFY(filas[0].endsWith(",N998\r"));
    for (int i = 0; i < 3; ++i) QCOMPARE(filas[i].count(','), 999);
    QCOMPARE(filas[2], "2024-03-05T10:00:01.000+00:00,,2" + QByteArray(997, ',') + "\r");
}

void TestGrafica::csvErrores_data() {
    QTest::addColumn<QStringList>("argumentos");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("no existe") << QStringList{"--csv", "SAL_20240307.Txt"}
                               << QByteArray("serialkivo: no se puede leer SAL_20240307.Txt: "
                                             "no existe\n");
    QTest::newRow("sin fecha") << QStringList{"--csv", "datos.txt"}
                               << QByteArray("serialkivo: el nombre de datos.txt no lleva la "
                                             "fecha (SAL_AAAAMMDD.Txt)\n");
    QTest::newRow("sin números") << QStringList{"--csv", "SAL_20240301.Txt"}
                                 << QByteArray("serialkivo: no hay números en SAL_20240301.Txt\n");
    QTest::newRow("el de hoy, que no existe")
        << QStringList{"--csv"} << QByteArray("serialkivo: no se puede leer SAL_");
    QTest::newRow("dibujo sin números")
        << QStringList{"--grafica", "SAL_20240301.Txt", "--salida", "g.png"}
        << QByteArray("serialkivo: no hay números en SAL_20240301.Txt\n");
    QTest::newRow("dibujo de un archivo que no existe")
        << QStringList{"--grafica", "SAL_20240307.Txt", "--salida", "g.png"}
        << QByteArray("serialkivo: no se puede leer SAL_20240307.Txt: no existe\n");
}

void TestGrafica::csvErrores() {
    QFETCH(QStringList, argumentos);
    QFETCH(QByteArray, error);
    CarpetaTrabajo carpeta;
    carpeta.Escribe(QStringLiteral("SAL_20240301.Txt"), " 9:00:00 OK(13)\r\n");
    carpeta.Escribe(QStringLiteral("datos.txt"), Dia1);
    const Resultado r = Ejecuta(argumentos);
    QCOMPARE(r.codigo, 1);
    QCOMPARE(r.salida, QByteArray());
    QVERIFY2(r.errores.startsWith(error), r.errores.constData());
    QVERIFY(!QFile::exists(carpeta.Ruta(QStringLiteral("g.png"))));
}

namespace {
// A day around 10 o'clock, and the next day's first seconds.
const QByteArray DiaRango = " 9:59:58 T=1 H=10\r\n"
                            "10:00:00 T=2 H=20\r\n"
                            "10:00:01 T=3\r\n"
                            "10:00:02 P=1000 hPa\r\n"
                            "10:30:00 T=4 H=40\r\n"
                            "11:00:00 H=50\r\n"
                            "11:00:01 T=6 H=60\r\n"
                            "23:59:59 T=7\r\n";
const QByteArray DiaRangoSiguiente = " 0:00:00 T=8\r\n"
                                     " 0:00:01 P=1001 hPa\r\n"
                                     " 0:00:02 T=9\r\n";
} // namespace

void TestGrafica::rangoYCampos_data() {
    QTest::addColumn<QStringList>("opciones");
    QTest::addColumn<QByteArray>("csv");
    QTest::newRow("de 10:00 a 11:00, ambos incluidos")
        << QStringList{"--desde", "10:00", "--hasta", "11:00"}
        << QByteArray("fecha_hora,T,H,P [hPa]\r\n"
                      "2024-03-05T10:00:00.000+00:00,2,20,\r\n"
                      "2024-03-05T10:00:01.000+00:00,3,,\r\n"
                      "2024-03-05T10:00:02.000+00:00,,,1000\r\n"
                      "2024-03-05T10:30:00.000+00:00,4,40,\r\n"
                      "2024-03-05T11:00:00.000+00:00,,50,\r\n");
    QTest::newRow("desde un segundo, dos campos en su orden")
        << QStringList{"--desde", "2024-03-05 10:00:01", "--campos", "P,T"}
        << QByteArray("fecha_hora,P [hPa],T\r\n"
                      "2024-03-05T10:00:01.000+00:00,,3\r\n"
                      "2024-03-05T10:00:02.000+00:00,1000,\r\n"
                      "2024-03-05T10:30:00.000+00:00,,4\r\n"
                      "2024-03-05T11:00:01.000+00:00,,6\r\n"
                      "2024-03-05T23:59:59.000+00:00,,7\r\n"
                      "2024-03-06T00:00:00.000+00:00,,8\r\n"
                      "2024-03-06T00:00:01.000+00:00,1001,\r\n"
                      "2024-03-06T00:00:02.000+00:00,,9\r\n");
    QTest::newRow("hasta, hora de una cifra, un campo")
        << QStringList{"--hasta=9:59:58", "--campos=H"}
        << QByteArray("fecha_hora,H\r\n"
                      "2024-03-05T09:59:58.000+00:00,10\r\n");
    QTest::newRow("hasta, un campo") << QStringList{"--hasta=10:00", "--campos=H"}
                                     << QByteArray("fecha_hora,H\r\n"
                                                   "2024-03-05T09:59:58.000+00:00,10\r\n"
                                                   "2024-03-05T10:00:00.000+00:00,20\r\n");
    QTest::newRow("por la medianoche")
        << QStringList{"--desde", "2024-03-05 23:59:59", "--hasta", "2024-03-06 00:00:01"}
        << QByteArray("fecha_hora,T,P [hPa]\r\n"
                      "2024-03-05T23:59:59.000+00:00,7,\r\n"
                      "2024-03-06T00:00:00.000+00:00,8,\r\n"
                      "2024-03-06T00:00:01.000+00:00,,1001\r\n");
}

// --desde, --hasta and --campos give exactly the rows in range; the chart drawn with them holds
// the same records and fields.
void TestGrafica::rangoYCampos() {
    QFETCH(QStringList, opciones);
    QFETCH(QByteArray, csv);
    CarpetaTrabajo carpeta;
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), DiaRango);
    carpeta.Escribe(QStringLiteral("SAL_20240306.Txt"), DiaRangoSiguiente);
    const QStringList archivos{"SAL_20240306.Txt", "SAL_20240305.Txt"};
    const Resultado r = Ejecuta(QStringList{"--csv"} + archivos + opciones);
    QCOMPARE(r.errores, QByteArray());
    QCOMPARE(r.codigo, 0);
    QCOMPARE(r.salida, csv);
    const Resultado g =
        Ejecuta(QStringList{"--grafica"} + archivos + opciones + QStringList{"--salida", "g.png"});
    QCOMPARE(g.errores, QByteArray());
    QCOMPARE(g.codigo, 0);
    QVERIFY(!QImage(carpeta.Ruta(QStringLiteral("g.png"))).isNull());
}

void TestGrafica::rangoYCamposRechazados_data() {
    QTest::addColumn<QStringList>("opciones");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("hora imposible")
        << QStringList{"--desde", "25:00"}
        << QByteArray("serialkivo: valor no válido para --desde: 25:00 (se espera "
                      "AAAA-MM-DD HH:MM[:SS] o HH:MM[:SS] del día del primer archivo); vea "
                      "serialkivo --help\n");
    QTest::newRow("día que no existe") << QStringList{"--hasta", "2024-02-30 10:00"}
                                       << QByteArray("serialkivo: valor no válido para --hasta: "
                                                     "2024-02-30 10:00 (");
    QTest::newRow("sin los minutos")
        << QStringList{"--desde", "10"}
        << QByteArray("serialkivo: valor no válido para --desde: 10 (");
    QTest::newRow("al revés") << QStringList{"--desde", "11:00", "--hasta", "10:00"}
                              << QByteArray("serialkivo: --desde 11:00 es posterior a --hasta "
                                            "10:00; vea serialkivo --help\n");
    QTest::newRow("campo vacío") << QStringList{"--campos", "T,,H"}
                                 << QByteArray("serialkivo: valor no válido para --campos: T,,H (");
    QTest::newRow("campo desconocido")
        << QStringList{"--campos", "T,Q"}
        << QByteArray("serialkivo: campo desconocido en --campos: Q\n");
}

// A bad time or an unknown field is a usage error that names it: exit 2, nothing written.
void TestGrafica::rangoYCamposRechazados() {
    QFETCH(QStringList, opciones);
    QFETCH(QByteArray, error);
    CarpetaTrabajo carpeta;
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), DiaRango);
    for (const QStringList& modo :
         {QStringList{"--csv"}, QStringList{"--grafica", "--salida", "g.png"}}) {
        const Resultado r = Ejecuta(modo + QStringList{"SAL_20240305.Txt"} + opciones);
        QVERIFY2(r.errores.startsWith(error), r.errores.constData());
        QCOMPARE(r.codigo, 2);
        QCOMPARE(r.salida, QByteArray());
        QVERIFY(!QFile::exists(carpeta.Ruta(QStringLiteral("g.png"))));
    }
}

// The demo's three fields, read as --salida reads them, with the axes laid out before drawing:
// a pane each, each holding its own field on round ticks, and the unit in the legend and the
// pane.
void TestGrafica::panelesDelDemo() {
    CarpetaTrabajo carpeta;
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), Demo());
    Dibujo d({QStringLiteral("SAL_20240305.Txt")});
    QVERIFY(d.preparado);
    TGrafica& g = d.g;
    QCOMPARE(g.Leyenda(), (QStringList{"T", "H", "P (hPa)"}));
    QCOMPARE(g.Paneles().size(), size_t(3));
    for (const QString titulo : {"T", "H", "P (hPa)"}) {
        const PanelGrafica* p = PanelDe(g, titulo);
        QVERIFY2(p, qPrintable(titulo));
        QCOMPARE(p->ejes.size(), size_t(1));
        const EscalaValores& e = p->ejes[0].escala;
        const QString campo = titulo.left(1);
        // The pane holds its field's values, and only positive ones: a positive range.
        double menor = 1e300, mayor = -1e300;
        for (const QList<QPointF>& tramo : g.Tramos(campo))
            for (const QPointF& q : tramo) {
                menor = std::min(menor, q.y());
                mayor = std::max(mayor, q.y());
            }
        QVERIFY2(e.minimo <= menor && mayor <= e.maximo, qPrintable(titulo));
        QVERIFY(e.minimo >= 0);
        if (campo == "T")
            QVERIFY2((mayor - menor) / (e.maximo - e.minimo) >= 0.4,
                     qPrintable(QString::number((mayor - menor) / (e.maximo - e.minimo))));
        QVERIFY2(EsPasoRedondo(e.paso), qPrintable(QString::number(e.paso)));
        QVERIFY(e.marcas.size() >= 2);
        for (qsizetype i = 0; i < e.marcas.size(); ++i) {
            QVERIFY(std::abs(e.marcas[i] / e.paso - std::round(e.marcas[i] / e.paso)) < 1e-6);
            if (i > 0) QVERIFY(std::abs(e.marcas[i] - e.marcas[i - 1] - e.paso) < e.paso * 1e-6);
        }
        QVERIFY(std::abs(e.minimo / e.paso - std::round(e.minimo / e.paso)) < 1e-6);
        QVERIFY(std::abs(e.maximo / e.paso - std::round(e.maximo / e.paso)) < 1e-6);
    }
    // Two hours: ticks on round minutes, each label its time.
    QVERIFY(g.MarcasX().size() >= 4);
    const double paso = g.MarcasX()[1].ms - g.MarcasX()[0].ms;
    QVERIFY2(QList<double>({5 * 60e3, 10 * 60e3, 15 * 60e3, 30 * 60e3}).contains(paso),
             qPrintable(QString::number(paso)));
    for (const MarcaTiempo& m : g.MarcasX()) {
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(qint64(m.ms));
        QCOMPARE(t.time().second(), 0);
        QCOMPARE(qint64(t.time().msecsSinceStartOfDay()) % qint64(paso), 0);
        QCOMPARE(m.texto, t.toString(QStringLiteral("HH:mm")));
    }
    // The same file drawn by the program: a title with the day.
    g.FijaTitulo(TituloDatos({}, d.rutas));
    QCOMPARE(g.Paneles().size(), size_t(3));
    const QString png = carpeta.Ruta(QStringLiteral("g.png"));
    QVERIFY(g.DibujaArchivo(png, QSize(1200, 600)));
    QCOMPARE(TituloDatos({}, d.rutas), QStringLiteral("Datos del 05/03/2024"));
    FiltroDatos rango;
    rango.desde = Ms(20240305, "08:30:00");
    rango.hasta = Ms(20240305, "09:15:30");
    QCOMPARE(TituloDatos(rango, d.rutas),
             QStringLiteral("Datos del 05/03/2024 08:30 al 05/03/2024 09:15:30"));
    QCOMPARE(QImage(png).size(), QSize(1200, 600));
}

// "Superponer": one pane, an axis per unit, each fitting its own fields.
void TestGrafica::superponer() {
    CarpetaTrabajo carpeta;
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), Demo());
    TGrafica g({QStringLiteral("SAL_20240305.Txt")}, false);
    g.resize(1000, 560);
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    QTRY_COMPARE(g.Paneles().size(), size_t(3));
    QTest::mouseClick(g.CkSuperponer(), Qt::LeftButton);
    QTRY_COMPARE(g.Paneles().size(), size_t(1));
    const PanelGrafica& p = g.Paneles().front();
    QCOMPARE(p.ejes.size(), size_t(2));
    QCOMPARE(p.ejes[0].titulo, QStringLiteral("T, H"));
    QVERIFY(!p.ejes[0].derecha);
    QCOMPARE(p.ejes[1].titulo, QStringLiteral("hPa"));
    QVERIFY(p.ejes[1].derecha);
    QVERIFY(p.ejes[0].escala.minimo >= 0 && p.ejes[0].escala.maximo <= 100);
    QVERIFY(p.ejes[1].escala.minimo >= 1000 && p.ejes[1].escala.maximo <= 1020);
    QTest::mouseClick(g.CkSuperponer(), Qt::LeftButton);
    QTRY_COMPARE(g.Paneles().size(), size_t(3));
}

// A file with a 5-minute hole, then a missing day and the day after: the lines break there, and
// only there.
void TestGrafica::huecosEnElDibujo() {
    CarpetaTrabajo carpeta;
    QByteArray dia5, dia7;
    for (int s = 10 * 3600; s <= 11 * 3600; s += 10)
        if (s <= 10 * 3600 + 1800 || s >= 10 * 3600 + 2100)
            dia5 += Sello(s) + " T=" + QByteArray::number(s % 7) + "\r\n";
    for (int s = 10 * 3600; s <= 10 * 3600 + 600; s += 10)
        dia7 += Sello(s) + " T=" + QByteArray::number(s % 7) + "\r\n";
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), dia5);
    carpeta.Escribe(QStringLiteral("SAL_20240307.Txt"), dia7);
    Dibujo d({QStringLiteral("SAL_20240307.Txt"), QStringLiteral("SAL_20240305.Txt")});
    QVERIFY(d.preparado);
    const std::vector<QList<QPointF>> tramos = d.g.Tramos("T");
    QCOMPARE(tramos.size(), size_t(3));
    QCOMPARE(tramos[0].front().x(), double(Ms(20240305, "10:00:00")));
    QCOMPARE(tramos[0].back().x(), double(Ms(20240305, "10:30:00")));
    QCOMPARE(tramos[1].front().x(), double(Ms(20240305, "10:35:00")));
    QCOMPARE(tramos[1].back().x(), double(Ms(20240305, "11:00:00")));
    QCOMPARE(tramos[2].front().x(), double(Ms(20240307, "10:00:00")));
    QCOMPARE(tramos[2].back().x(), double(Ms(20240307, "10:10:00")));
    // Two days' files one after the other join: no gap between them.
    carpeta.Escribe(QStringLiteral("SAL_20240306.Txt"), "23:59:59 T=1\r\n");
    carpeta.Escribe(QStringLiteral("SAL_20240307.Txt"), " 0:00:09 T=1\r\n" + dia7);
    Dibujo juntos({QStringLiteral("SAL_20240306.Txt"), QStringLiteral("SAL_20240307.Txt")}, {},
                  QSize(1200, 600));
    QVERIFY(juntos.preparado);
    QCOMPARE(juntos.g.Tramos("T").size(), size_t(2)); // only the ten-hour hole breaks it
    QCOMPARE(juntos.g.Tramos("T")[0].size(), 2);
}

// The spans when the device was away, from the day's events file: shaded on the drawing.
void TestGrafica::ausencias() {
    CarpetaTrabajo carpeta;
    QByteArray dia;
    for (int s = 9 * 3600; s <= 12 * 3600; s += 10)
        if (s < 10 * 3600 || s >= 10 * 3600 + 1800) dia += Sello(s) + " T=5\r\n";
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), dia);
    const QByteArray abierto =
        " Puerto COM1 Inicializado OK 9600 Paridad:0 DataBits:8 Paro:0 Auto 1100 250 1100 250 "
        "Normal\r\n";
    carpeta.Escribe(QStringLiteral("EVENTOS_20240305.Txt"),
                    " 9:00:00 Programa iniciado\r\n"
                    " 9:00:00" +
                        abierto +
                        "10:00:00 Puerto COM1 Desconectado\r\n"
                        "10:30:00" +
                        abierto + "12:00:00 Programa terminado\r\n");
    Dibujo d({QStringLiteral("SAL_20240305.Txt")});
    QVERIFY(d.preparado);
    const std::vector<AusenciaDatos> ausencias = d.g.Ausencias();
    QCOMPARE(ausencias.size(), size_t(2));
    QCOMPARE(ausencias[0].desde, double(Ms(20240305, "10:00:00")));
    QCOMPARE(ausencias[0].hasta, double(Ms(20240305, "10:30:00")));
    QCOMPARE(ausencias[0].motivo, MotivoAusencia::Desconectado);
    QCOMPARE(ausencias[1].desde, double(Ms(20240305, "12:00:00")));
    QCOMPARE(ausencias[1].motivo, MotivoAusencia::SinPrograma);
    // Drawn: the pane is tinted within the span, and white outside it.
    const QString png = carpeta.Ruta(QStringLiteral("g.png"));
    QVERIFY(d.g.DibujaArchivo(png, QSize(1200, 600)));
    const QImage imagen(png);
    const QRectF area = d.g.Paneles().front().area;
    const int y = int(area.top() + 4);
    const QColor dentro = imagen.pixelColor(int(d.g.XDe(Ms(20240305, "10:17:00"))), y);
    const QColor fuera = imagen.pixelColor(int(d.g.XDe(Ms(20240305, "09:23:00"))), y);
    QVERIFY2(dentro.red() > dentro.green() + 10 && dentro.green() > dentro.blue(),
             qPrintable(dentro.name()));
    QCOMPARE(fuera, QColor(Qt::white));
}

// The chart of two days, checked before it is drawn, then drawn.
void TestGrafica::dibujo() {
    CarpetaTrabajo carpeta;
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), Dia1);
    carpeta.Escribe(QStringLiteral("SAL_20240306.Txt"), Dia2);
    Dibujo d({"SAL_20240306.Txt", "SAL_20240305.Txt"}, {}, QSize(800, 400));
    QVERIFY(d.preparado);
    TGrafica& g = d.g;
    QCOMPARE(g.Error(), QString());
    QCOMPARE(g.windowTitle(),
             QStringLiteral("Gráfica de datos - SAL_20240305.Txt, SAL_20240306.Txt"));
    QCOMPARE(g.Leyenda(), (QStringList{"T", "H", "say\"x 1", "say\"x 2", "P (hPa)"}));
    QCOMPARE(g.Paneles().size(), size_t(5));
    QCOMPARE(g.Valores("T"), 2);
    QCOMPARE(g.LetEstado()->text(),
             QStringLiteral("registros con números: 4, omitidos: 1 (sin número: 1)"));
    QCOMPARE(g.X0(), double(Ms(20240305, "09:05:07")));
    QCOMPARE(g.X1(), double(Ms(20240306, "00:00:02")));
    // T's only interval is its median: a line joins its two values.
    QCOMPARE(g.Tramos("T").size(), size_t(1));
    QCOMPARE(g.Tramos("T").front().size(), 2);

    const QString png = carpeta.Ruta(QStringLiteral("g.png"));
    QVERIFY(g.DibujaArchivo(png, QSize(800, 400)));
    const QImage imagen(png);
    QCOMPARE(imagen.size(), QSize(800, 400));
    // Drawn: axes, labels and points in several colours, not one blank page.
    QSet<QRgb> colores;
    for (int y = 0; y < imagen.height(); y += 2)
        for (int x = 0; x < imagen.width(); x += 2) colores.insert(imagen.pixel(x, y));
    QVERIFY2(colores.size() > 20, QByteArray::number(colores.size()).constData());
    // T's point, in its own colour, in its pane.
    const QRectF area = PanelDe(g, "T")->area;
    bool conT = false;
    for (int y = int(area.top()); y < int(area.bottom()); ++y)
        for (int x = int(area.left()); x < int(area.right()); ++x)
            conT = conT || imagen.pixelColor(x, y) == g.Color("T");
    QVERIFY(conT);
}

void TestGrafica::dibujoDelPrograma_data() {
    QTest::addColumn<QStringList>("opciones");
    QTest::addColumn<QString>("archivo");
    QTest::addColumn<QSize>("tamano");
    QTest::newRow("png de tamaño dado")
        << QStringList{"--tamano", "640x320"} << "g.png" << QSize(640, 320);
    QTest::newRow("png de tamaño por omisión") << QStringList{} << "g.png" << QSize(1200, 600);
    QTest::newRow("svg") << QStringList{"--tamano=500x300"} << "g.svg" << QSize(500, 300);
}

// The real program draws without a display and exits 0.
void TestGrafica::dibujoDelPrograma() {
    QFETCH(QStringList, opciones);
    QFETCH(QString, archivo);
    QFETCH(QSize, tamano);
    CarpetaTrabajo carpeta;
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), Dia1 + "23:59:59 T=23\r\n");
    QStringList argumentos{"--grafica", "SAL_20240305.Txt", "--salida", archivo};
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    entorno.remove(QStringLiteral("QT_QPA_PLATFORM"));
    entorno.remove(QStringLiteral("DISPLAY"));
    entorno.remove(QStringLiteral("WAYLAND_DISPLAY"));
    const Resultado r =
        EjecutaPrograma(QStringLiteral(KIVO_SERIALKIVO), argumentos + opciones, entorno);
    QCOMPARE(r.errores, QByteArray());
    QCOMPARE(r.codigo, 0);
    if (archivo.endsWith(QStringLiteral(".png"))) {
        QCOMPARE(QImage(carpeta.Ruta(archivo)).size(), tamano);
    } else {
        const QByteArray svg = carpeta.Lee(archivo);
        QVERIFY(svg.contains("<svg"));
        QVERIFY(svg.contains(QStringLiteral("viewBox=\"0 0 %1 %2\"")
                                 .arg(tamano.width())
                                 .arg(tamano.height())
                                 .toLatin1()));
        QVERIFY(svg.contains("<polyline"));
        QVERIFY(svg.contains("Datos del 05/03/2024"));
    }
}

void TestGrafica::escalaDelDibujo_data() {
    // Numbers of 309 digits and more are read as they are: the axis must hold them, or the
    // drawing is refused.
    const QByteArray e308 = "1" + QByteArray(308, '0');
    const QByteArray maximo = QByteArray::number(std::numeric_limits<double>::max(), 'f', 0);
    QTest::addColumn<QByteArray>("valores");
    QTest::addColumn<int>("codigo");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("±1e308") << QByteArray("T=-" + e308 + " T=" + e308) << 1
                            << QByteArray("serialkivo: no se puede dibujar: los valores van de "
                                          "-1e+308 a 1e+308, una escala demasiado grande\n");
    QTest::newRow("0 y 1e308") << QByteArray("T=0 T=" + e308) << 0 << QByteArray();
    QTest::newRow("1e308 solo") << QByteArray("T=" + e308) << 0 << QByteArray();
    QTest::newRow("el mayor double") << QByteArray("T=" + maximo) << 0 << QByteArray();
    QTest::newRow("-1e307 y 1e307")
        << QByteArray("T=-1" + QByteArray(307, '0') + " T=1" + QByteArray(307, '0')) << 0
        << QByteArray();
}

// Values the axis can hold are drawn, in the line's colour; values it cannot hold end the
// program with 1 and the reason, and no drawing.
void TestGrafica::escalaDelDibujo() {
    QFETCH(QByteArray, valores);
    QFETCH(int, codigo);
    QFETCH(QByteArray, error);
    CarpetaTrabajo carpeta;
    // Each value a record of its own, a second apart.
    QByteArray dia;
    int segundo = 0;
    for (const QByteArray& v : valores.split(' '))
        dia += "10:00:0" + QByteArray::number(segundo++) + " " + v + "\r\n";
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), dia);
    const Resultado r = Ejecuta({"--grafica", "SAL_20240305.Txt", "--salida", "g.png"});
    QCOMPARE(r.errores, error);
    QCOMPARE(r.codigo, codigo);
    if (codigo != 0) {
        QVERIFY(!QFile::exists(carpeta.Ruta(QStringLiteral("g.png"))));
        return;
    }
    // The field's colour, as the window gives it, on the page above the legend.
    Dibujo d({QStringLiteral("SAL_20240305.Txt")});
    QVERIFY(d.preparado);
    const QColor color = d.g.Color("T");
    const QImage imagen(carpeta.Ruta(QStringLiteral("g.png")));
    QVERIFY(!imagen.isNull());
    bool conLinea = false;
    for (int y = 0; y < imagen.height() * 85 / 100 && !conLinea; ++y)
        for (int x = 0; x < imagen.width() && !conLinea; ++x)
            conLinea = imagen.pixelColor(x, y) == color;
    QVERIFY(conLinea);
}

// Of a device that sends a hundred numbers a line, the chart shows the first 64 fields, and
// says how many it leaves out.
void TestGrafica::camposMostrados() {
    CarpetaTrabajo carpeta;
    QByteArray cien = "10:00:00 ";
    for (int i = 0; i < 100; ++i) cien += QByteArray::number(i) + ' ';
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), cien + "\r\n10:00:01 T=5\r\n");
    Dibujo d({QStringLiteral("SAL_20240305.Txt")});
    QVERIFY(d.preparado);
    const QStringList leyenda = d.g.Leyenda();
    QCOMPARE(leyenda.size(), TGrafica::CamposMaximos);
    QCOMPARE(leyenda.front(), QStringLiteral("1"));
    QCOMPARE(leyenda.back(), QStringLiteral("64"));
    QCOMPARE(d.g.Paneles().size(), size_t(TGrafica::CamposMaximos));
    QCOMPARE(d.g.Valores("T"), 0);
    QCOMPARE(d.g.LetEstado()->text(),
             QStringLiteral("registros con números: 2, omitidos: 0, campos no mostrados: 37"));
}

// The day's file followed: what the recorder appends is in the lines within a second, and at
// midnight the next day's file is taken up.
void TestGrafica::sigue() {
    CarpetaTrabajo carpeta;
    RelojFijo reloj(20240305, 235958);
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), "23:59:50 T=1 H=2\r\n");
    TGrafica g(ArchivosDelDia({}));
    g.show();
    // The window opens at once; its worker reads the file.
    QTRY_COMPARE_WITH_TIMEOUT(g.Valores("T"), 1, 5000);
    QFile f(carpeta.Ruta(QStringLiteral("SAL_20240305.Txt")));
    QVERIFY(f.open(QIODevice::Append));
    f.write("23:59:51 T=3 H=4\r\n23:59:52 T=5 ");
    f.flush();
    QTRY_COMPARE_WITH_TIMEOUT(g.Valores("T"), 2, 1000);
    QTRY_COMPARE_WITH_TIMEOUT(g.Tramos("T").front().size(), 2, 1000);
    f.write("H=6 Q=9\r\n");
    f.close();
    QTRY_COMPARE_WITH_TIMEOUT(g.Valores("T"), 3, 1000);
    QTRY_COMPARE_WITH_TIMEOUT(g.Leyenda().size(), 3, 1000);
    // Still showing everything: the view widens with the new values.
    QCOMPARE(g.X1(), double(Ms(20240305, "23:59:52")));

    reloj.Fija(20240306, 1);
    carpeta.Escribe(QStringLiteral("SAL_20240306.Txt"), " 0:00:01 T=7\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(g.Valores("T"), 4, 1000);
    QCOMPARE(g.windowTitle(),
             QStringLiteral("Gráfica de datos - SAL_20240305.Txt, SAL_20240306.Txt"));
    QCOMPARE(g.X1(), double(Ms(20240306, "00:00:01")));

    // Zoomed by the operator, the view stays where it is; "Restablecer" shows everything again.
    g.MuestraRango(Ms(20240305, "23:59:50"), Ms(20240305, "23:59:55"));
    QFile f2(carpeta.Ruta(QStringLiteral("SAL_20240306.Txt")));
    QVERIFY(f2.open(QIODevice::Append));
    f2.write(" 0:00:09 T=8\r\n");
    f2.close();
    QTRY_COMPARE_WITH_TIMEOUT(g.Valores("T"), 5, 1000);
    QCOMPARE(g.X1(), double(Ms(20240305, "23:59:55")));
    QTest::mouseClick(g.BotRestablecer(), Qt::LeftButton);
    QTRY_COMPARE(g.X1(), double(Ms(20240306, "00:00:09")));
}

// A followed day's file that has no record yet when the window opens (the recorder's first line
// is still to come), and a field that first shows in a later record: both get their lines, not
// only their places in the legend.
void TestGrafica::camposQueLleganDespues() {
    CarpetaTrabajo carpeta;
    RelojFijo reloj(20240305, 120000);
    TGrafica g(ArchivosDelDia({}));
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    QTRY_VERIFY_WITH_TIMEOUT(g.LetEstado()->text().startsWith("registros con números: 0"), 5000);
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), "11:00:00 T=1\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(g.Tramos("T").size(), size_t(1), 5000);
    QFile f(carpeta.Ruta(QStringLiteral("SAL_20240305.Txt")));
    QVERIFY(f.open(QIODevice::Append));
    f.write("11:00:01 T=2 Q=3\r\n11:00:02 T=4 Q=5\r\n");
    f.close();
    QTRY_COMPARE_WITH_TIMEOUT(g.Valores("Q"), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(g.Tramos("Q").size(), size_t(1), 5000);
    QCOMPARE(g.Tramos("Q").front(), (QList<QPointF>{{double(Ms(20240305, "11:00:01")), 3},
                                                    {double(Ms(20240305, "11:00:02")), 5}}));
}

// The chart's buttons take Return, Enter and Space as the window's do: one press, one click,
// however long the key is held. The program installs that rule before it shows the chart.
void TestGrafica::botonesUnaPulsacion_data() {
    QTest::addColumn<bool>("pausa"); // the button: "Pausar", or "Restablecer"
    QTest::addColumn<int>("tecla");
    for (const bool pausa : {true, false}) {
        const char* b = pausa ? "Pausar" : "Restablecer";
        QTest::addRow("%s Return", b) << pausa << int(Qt::Key_Return);
        QTest::addRow("%s Enter", b) << pausa << int(Qt::Key_Enter);
        QTest::addRow("%s Space", b) << pausa << int(Qt::Key_Space);
    }
}

void TestGrafica::botonesUnaPulsacion() {
    QFETCH(bool, pausa);
    QFETCH(int, tecla);
    CarpetaTrabajo carpeta;
    RelojFijo reloj(20240305, 120000);
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), Sello(11 * 3600) + " T=1\r\n");
    InstalaUnaPulsacion();
    TGrafica g(ArchivosDelDia({}));
    g.show();
    QVERIFY(QTest::qWaitForWindowActive(&g));
    QPushButton* b = pausa ? g.BotPausa() : g.BotRestablecer();
    QSignalSpy pulsado(b, &QPushButton::clicked);
    b->setFocus();
    SostieneTecla(Qt::Key(tecla), 10, tecla == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(pulsado.size(), 1);
    if (pausa) QCOMPARE(b->text(), QStringLiteral("Seguir"));
}

// "Pausar" holds a followed view while new records are still read; "Seguir" goes back to the
// live end, as wide as the view was.
void TestGrafica::pausaYSigue() {
    CarpetaTrabajo carpeta;
    RelojFijo reloj(20240305, 120000);
    QByteArray dia;
    for (int s = 0; s < 100; ++s)
        dia += Sello(11 * 3600 + s) + " T=" + QByteArray::number(s) + "\r\n";
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), dia);
    TGrafica g(ArchivosDelDia({}));
    g.show();
    QTRY_COMPARE_WITH_TIMEOUT(g.Valores("T"), 100, 5000);
    QCOMPARE(g.BotPausa()->text(), QStringLiteral("Pausar"));
    QTest::mouseClick(g.BotPausa(), Qt::LeftButton);
    QCOMPARE(g.BotPausa()->text(), QStringLiteral("Seguir"));
    const double x0 = g.X0(), x1 = g.X1();
    QFile f(carpeta.Ruta(QStringLiteral("SAL_20240305.Txt")));
    QVERIFY(f.open(QIODevice::Append));
    f.write(Sello(11 * 3600 + 200) + " T=200\r\n");
    f.close();
    QTRY_COMPARE_WITH_TIMEOUT(g.Valores("T"), 101, 1000);
    QCOMPARE(g.X0(), x0);
    QCOMPARE(g.X1(), x1);
    // Zoomed into the last 20 s, then followed: the view keeps its width at the end.
    g.MuestraRango(Ms(20240305, "11:00:30"), Ms(20240305, "11:00:50"));
    QTest::mouseClick(g.BotPausa(), Qt::LeftButton);
    QCOMPARE(g.BotPausa()->text(), QStringLiteral("Pausar"));
    QTRY_COMPARE(g.X1(), double(Ms(20240305, "11:03:20")));
    QCOMPARE(g.X1() - g.X0(), 20e3);
    {
        QFile mas(carpeta.Ruta(QStringLiteral("SAL_20240305.Txt")));
        QVERIFY(mas.open(QIODevice::Append));
        mas.write(Sello(11 * 3600 + 230) + " T=230\r\n");
    }
    QTRY_COMPARE_WITH_TIMEOUT(g.X1(), double(Ms(20240305, "11:03:50")), 1000);
}

// The readout under the cursor, with real moves of the mouse: the time of the nearest record
// and each field's value there; nothing within a gap.
void TestGrafica::lectura() {
    CarpetaTrabajo carpeta;
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), "10:00:00 T=1 H=5\r\n"
                                                        "10:00:10 T=2\r\n"
                                                        "10:00:20 T=3 H=7\r\n"
                                                        "10:05:00 T=4 H=8\r\n");
    TGrafica g({QStringLiteral("SAL_20240305.Txt")}, false);
    g.resize(900, 500);
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    QTRY_COMPARE(g.Paneles().size(), size_t(2));
    QWidget* vista = g.Vista();
    const auto mueve = [&](const char* hora) {
        const QRectF area = g.Paneles().front().area;
        const QPoint punto(int(std::ceil(g.XDe(Ms(20240305, hora)))), int(area.center().y()));
        QTest::mouseMove(vista, punto);
    };
    mueve("10:00:00");
    QTRY_COMPARE(g.Lectura(), (QStringList{"10:00:00", "T: 1", "H: 5"}));
    mueve("10:00:09");
    QTRY_COMPARE(g.Lectura(), (QStringList{"10:00:10", "T: 2", "H: 5"}));
    mueve("10:02:00");
    QTRY_COMPARE(g.Lectura(), (QStringList{"10:02:00", "T: —", "H: —"}));
    // Off the panes, no readout.
    QTest::mouseMove(vista, QPoint(2, 2));
    QTRY_VERIFY(g.Lectura().isEmpty());
}

// A pane's menu fixes its scale, and gives the automatic one back.
void TestGrafica::escalaFija() {
    CarpetaTrabajo carpeta;
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), Demo());
    TGrafica g({QStringLiteral("SAL_20240305.Txt")}, false);
    g.resize(1000, 560);
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    QTRY_VERIFY(PanelDe(g, "P (hPa)"));
    const auto menu = [&](const QString& entrada) {
        const QPoint punto = PanelDe(g, "P (hPa)")->area.center().toPoint();
        QTest::mouseClick(g.windowHandle(), Qt::RightButton, {}, g.Vista()->mapTo(&g, punto));
        QMenu* m = nullptr;
        QTRY_VERIFY((m = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
        QAction* elegida = nullptr;
        for (QAction* a : m->actions())
            if (a->text() == entrada) elegida = a;
        QVERIFY(elegida && elegida->isEnabled());
        QTest::mouseClick(m, Qt::LeftButton, {}, m->actionGeometry(elegida).center());
    };
    menu(QStringLiteral("Escala fija…"));
    QDialog* dialogo = nullptr;
    QTRY_VERIFY((dialogo = qobject_cast<QDialog*>(QApplication::activeModalWidget())));
    auto* minimo = dialogo->findChild<QLineEdit*>(QStringLiteral("minimo"));
    auto* maximo = dialogo->findChild<QLineEdit*>(QStringLiteral("maximo"));
    minimo->selectAll();
    QTest::keyClicks(minimo, "1000");
    maximo->selectAll();
    QTest::keyClicks(maximo, "1030,5");
    QTest::keyClick(maximo, Qt::Key_Return);
    QTRY_VERIFY(PanelDe(g, "P (hPa)")->ejes[0].fija);
    QCOMPARE(PanelDe(g, "P (hPa)")->ejes[0].escala.minimo, 1000.0);
    QCOMPARE(PanelDe(g, "P (hPa)")->ejes[0].escala.maximo, 1030.5);
    menu(QStringLiteral("Escala automática"));
    QTRY_VERIFY(!PanelDe(g, "P (hPa)")->ejes[0].fija);
    QVERIFY(PanelDe(g, "P (hPa)")->ejes[0].escala.minimo > 1010);
}

// The operator's zoom (a dragged span, the wheel), pan (the middle button) and reset (Home),
// and a legend entry that hides its field.
void TestGrafica::zoomYDesplazamiento() {
    CarpetaTrabajo carpeta;
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), Dia1);
    TGrafica g({QStringLiteral("SAL_20240305.Txt")}, false);
    g.resize(1000, 560);
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    QTRY_COMPARE(g.Paneles().size(), size_t(2));
    QWidget* vista = g.Vista();
    const QRectF area = g.Paneles().front().area;
    const auto ancho = [&g] { return g.X1() - g.X0(); };
    const double todo = ancho();

    // A span dragged over the left half of the panes: the time axis shows about that half.
    const QPoint desde = area.topLeft().toPoint() + QPoint(1, 5);
    const QPoint hasta(int(area.center().x()), int(area.center().y()));
    QTest::mousePress(vista, Qt::LeftButton, {}, desde);
    QTest::mouseMove(vista, (desde + hasta) / 2);
    QTest::mouseMove(vista, hasta);
    QTest::mouseRelease(vista, Qt::LeftButton, {}, hasta);
    QVERIFY2(std::abs(ancho() - todo / 2) < todo / 50, qPrintable(QString::number(ancho())));
    QVERIFY(std::abs(g.X0() - Ms(20240305, "09:05:07")) < todo / 50);
    QCOMPARE(g.BotPausa()->text(), QStringLiteral("Seguir"));

    // The wheel, a notch towards the screen: a fifth less, around the pointer.
    const double antes = ancho();
    const QPointF centro = area.center();
    const double enCentro = g.MsDe(centro.x());
    QWheelEvent rueda(centro, vista->mapToGlobal(centro), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(vista, &rueda);
    QVERIFY2(std::abs(ancho() - antes * 0.8) < antes / 1000, qPrintable(QString::number(ancho())));
    QVERIFY(std::abs(g.MsDe(centro.x()) - enCentro) < antes / 1000);

    // Dragged with the middle button to the left: later times come into view.
    const double inicio = g.X0();
    const QPoint medio = centro.toPoint();
    QTest::mousePress(vista, Qt::MiddleButton, {}, medio);
    QTest::mouseMove(vista, medio - QPoint(100, 0));
    QTest::mouseRelease(vista, Qt::MiddleButton, {}, medio - QPoint(100, 0));
    QVERIFY(g.X0() > inicio);

    // The wheel turned a thousand notches away: the view widens as far as the calendar's
    // years go, and its time axis still has its ticks.
    QWheelEvent lejos(centro, vista->mapToGlobal(centro), QPoint(), QPoint(0, -120000),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(vista, &lejos);
    QVERIFY2(g.X0() >= TGrafica::MsMinimo && g.X1() <= TGrafica::MsMaximo,
             qPrintable(QStringLiteral("%1 %2").arg(g.X0()).arg(g.X1())));
    QTRY_VERIFY(!g.MarcasX().isEmpty());
    QCOMPARE(g.Error(), QString());

    // Home: everything again.
    QTest::keyClick(vista, Qt::Key_Home);
    QTRY_COMPARE(g.X0(), double(Ms(20240305, "09:05:07")));
    QCOMPARE(g.X1(), double(Ms(20240305, "23:59:59")));
    QCOMPARE(g.BotPausa()->text(), QStringLiteral("Pausar"));

    // The legend entry of H hides its pane; again, it is back.
    QTest::mouseClick(vista, Qt::LeftButton, {}, g.RectLeyenda("H").center().toPoint());
    QTRY_COMPARE(g.Paneles().size(), size_t(1));
    QVERIFY(PanelDe(g, "T"));
    QVERIFY(!g.RectLeyenda("H").isEmpty());
    QTest::mouseClick(vista, Qt::LeftButton, {}, g.RectLeyenda("H").center().toPoint());
    QTRY_COMPARE(g.Paneles().size(), size_t(2));
}

// The log's right-click menu opens the chart of the day's file.
void TestGrafica::menuDelLog() {
    Programa p;
    RelojFijo reloj(20240305, 90507);
    p.carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), " 9:05:00 T=21.5\r\n");
    // Clicked on the window, as the window system delivers it: that is what makes the press a
    // context-menu request.
    QTest::mouseClick(p->windowHandle(), Qt::RightButton, {},
                      p->Memo1->viewport()->mapTo(p.form.get(), QPoint(20, 20)));
    QMenu* menu = nullptr;
    QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
    QAction* entrada = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("Gráfica de datos")) entrada = a;
    QVERIFY(entrada);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entrada).center());
    TGrafica* g = nullptr;
    QTRY_VERIFY((g = p->findChild<TGrafica*>()));
    QTRY_VERIFY(g->isVisible());
    QCOMPARE(g->windowTitle(), QStringLiteral("Gráfica de datos - SAL_20240305.Txt"));
    QTRY_COMPARE_WITH_TIMEOUT(g->Valores("T"), 1, 5000);
    g->close(); // closed, it goes away
    QTRY_VERIFY(!p->findChild<TGrafica*>());
}

QTEST_MAIN(TestGrafica)
#include "test_grafica.moc"
