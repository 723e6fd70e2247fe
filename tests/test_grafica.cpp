// The day's files read back as numbers, their CSV, and the chart window: drawn to a file,
// following a growing file, and opened from the log's menu.
#include "datos/Diezmado.h"
#include "datos/LectorDatos.h"
#include "grafica/VentanaGrafica.h"
#include "tests/BancoVentana.h"

#include <QApplication>
#include <QImage>
#include <QLegendMarker>
#include <QMenu>
#include <QSet>
#include <QTest>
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

using Resultado = Ejecucion;
Resultado Ejecuta(const QStringList& argumentos) {
    return EjecutaPrograma(QStringLiteral(KIVO_SERIALKIVO), argumentos);
}
} // namespace

class TestGrafica : public QObject {
    Q_OBJECT
  private slots:
    void registro_data();
    void registro();
    void archivoCreciente();
    void lineaMasLargaQueUnTrozo();
    void diezmado();
    void csv();
    void csvColumnas();
    void csvErrores_data();
    void csvErrores();
    void dibujo();
    void dibujoDelPrograma_data();
    void dibujoDelPrograma();
    void escalaDelDibujo_data();
    void escalaDelDibujo();
    void camposMostrados();
    void sigue();
    void zoomYDesplazamiento();
    void menuDelLog();
};

void TestGrafica::registro_data() {
    QTest::addColumn<QByteArray>("linea");
    QTest::addColumn<QString>("campos"); // "name=value;..." or empty when the line is skipped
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
    QTest::newRow("número y luego palabra") << QByteArray("10:00:00 5 A 6") << "1=5;2=6" << 36000;
    QTest::newRow("unidades") << QByteArray("10:00:00 P=1013.2 hPa H=40%") << "P=1013.2;H=40"
                              << 36000;
    QTest::newRow("marcas separan")
        << QByteArray("10:00:00 (10)12(9)34(13)") << "1=12;2=34" << 36000;
    QTest::newRow("pares antes que posiciones")
        << QByteArray("10:00:00 12:30:05 7 T=4") << "T=4" << 36000;
    QTest::newRow("nombre repetido") << QByteArray("10:00:00 T=1 T=2") << "T=1" << 36000;
    QTest::newRow("signo suelto") << QByteArray("10:00:00 - 5") << "1=5" << 36000;
    QTest::newRow("hora con cero") << QByteArray("09:05:07 X=1") << "X=1" << 32707;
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
                        for (const ValorCampo& c : v)
                            leidos << lector.NombreCampo(c.campo) + '=' +
                                          QString::number(c.valor, 'g', 15);
                    });
    QCOMPARE(leidos.join(';'), campos);
    QCOMPARE(segundosLeidos, segundos);
    QCOMPARE(lector.Omitidos(), campos.isEmpty() ? 1 : 0);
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

// A long series thinned to the columns: every column's extremes stay, in time order.
void TestGrafica::diezmado() {
    std::vector<double> x, y;
    for (int i = 0; i < 100000; ++i) {
        x.push_back(i);
        y.push_back(std::sin(i / 500.0));
    }
    y[31234] = 50;  // a spike
    y[77777] = -50; // and a dip
    QList<QPointF> puntos;
    Diezma(x, y, 1000, 99000, 200, puntos);
    QVERIFY(puntos.size() <= 4 * 200 + 2);
    QCOMPARE(puntos.front(), QPointF(999, y[999]));    // the line reaches the left edge
    QCOMPARE(puntos.back(), QPointF(99001, y[99001])); // and the right one
    QVERIFY(puntos.contains(QPointF(31234, 50)));
    QVERIFY(puntos.contains(QPointF(77777, -50)));
    for (qsizetype i = 1; i < puntos.size(); ++i) QVERIFY(puntos[i - 1].x() < puntos[i].x());
}

void TestGrafica::csv() {
    CarpetaTrabajo carpeta;
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), Dia1);
    carpeta.Escribe(QStringLiteral("SAL_20240306.Txt"), Dia2);
    // Given in any order, the days come out in theirs.
    const Resultado r = Ejecuta({"--csv", "SAL_20240306.Txt", "SAL_20240305.Txt"});
    QCOMPARE(r.errores, QByteArray());
    QCOMPARE(r.codigo, 0);
    QCOMPARE(r.salida, QByteArray("fecha_hora,T,H,\"say\"\"x 1\",\"say\"\"x 2\",P\r\n"
                                  "2024-03-05T09:05:07,21.5,40.2,,,\r\n"
                                  "2024-03-05T23:59:59,22,,,,\r\n"
                                  "2024-03-06T00:00:01,,,1,-2.5,\r\n"
                                  "2024-03-06T00:00:02,,,,,1013.25\r\n"));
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
    QCOMPARE(filas[2], "2024-03-05T10:00:01,,2" + QByteArray(997, ',') + "\r");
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

// The chart of two days, checked before it is drawn, then drawn.
void TestGrafica::dibujo() {
    CarpetaTrabajo carpeta;
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), Dia1);
    carpeta.Escribe(QStringLiteral("SAL_20240306.Txt"), Dia2);
    TGrafica g(ArchivosDelDia({"SAL_20240306.Txt", "SAL_20240305.Txt"}), false);
    QCOMPARE(g.Error(), QString());
    QCOMPARE(g.windowTitle(),
             QStringLiteral("Gráfica de datos - SAL_20240305.Txt, SAL_20240306.Txt"));
    QCOMPARE(g.Grafica()->series().size(), 5);
    QCOMPARE(g.Valores("T"), 2);
    QCOMPARE(g.LetEstado()->text(), QStringLiteral("registros con números: 4, omitidos: 1"));
    QCOMPARE(g.EjeX()->min().toMSecsSinceEpoch(), Ms(20240305, "09:05:07"));
    QCOMPARE(g.EjeX()->max().toMSecsSinceEpoch(), Ms(20240306, "00:00:02"));
    const double alto = 1013.25 - -2.5;
    QCOMPARE(g.EjeY()->min(), -2.5 - alto * 0.05);
    QCOMPARE(g.EjeY()->max(), 1013.25 + alto * 0.05);

    const QString png = carpeta.Ruta(QStringLiteral("g.png"));
    QVERIFY(g.DibujaArchivo(png, QSize(800, 400)));
    const QImage imagen(png);
    QCOMPARE(imagen.size(), QSize(800, 400));
    // Drawn: axes, labels and lines in several colours, not one blank page.
    QSet<QRgb> colores;
    for (int y = 0; y < imagen.height(); y += 2)
        for (int x = 0; x < imagen.width(); x += 2) colores.insert(imagen.pixel(x, y));
    QVERIFY2(colores.size() > 20, QByteArray::number(colores.size()).constData());
    // The line of T, in its own colour, is on the page.
    const QColor colorT = g.Serie("T")->color();
    bool conT = false;
    for (QRgb c : colores) conT = conT || QColor(c) == colorT;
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
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), Dia1);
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
    QTest::newRow("0 y 1e308") << QByteArray("T=0 T=" + e308) << 1
                               << QByteArray("serialkivo: no se puede dibujar: los valores van "
                                             "de 0 a 1e+308, una escala demasiado grande\n");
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
    // The first line's colour of the chart's theme, on the page above the legend (whose entry
    // has that colour too).
    const QImage imagen(carpeta.Ruta(QStringLiteral("g.png")));
    QVERIFY(!imagen.isNull());
    QChart tema;
    auto* serie = new QLineSeries;
    tema.addSeries(serie);
    bool conLinea = false;
    for (int y = 0; y < imagen.height() * 85 / 100 && !conLinea; ++y)
        for (int x = 0; x < imagen.width() && !conLinea; ++x)
            conLinea = QColor(imagen.pixel(x, y)) == serie->color();
    QVERIFY(conLinea);
}

// Of a device that sends a hundred numbers a line, the chart shows the first 64 fields, and
// says how many it leaves out.
void TestGrafica::camposMostrados() {
    CarpetaTrabajo carpeta;
    QByteArray cien = "10:00:00 ";
    for (int i = 0; i < 100; ++i) cien += QByteArray::number(i) + ' ';
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), cien + "\r\n10:00:01 T=5\r\n");
    TGrafica g({QStringLiteral("SAL_20240305.Txt")}, false);
    QCOMPARE(g.Error(), QString());
    QCOMPARE(g.Grafica()->series().size(), TGrafica::CamposMaximos);
    QCOMPARE(g.Grafica()->series().front()->name(), QStringLiteral("1"));
    QCOMPARE(g.Grafica()->series().back()->name(), QStringLiteral("64"));
    QVERIFY(!g.Serie("T"));
    QCOMPARE(g.LetEstado()->text(),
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
    QTRY_COMPARE_WITH_TIMEOUT(g.Serie("T")->count(), 2, 1000);
    f.write("H=6 Q=9\r\n");
    f.close();
    QTRY_COMPARE_WITH_TIMEOUT(g.Valores("T"), 3, 1000);
    QTRY_VERIFY_WITH_TIMEOUT(g.Serie("Q"), 1000);
    // Still showing everything: the view widens with the new values.
    QCOMPARE(g.EjeX()->max().toMSecsSinceEpoch(), Ms(20240305, "23:59:52"));

    reloj.Fija(20240306, 1);
    carpeta.Escribe(QStringLiteral("SAL_20240306.Txt"), " 0:00:01 T=7\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(g.Valores("T"), 4, 1000);
    QCOMPARE(g.windowTitle(),
             QStringLiteral("Gráfica de datos - SAL_20240305.Txt, SAL_20240306.Txt"));
    QCOMPARE(g.EjeX()->max().toMSecsSinceEpoch(), Ms(20240306, "00:00:01"));

    // Zoomed by the operator, the view stays where it is; "Restablecer" shows everything again.
    g.Vista()->chart()->zoom(2.0);
    const QDateTime fin = g.EjeX()->max();
    QFile f2(carpeta.Ruta(QStringLiteral("SAL_20240306.Txt")));
    QVERIFY(f2.open(QIODevice::Append));
    f2.write(" 0:00:09 T=8\r\n");
    f2.close();
    QTRY_COMPARE_WITH_TIMEOUT(g.Valores("T"), 5, 1000);
    QCOMPARE(g.EjeX()->max(), fin);
    QTest::mouseClick(g.BotRestablecer(), Qt::LeftButton);
    QCOMPARE(g.EjeX()->max().toMSecsSinceEpoch(), Ms(20240306, "00:00:09"));
}

// The operator's zoom (a dragged rectangle, the wheel), pan (the middle button) and reset (Home),
// and a legend entry that hides its line.
void TestGrafica::zoomYDesplazamiento() {
    CarpetaTrabajo carpeta;
    carpeta.Escribe(QStringLiteral("SAL_20240305.Txt"), Dia1);
    TGrafica g({QStringLiteral("SAL_20240305.Txt")}, false);
    g.resize(1000, 560);
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    QWidget* vista = g.Vista()->viewport();
    const QRectF area = g.Grafica()->plotArea();
    const auto ancho = [&g] { return g.EjeX()->min().msecsTo(g.EjeX()->max()); };
    const qint64 todo = ancho();

    // A rectangle over the left half of the plot: the time axis shows about that half.
    const QPoint desde = g.Vista()->mapFromScene(area.topLeft() + QPointF(1, 1));
    const QPoint hasta = g.Vista()->mapFromScene(area.center() + QPointF(0, area.height() / 2 - 1));
    QTest::mousePress(vista, Qt::LeftButton, {}, desde);
    QTest::mouseMove(vista, (desde + hasta) / 2);
    QTest::mouseMove(vista, hasta);
    QTest::mouseRelease(vista, Qt::LeftButton, {}, hasta);
    QVERIFY2(std::abs(ancho() - todo / 2) < todo / 50, qPrintable(QString::number(ancho())));
    QVERIFY(std::abs(g.EjeX()->min().toMSecsSinceEpoch() - Ms(20240305, "09:05:07")) < todo / 50);

    // The wheel, a notch towards the screen: a fifth less, around the pointer.
    const qint64 antes = ancho();
    const QPointF centro = g.Vista()->mapFromScene(area.center());
    QWheelEvent rueda(centro, g.Vista()->mapToGlobal(centro), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(vista, &rueda);
    QVERIFY2(std::abs(ancho() - antes * 8 / 10) < antes / 50, qPrintable(QString::number(ancho())));

    // Dragged with the middle button to the left: later times come into view.
    const QDateTime inicio = g.EjeX()->min();
    const QPoint medio = centro.toPoint();
    QTest::mousePress(vista, Qt::MiddleButton, {}, medio);
    QTest::mouseMove(vista, medio - QPoint(100, 0));
    QTest::mouseRelease(vista, Qt::MiddleButton, {}, medio - QPoint(100, 0));
    QVERIFY(g.EjeX()->min() > inicio);

    // Home: everything again.
    QTest::keyClick(g.Vista(), Qt::Key_Home);
    QCOMPARE(g.EjeX()->min().toMSecsSinceEpoch(), Ms(20240305, "09:05:07"));
    QCOMPARE(g.EjeX()->max().toMSecsSinceEpoch(), Ms(20240305, "23:59:59"));

    // The legend entry of H hides its line, and the axis then fits T alone; again, it is back.
    QLegendMarker* marca = g.Grafica()->legend()->markers(g.Serie("H")).front();
    emit marca->clicked();
    QVERIFY(!g.Serie("H")->isVisible());
    QVERIFY(marca->isVisible());
    QVERIFY(g.EjeY()->max() < 30);
    emit marca->clicked();
    QVERIFY(g.Serie("H")->isVisible());
    QVERIFY(g.EjeY()->max() > 40);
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
