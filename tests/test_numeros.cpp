// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers of the day's files as the device wrote them: exponents, a decimal comma for a device
// that writes one (datos.conf), values that cannot be read skipped and counted by reason, and
// what --csv and the broker's payload write read back to the very same double.
#include "datos/LectorDatos.h"
#include "dias/RegistroDia.h"
#include "grafica/VentanaGrafica.h"
#include "mqtt/CargaRegistro.h"
#include "tests/Banco.h"

#include <QDir>
#include <QLabel>
#include <QScopeGuard>
#include <QTest>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

namespace {
const QString Nombre = QStringLiteral("SAL_20240305.Txt");

// The program in the working folder, its settings files looked up in `config` only.
Ejecucion Ejecuta(const QStringList& argumentos, const QString& config) {
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    return EjecutaPrograma(QStringLiteral(KIVO_SERIALKIVO), argumentos, entorno);
}

// A working folder with its own settings folder; with `coma`, datos.conf says decimal=coma.
struct Carpeta {
    explicit Carpeta(bool coma) {
        QDir().mkpath(Config() + QStringLiteral("/serialkivo"));
        if (coma)
            carpeta.Escribe(QStringLiteral("config/serialkivo/datos.conf"),
                            "# el equipo escribe 21,5\ndecimal = coma\n");
    }
    QString Config() const { return carpeta.Ruta(QStringLiteral("config")); }
    CarpetaTrabajo carpeta;
};

// The double a text of --csv or of a payload stands for.
double Doble(std::string_view texto) {
    double v = std::nan("");
    std::from_chars(texto.data(), texto.data() + texto.size(), v);
    return v;
}
} // namespace

class TestNumeros : public QObject {
    Q_OBJECT
  private slots:
    void cleanup() { FijaComaDecimal(false); }
    void registro_data();
    void registro();
    void programa_data();
    void programa();
    void ajusteQueNoVale();
    void idaYVuelta();
    void cargaConComa_data();
    void cargaConComa();
};

// One record line, read with the point or the comma: its fields and what was skipped.
void TestNumeros::registro_data() {
    QTest::addColumn<QByteArray>("linea");
    QTest::addColumn<bool>("coma");
    QTest::addColumn<QString>("campos");  // "name=value;..." (%.17g), empty when none
    QTest::addColumn<QString>("motivos"); // OmitidosDia::Motivos
    const auto fila = [](const char* nombre, const char* linea, bool coma, const char* campos,
                         const char* motivos) {
        QTest::newRow(nombre) << QByteArray(linea) << coma << QString::fromUtf8(campos)
                              << QString::fromUtf8(motivos);
    };
    fila("exponente", "10:00:00 E=1e-9", false, "E=1.0000000000000001e-09", "");
    fila("exponente con signo y mayúscula", "10:00:00 X=2.5E+03 Y=-2.5e-3(13)", false,
         "X=2500;Y=-0.0025000000000000001", "");
    fila("exponente con unidad", "10:00:00 P=1.5e3 hPa", false, "P=1500 [hPa]", "");
    fila("exponente por posición", "10:00:00 DAT 1e-9;1.5E+03", false,
         "DAT 1=1.0000000000000001e-09;DAT 2=1500", "");
    fila("una e sola es unidad", "10:00:00 T=21.5e", false, "T=21.5 [e]", "");
    fila("fuera de un doble", "10:00:00 E=1e999 T=1", false, "T=1", " (fuera de rango: 1)");
    fila("solo fuera de un doble", "10:00:00 E=-1e999", false, "", " (fuera de rango: 1)");
    fila("coma sin ajuste: ni 21 ni 5", "10:00:00 T=21,5 H=40", false, "H=40",
         " (coma decimal: 1)");
    fila("coma sin ajuste, registro de un campo", "10:00:00 (10)T=21,5(13)", false, "",
         " (coma decimal: 1)");
    fila("coma que separa pares", "14:30:00 DAT,0012,T=22.1,H=40", false, "T=22.10;H=40", "");
    fila("coma que separa posiciones", "10:00:00 21.5,40", false, "1=21.5;2=40", "");
    fila("coma decimal", "10:00:00 T=21,5 H=-0,25;P=1,5e3 hPa", true, "T=21.5;H=-0.25;P=1500 [hPa]",
         "");
    fila("coma decimal y comas que separan", "14:30:00 DAT,0012,T=22,1,H=40", true,
         "T=22.100000000000001;H=40", "");
    fila("coma decimal, posiciones", "10:00:00 21,5;40", true, "1=21.5;2=40", "");
    fila("coma decimal, muchas cifras", "10:00:00 T=3,14159265358979323", true,
         "T=3.1415926535897931", "");
    fila("coma decimal lee también el punto", "10:00:00 T=21.5", true, "T=21.5", "");
    fila("sin número", "10:00:00 (10)OK(13)", false, "", " (sin número: 1)");
}

void TestNumeros::registro() {
    QFETCH(QByteArray, linea);
    QFETCH(bool, coma);
    QFETCH(QString, campos);
    QFETCH(QString, motivos);
    FijaComaDecimal(coma);
    qint64 horas[24];
    for (int h = 0; h < 24; ++h) horas[h] = h * 3600000LL;
    LectorDatos lector;
    QStringList leidos;
    lector.LeeLinea(std::string_view(linea.constData(), linea.size()), 20240305, horas,
                    [&](const MomentoRegistro&, std::span<const ValorCampo> v) {
                        for (const ValorCampo& c : v) {
                            QString texto = lector.NombreCampo(c.campo) + '=' +
                                            QString::asprintf("%.17g", c.valor);
                            if (!lector.UnidadCampo(c.campo).isEmpty())
                                texto += " [" + lector.UnidadCampo(c.campo) + ']';
                            leidos << texto;
                        }
                    });
    // %.17g of 22.1 is 22.100000000000001: the table's short forms stand for the same double.
    QStringList esperados = campos.isEmpty() ? QStringList() : campos.split(';');
    for (QString& e : esperados) {
        const qsizetype igual = e.indexOf('='), fin = e.indexOf(' ', igual);
        const QString numero = e.mid(igual + 1, fin < 0 ? -1 : fin - igual - 1);
        e = e.left(igual + 1) + QString::asprintf("%.17g", numero.toDouble()) +
            (fin < 0 ? QString() : e.mid(fin));
    }
    QCOMPARE(leidos, esperados);
    QCOMPARE(QString::fromStdString(lector.OmitidosPorMotivo().Motivos()), motivos);
}

// A day of odd numbers through the real program's --csv and the chart, with the point and with
// datos.conf's comma: the values, and on standard error and the status line what was skipped.
void TestNumeros::programa_data() {
    QTest::addColumn<bool>("coma");
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QByteArray>("errores");
    QTest::addColumn<QString>("estado");
    QTest::newRow("punto") << false
                           << QByteArray("fecha_hora,E,X,H,P [hPa]\r\n"
                                         "2024-03-05T10:00:00.000+00:00,1e-09,2500,,\r\n"
                                         "2024-03-05T10:00:01.000+00:00,,,40,\r\n"
                                         "2024-03-05T10:00:03.000+00:00,,,,1016.6\r\n")
                           << QByteArray("serialkivo: omitidos: 4 (sin número: 1, otra unidad: 1, "
                                         "coma decimal: 1, fuera de rango: 1)\n")
                           << QStringLiteral("registros con números: 3, omitidos: 4 (sin número: "
                                             "1, otra unidad: 1, coma decimal: 1, fuera de rango: "
                                             "1)");
    QTest::newRow("coma") << true
                          << QByteArray("fecha_hora,E,X,T,H,P [hPa]\r\n"
                                        "2024-03-05T10:00:00.000+00:00,1e-09,2500,,,\r\n"
                                        "2024-03-05T10:00:01.000+00:00,,,21.5,40,\r\n"
                                        "2024-03-05T10:00:03.000+00:00,,,,,1016.6\r\n")
                          << QByteArray("serialkivo: omitidos: 3 (sin número: 1, otra unidad: 1, "
                                        "fuera de rango: 1)\n")
                          << QStringLiteral("registros con números: 3, omitidos: 3 (sin número: "
                                            "1, otra unidad: 1, fuera de rango: 1)");
}

void TestNumeros::programa() {
    QFETCH(bool, coma);
    QFETCH(QByteArray, csv);
    QFETCH(QByteArray, errores);
    QFETCH(QString, estado);
    Carpeta c(coma);
    c.carpeta.Escribe(Nombre, "10:00:00 (10)E=1e-9 X=2.5E+03(13)\r\n"
                              "10:00:01 (10)T=21,5 H=40(13)\r\n"
                              "10:00:02 (10)OK(13)\r\n"
                              "10:00:03 (10)P=1016.6 hPa Q=1e400(13)\r\n"
                              "10:00:04 (10)P=1.0166e5 Pa(13)\r\n");
    const Ejecucion r = Ejecuta({QStringLiteral("--csv"), Nombre}, c.Config());
    QCOMPARE(r.codigo, 0);
    QCOMPARE(r.salida, csv);
    QCOMPARE(r.errores, errores);

    // The chart of the same run's settings (the program sets them at its start, as here).
    FijaComaDecimal(coma);
    TGrafica g(QStringList{c.carpeta.Ruta(Nombre)}, false, nullptr, FiltroDatos{});
    QVERIFY(g.PreparaDibujo(QSize(800, 400)));
    QCOMPARE(g.LetEstado()->text(), estado);
}

// A decimal= the program does not know is said at the start, and the point is read.
void TestNumeros::ajusteQueNoVale() {
    Carpeta c(false);
    c.carpeta.Escribe(QStringLiteral("config/serialkivo/datos.conf"), "decimal=comma\n");
    c.carpeta.Escribe(Nombre, "10:00:00 T=21.5\r\n");
    const Ejecucion r = Ejecuta({QStringLiteral("--csv"), Nombre}, c.Config());
    QCOMPARE(r.codigo, 0);
    QCOMPARE(r.salida, QByteArray("fecha_hora,T\r\n2024-03-05T10:00:00.000+00:00,21.5\r\n"));
    QCOMPARE(r.errores, ("serialkivo: Archivo " + c.Config() +
                         "/serialkivo/datos.conf, línea 1: decimal=comma no vale; se lee el "
                         "punto\n")
                            .toUtf8());
}

// What --csv writes of a value, and what the payload writes, are read back to the same double,
// bit for bit: by --csv again, by the payload's reader and by the record parser.
void TestNumeros::idaYVuelta() {
    using L = std::numeric_limits<double>;
    const std::vector<double> valores = {1e-9,        1e300,      -0.0,
                                         0.0,         0.1,        L::max(),
                                         L::lowest(), L::min(),   L::denorm_min(),
                                         -2.5e-3,     1e15 + 0.3, 123456789012345678.0};
    Carpeta c(false);
    QByteArray dia;
    for (size_t i = 0; i < valores.size(); ++i) {
        char texto[64];
        const auto r = std::to_chars(texto, texto + sizeof texto, valores[i],
                                     std::chars_format::scientific, 17);
        dia += QString::asprintf("10:00:%02d V=", int(i)).toLatin1() +
               QByteArray(texto, r.ptr - texto) + "\r\n";
    }
    // The CSV's cells, twice over: its own output read back gives the same output.
    QByteArray csv;
    for (int vuelta = 0; vuelta < 2; ++vuelta) {
        c.carpeta.Escribe(Nombre, dia);
        const Ejecucion r = Ejecuta({QStringLiteral("--csv"), Nombre}, c.Config());
        QCOMPARE(r.codigo, 0);
        QCOMPARE(r.errores, QByteArray());
        if (vuelta == 1) QCOMPARE(r.salida, csv);
        csv = r.salida;
        const QList<QByteArray> filas = csv.split('\n').mid(1, qsizetype(valores.size()));
        QCOMPARE(filas.size(), qsizetype(valores.size()));
        dia.clear();
        for (size_t i = 0; i < valores.size(); ++i) {
            const QByteArray celda = filas[qsizetype(i)].trimmed().split(',').at(1);
            QCOMPARE(std::bit_cast<uint64_t>(Doble(celda.toStdString())),
                     std::bit_cast<uint64_t>(valores[i]));
            dia += QString::asprintf("10:00:%02d V=", int(i)).toLatin1() + celda + "\r\n";
        }
    }

    // The payload of each record: its reader, and its number's text read as a record.
    for (size_t i = 0; i < valores.size(); ++i) {
        const QByteArray linea = dia.split('\n').at(qsizetype(i)).trimmed();
        CargaRegistro carga;
        carga.Empieza(20240305, 0);
        carga.Agrega(std::string_view(linea.constData(), linea.size()));
        const std::string json = carga.Termina();
        const auto r = LeeCargaRegistro(QByteArray::fromStdString(json));
        QVERIFY2(r, json.c_str());
        QCOMPARE(r->campos.size(), size_t(1));
        QCOMPARE(std::bit_cast<uint64_t>(r->campos.front().second),
                 std::bit_cast<uint64_t>(valores[i]));
        const size_t desde = json.find("\"campos\":{\"V\":") + 14;
        const std::string numero = json.substr(desde, json.find('}', desde) - desde);
        int segundos;
        std::vector<CampoDeLinea> campos;
        QVERIFY(AnalizaRegistro("10:00:00 V=" + numero, segundos, campos));
        QCOMPARE(campos.size(), size_t(1));
        QCOMPARE(std::bit_cast<uint64_t>(campos.front().valor),
                 std::bit_cast<uint64_t>(valores[i]));
    }
}

// The recorder's payload finds a record's fields with the run's decimal mark.
void TestNumeros::cargaConComa_data() {
    QTest::addColumn<bool>("coma");
    QTest::addColumn<QString>("campos");
    QTest::newRow("punto") << false << QStringLiteral("E=1e-09;H=40");
    QTest::newRow("coma") << true << QStringLiteral("E=1e-09;H=40;T=21.5");
}

void TestNumeros::cargaConComa() {
    QFETCH(bool, coma);
    QFETCH(QString, campos);
    FijaComaDecimal(coma);
    CargaRegistro carga;
    carga.Empieza(20240305, 0);
    carga.Agrega("10:00:01 (10)T=21,5 H=40 E=1e-9(13)");
    const auto r = LeeCargaRegistro(QByteArray::fromStdString(carga.Termina()));
    QVERIFY(r);
    QStringList leidos;
    for (const auto& [nombre, valor] : r->campos)
        leidos << nombre + '=' + QString::number(valor, 'g', QLocale::FloatingPointShortest);
    QCOMPARE(leidos.join(';'), campos);
}

QTEST_MAIN(TestNumeros)
#include "test_numeros.moc"
