// SPDX-License-Identifier: GPL-3.0-or-later
// Formatting routines, the shared field reader and the line appender, on real files.
#include "cnc/RespuestasCNC.h"
#include "dias/NombreDia.h"
#include "mqtt/AjustesMqtt.h"
#include "port/ArchivoPuertos.h"
#include "retencion/ReglaRetencion.h"
#include "tests/Banco.h"
#include "util/Archivos.h"
#include "util/Configuracion.h"
#include "util/Formato.h"

#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
// Another program appending to the same file, on its own descriptor.
void AgregaOtro(const QString& ruta, const QByteArray& datos) {
    const int fd = ::open(ruta.toLocal8Bit().constData(), O_WRONLY | O_APPEND);
    QVERIFY(fd >= 0 && ::write(fd, datos.constData(), size_t(datos.size())) == datos.size());
    ::close(fd);
}
} // namespace

class PruebaUtil : public QObject {
    Q_OBJECT
  private slots:
    void formatoHora_data();
    void formatoHora();
    void numeros();
    void relojFijo();
    void claveValor();
    void ajustesAcotados();
    void buscaConfiguracion();
    void esperaDelEntorno_data();
    void esperaDelEntorno();
    void nombreDia_data();
    void nombreDia();

    void campoNumero_data();
    void campoNumero();
    void campoTexto();
    void finDeArchivo();
    void archivoInexistente();
    void noRegularNoSeAbre_data();
    void noRegularNoSeAbre();
    void enlaceAArchivoSeAbre();
    void campoSobreLFSuelto_data();
    void campoSobreLFSuelto();
    void errorDeLecturaDejaElCanalAbierto();
    void agregaLinea();
    void agregaLineaFalla();
    void agregaLineaCortadaNoDejaFragmento_data();
    void agregaLineaCortadaNoDejaFragmento();
    void agregaLineaEnLote();
};

namespace {
// Whether this process holds the file open.
bool Abierto(const QString& ruta) {
    const QString buscado = QFileInfo(ruta).absoluteFilePath();
    for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::Files))
        if (fd.symLinkTarget() == buscado) return true;
    return false;
}
} // namespace

// The waits the tests make short: a whole number of ms, else the default.
void PruebaUtil::esperaDelEntorno_data() {
    QTest::addColumn<QByteArray>("valor"); // null: the variable unset
    QTest::addColumn<int>("esperado");
    QTest::newRow("unset") << QByteArray() << 5000;
    QTest::newRow("empty") << QByteArray("") << 5000;
    QTest::newRow("50") << QByteArray("50") << 50;
    QTest::newRow("one day") << QByteArray("86400000") << 86400000;
    QTest::newRow("more than a day") << QByteArray("86400001") << 5000;
    QTest::newRow("zero") << QByteArray("0") << 5000;
    QTest::newRow("negative") << QByteArray("-20") << 5000;
    QTest::newRow("with a unit") << QByteArray("50ms") << 5000;
    QTest::newRow("blank before") << QByteArray(" 50") << 5000;
    QTest::newRow("beyond an int") << QByteArray("99999999999999999999") << 5000;
}

void PruebaUtil::esperaDelEntorno() {
    QFETCH(QByteArray, valor);
    QFETCH(int, esperado);
    if (valor.isNull())
        qunsetenv("KIVO_PRUEBA_ESPERA_MS");
    else
        qputenv("KIVO_PRUEBA_ESPERA_MS", valor);
    QCOMPARE(EsperaDelEntorno("KIVO_PRUEBA_ESPERA_MS", 5000), esperado);
    qunsetenv("KIVO_PRUEBA_ESPERA_MS");
}

void PruebaUtil::formatoHora_data() {
    QTest::addColumn<int>("v");
    QTest::addColumn<int>("estilo");
    QTest::addColumn<QString>("esperado");
    QTest::newRow("1 9:05:07") << 90507 << 1 << "9:05:07";
    QTest::newRow("2 9:05") << 90507 << 2 << "9:05";
    QTest::newRow("3 9:05:07") << 90507 << 3 << " 9:05:07";
    QTest::newRow("4 9:05") << 90507 << 4 << " 9:05";
    QTest::newRow("1 23:59:59") << 235959 << 1 << "23:59:59";
    QTest::newRow("3 23:59:59") << 235959 << 3 << "23:59:59";
    QTest::newRow("3 midnight") << 0 << 3 << " 0:00:00";
    QTest::newRow("3 noon") << 120000 << 3 << "12:00:00";
}

void PruebaUtil::formatoHora() {
    QFETCH(int, v);
    QFETCH(int, estilo);
    QFETCH(QString, esperado);
    QCOMPARE(QString::fromStdString(FormatoHora(v, estilo)), esperado);
}

void PruebaUtil::numeros() {
    QCOMPARE(EnteroATexto(-42), "-42");
    QCOMPARE(EnteroATexto(20240305), "20240305");
    QCOMPARE(EnteroConCeros(7, 2), "07");
    QCOMPARE(EnteroConCeros(123, 2), "123");
    QCOMPARE(EnteroConCeros(-5, 3), "0-5");
    QCOMPARE(RealATexto(3, 0, 7), "  7");
    QCOMPARE(RealATexto(3, 0, 123), "123");
    QCOMPARE(RealATexto(3, 0, 1234), "1234");
    QCOMPARE(EligeTexto(true, "a", "b"), "a");
    QCOMPARE(EligeTexto(false, "a", "b"), "b");
}

void PruebaUtil::relojFijo() {
    RelojFijo r(20240305, 90507);
    QCOMPARE(EnteroATexto(FechaEntera()), "20240305");
    QCOMPARE(FormatoHora(HoraEntera(), 3), " 9:05:07");
}

namespace {
// Reads `contenido` as a file of numeric fields; returns each LeeNumero + SaltaLinea value.
QList<int> LeeNumeros(const QByteArray& contenido, int cuantos) {
    CarpetaTrabajo c;
    c.Escribe("f.txt", contenido);
    QList<int> r;
    if (!AbreLectura("f.txt")) return r;
    for (int i = 0; i < cuantos; ++i) {
        r << LeeNumero();
        SaltaLinea();
    }
    CierraLectura();
    return r;
}
} // namespace

// A "clave=valor" file as an operator writes it: comments, blanks, CR LF or LF, a line that is
// not a setting, a value that holds '=' itself.
void PruebaUtil::claveValor() {
    CarpetaTrabajo carpeta;
    carpeta.Escribe("a.conf", "# comentario\r\n"
                              "servidor = mqtt://h:1883\r\n"
                              "\n"
                              "   # sangrado\n"
                              "detener_si=^ALARM.*=1$\n"
                              "sin igual\n"
                              "=valor sin clave\n"
                              "vacia=\n"
                              "\xe1rbol=\xf1\n"
                              "ultima=sin fin");
    const ArchivoClaveValor a = LeeClaveValor(carpeta.Ruta("a.conf").toStdString());
    QCOMPARE(a.error, 0);
    QStringList pares;
    for (const ParClaveValor& p : a.pares)
        pares << QStringLiteral("%1:%2=%3")
                     .arg(p.linea)
                     .arg(QString::fromLatin1(p.clave.c_str()),
                          QString::fromLatin1(p.valor.c_str()));
    QCOMPARE(pares, (QStringList{"2:servidor=mqtt://h:1883", "5:detener_si=^ALARM.*=1$", "8:vacia=",
                                 QString::fromLatin1("9:\xe1rbol=\xf1"), "10:ultima=sin fin"}));
    QCOMPARE(a.sinIgual, (std::vector<int>{6, 7}));

    QCOMPARE(LeeClaveValor(carpeta.Ruta("no-existe.conf").toStdString()).error, ENOENT);
    QDir().mkdir(carpeta.Ruta("carpeta.conf"));
    QCOMPARE(LeeClaveValor(carpeta.Ruta("carpeta.conf").toStdString()).error, EISDIR);
    NoRegular fifo(NoRegular::Fifo, carpeta.Ruta("fifo.conf"));
    QCOMPARE(LeeClaveValor(carpeta.Ruta("fifo.conf").toStdString()).error, ENXIO);
    QVERIFY(!fifo.Liberado()); // never opened
}

// The option's file first, then the user's, then the system's.
// Every settings file of the program is read by the one reader, and bounded alike: of a file of
// many bad lines only the first ten are told, then how many more; a file of megabytes is not read
// at all and is told in one line, whatever it holds.
void PruebaUtil::ajustesAcotados() {
    CarpetaTrabajo carpeta;
    const auto texto = [](const std::vector<std::string>& v) {
        QStringList l;
        for (const std::string& s : v) l << QString::fromStdString(s);
        return l;
    };
    struct Caso {
        const char* archivo;
        std::function<QStringList(const QString&)> lee;
        QString falla;   // what one bad line is told as, after " Archivo X, línea N: "
        QString grande;  // the end of the line of a file too large
        QStringList fin; // what follows the lines of a file of bad lines
    };
    const QString sinIgual = "se espera clave=valor; se ignora";
    const std::vector<Caso> casos = {
        {"mqtt.conf", [](const QString& r) { return LeeAjustesMqtt(r.toStdString(), {}).avisos; },
         sinIgual, "; no se publica en MQTT",
         QStringList{" Archivo @: falta servidor=; no se publica en MQTT"}},
        {"retencion.conf",
         [&texto](const QString& r) { return texto(LeeRetencion(r.toStdString()).avisos); },
         sinIgual,
         "; no se comprime ni se borra nada",
         {}},
        {"puertos.conf",
         [](const QString& r) { return LeeArchivoPuertos(r).avisos; },
         "se espera COMn=DISPOSITIVO; se ignora",
         "; se ignora",
         {}},
        {"OpcionesCNC.Txt",
         [](const QString& r) {
             RespuestasCNC c;
             c.Lee(r.toStdString(), r);
             return c.Avisos();
         },
         sinIgual,
         "; valen los valores por omisión",
         {}},
    };
    for (const Caso& c : casos) {
        const QString ruta = carpeta.Ruta(c.archivo);
        QByteArray malas;
        for (int i = 0; i < 30; ++i) malas += "linea mala " + QByteArray::number(i) + "\n";
        carpeta.Escribe(c.archivo, malas);
        QStringList esperado;
        for (int i = 1; i <= 10; ++i)
            esperado << QStringLiteral(" Archivo %1, línea %2: %3").arg(ruta).arg(i).arg(c.falla);
        esperado << QStringLiteral(" … y 20 líneas más con errores");
        for (const QString& l : c.fin) esperado << QString(l).replace("@", ruta);
        QCOMPARE(c.lee(ruta), esperado);

        // Ten megabytes of bad lines: one line, the file unread. Just past the limit the same.
        for (const qint64 tamano : {qint64(10) << 20, qint64(64 * 1024) + 1}) {
            QByteArray grande(tamano, 'x');
            for (qint64 i = 99; i < tamano; i += 100) grande[i] = '\n';
            carpeta.Escribe(c.archivo, grande);
            QCOMPARE(c.lee(ruta),
                     QStringList{QStringLiteral(" Archivo %1: más de 64 KB, no se lee").arg(ruta) +
                                 c.grande});
        }
    }
    QByteArray limite(64 * 1024, '#');
    limite[limite.size() - 1] = '\n';
    carpeta.Escribe("limite.conf", limite);
    QCOMPARE(LeeClaveValor(carpeta.Ruta("limite.conf").toStdString()).error, 0);
}

void PruebaUtil::buscaConfiguracion() {
    CarpetaTrabajo carpeta;
    const QByteArray antes = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", carpeta.Ruta("cfg").toUtf8());
    const std::string usuario = carpeta.Ruta("cfg/serialkivo/x.conf").toStdString();
    QCOMPARE(ConfiguracionUsuario("x.conf"), usuario);
    QCOMPARE(ConfiguracionSistema("x.conf"), std::string("/etc/serialkivo/x.conf"));
    QCOMPARE(BuscaConfiguracion("x.conf", "/otro/x.conf"), std::string("/otro/x.conf"));
    QCOMPARE(BuscaConfiguracion("kivo-no-existe.conf"), std::string());
    QDir().mkpath(carpeta.Ruta("cfg/serialkivo"));
    carpeta.Escribe("cfg/serialkivo/x.conf", "a=1\n");
    QCOMPARE(BuscaConfiguracion("x.conf"), usuario);
    qputenv("XDG_CONFIG_HOME", "relativa"); // not absolute: ignored
    QVERIFY(ConfiguracionUsuario("x.conf").ends_with("/.config/serialkivo/x.conf"));
    QVERIFY(ConfiguracionUsuario("x.conf")[0] == '/');
    if (antes.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", antes);
}

// The day's file name both ways: what the recorder names, the readers take back, and nothing
// else passes for a day's file.
void PruebaUtil::nombreDia_data() {
    QTest::addColumn<QString>("nombre");
    QTest::addColumn<int>("fecha");
    QTest::addColumn<QString>("prefijo");
    const QString sal = QString::fromLatin1(PrefijoDatos);
    QTest::newRow("a day") << "SAL_20240305.Txt" << 20240305 << sal;
    QTest::newRow("31 December") << "SAL_20241231.Txt" << 20241231 << sal;
    QTest::newRow("1 January") << "SAL_20250101.Txt" << 20250101 << sal;
    QTest::newRow("29 February, leap year") << "SAL_20240229.Txt" << 20240229 << sal;
    QTest::newRow("29 February 2000") << "SAL_20000229.Txt" << 20000229 << sal;
    QTest::newRow("compressed") << "SAL_20240305.Txt.gz" << 20240305 << sal;
    QTest::newRow("other prefix") << "EVENTOS_20240305.Txt" << 20240305 << "EVENTOS_";
    // Names that are not a day's file: 0.
    QTest::newRow("29 February, common year") << "SAL_20230229.Txt" << 0 << sal;
    QTest::newRow("29 February 1900") << "SAL_19000229.Txt" << 0 << sal;
    QTest::newRow("month 13") << "SAL_20241301.Txt" << 0 << sal;
    QTest::newRow("day 32") << "SAL_20240132.Txt" << 0 << sal;
    QTest::newRow("seven digits") << "SAL_2024030.Txt" << 0 << sal;
    QTest::newRow("nine digits") << "SAL_202403051.Txt" << 0 << sal;
    QTest::newRow("not digits") << "SAL_2024O305.Txt" << 0 << sal;
    QTest::newRow("lower-case end") << "SAL_20240305.txt" << 0 << sal;
    QTest::newRow("something after") << "SAL_20240305.Txt.bak" << 0 << sal;
    QTest::newRow("something before") << "xSAL_20240305.Txt" << 0 << sal;
    QTest::newRow("other prefix asked") << "SAL_20240305.Txt" << 0 << "EVENTOS_";
    QTest::newRow("not a date") << "SAL_notadate.Txt" << 0 << sal;
}

void PruebaUtil::nombreDia() {
    QFETCH(QString, nombre);
    QFETCH(int, fecha);
    QFETCH(QString, prefijo);
    const std::string p = prefijo.toStdString();
    QCOMPARE(FechaArchivoDia(nombre.toStdString(), p), fecha);
    if (fecha != 0 && !nombre.endsWith(QLatin1String(".gz")))
        QCOMPARE(QString::fromStdString(NombreArchivoDia(fecha, p)), nombre);
}

void PruebaUtil::campoNumero_data() {
    QTest::addColumn<QByteArray>("contenido");
    QTest::addColumn<QList<int>>("esperado");
    QTest::newRow("leading zeros") << QByteArray("00115200\r\n") << QList<int>{115200};
    QTest::newRow("comma ends field") << QByteArray("9,600\r\n5\r\n") << QList<int>{9, 5};
    QTest::newRow("letters dropped") << QByteArray("8 bits\r\n") << QList<int>{8};
    QTest::newRow("digits kept") << QByteArray("9600 baud 2\r\n") << QList<int>{96002};
    QTest::newRow("8N1") << QByteArray("9600 8N1\r\n9600,8N1\r\n") << QList<int>{960081, 9600};
    QTest::newRow("fraction") << QByteArray("9600.5\r\n12.7\r\n") << QList<int>{9600, 12};
    QTest::newRow("negative is 0") << QByteArray("-5\r\n.5\r\n") << QList<int>{0, 0};
    QTest::newRow("empty field") << QByteArray("\r\n7\r\n") << QList<int>{0, 7};
    QTest::newRow("end of file") << QByteArray("1\r\n") << QList<int>{1, 0, 0};
    QTest::newRow("ctrl-z ends file") << QByteArray("1\r\n2\x1a\r\n3\r\n") << QList<int>{1, 2, 0};
    QTest::newRow("LF only runs on") << QByteArray("9600\n0\n8\n") << QList<int>{960008, 0};
    QTest::newRow("CR only: first field, then end")
        << QByteArray("9600\r8\r0\r") << QList<int>{9600, 0};
    QTest::newRow("saturates") << QByteArray("12345678901234567890\r\n4294967296\r\n")
                               << QList<int>{MaximoNumero, MaximoNumero};
    QTest::newRow("nine digits exact") << QByteArray("999999999\r\n") << QList<int>{999999999};
}

void PruebaUtil::campoNumero() {
    QFETCH(QByteArray, contenido);
    QFETCH(QList<int>, esperado);
    QCOMPARE(LeeNumeros(contenido, static_cast<int>(esperado.size())), esperado);
}

void PruebaUtil::campoTexto() {
    CarpetaTrabajo c;
    c.Escribe("f.txt", "G01 X10,fast\r\n\"M3\"\r\n\r\nA\nB\r\nFIN");
    QVERIFY(AbreLectura("f.txt"));
    QStringList campos;
    while (!FinLectura()) {
        campos << QString::fromStdString(LeeCampoTexto());
        SaltaLinea();
    }
    CierraLectura();
    QCOMPARE(campos, (QStringList{"G01 X10", "M3", "", "AB", "FIN"}));
    QCOMPARE(QString::fromStdString(CampoLeido), "FIN");
}

void PruebaUtil::finDeArchivo() {
    CarpetaTrabajo c;
    c.Escribe("f.txt", "");
    QVERIFY(AbreLectura("f.txt"));
    QCOMPARE(LeeNumero(), 0);
    QCOMPARE(LeeCampoTexto(), "");
    SaltaLinea();
    QVERIFY(FinLectura());
    CierraLectura();
}

void PruebaUtil::archivoInexistente() {
    CarpetaTrabajo c;
    QVERIFY(!AbreLectura("no-such.txt"));
}

void PruebaUtil::noRegularNoSeAbre_data() {
    QTest::addColumn<int>("clase");
    QTest::newRow("folder") << int(NoRegular::Carpeta);
    QTest::newRow("FIFO") << int(NoRegular::Fifo);
    QTest::newRow("link to a device") << int(NoRegular::EnlaceADispositivo);
    QTest::newRow("socket") << int(NoRegular::Socket);
}

void PruebaUtil::noRegularNoSeAbre() {
    // Not a file to read: "could not be opened", at once (a FIFO without a writer would make a
    // plain open wait for ever).
    QFETCH(int, clase);
    CarpetaTrabajo c;
    NoRegular cosa(NoRegular::Clase(clase), "f.txt");
    QVERIFY(!AbreLectura("f.txt"));
    QVERIFY(!cosa.Liberado());
    QCOMPARE(ArchivoLectura.fd, -1);
    CierraLectura();
}

void PruebaUtil::enlaceAArchivoSeAbre() {
    CarpetaTrabajo c;
    c.Escribe("real.txt", "7\r\n");
    QVERIFY(QFile::link("real.txt", "f.txt"));
    QVERIFY(AbreLectura("f.txt"));
    QCOMPARE(LeeNumero(), 7);
    CierraLectura();
}

void PruebaUtil::campoSobreLFSuelto_data() {
    QTest::addColumn<QByteArray>("contenido");
    QTest::addColumn<QList<bool>>("esperado"); // per text field, then SaltaLinea
    QTest::newRow("CR LF") << QByteArray("A\r\nB\r\n") << QList<bool>{false, false};
    QTest::newRow("LF only runs on") << QByteArray("A\nB\r\nC\r\n") << QList<bool>{true, false};
    QTest::newRow("LF at the end of the file")
        << QByteArray("A\r\nB\n") << QList<bool>{false, true};
    QTest::newRow("LF first in the file") << QByteArray("\nA\r\n") << QList<bool>{true};
    // After a comma the rest of the line is skipped, LF or not: the fields are whole.
    QTest::newRow("LF after a comma")
        << QByteArray("A,x\nB,y\nC\r\n") << QList<bool>{false, false, false};
    QTest::newRow("CR only") << QByteArray("A\rB\r") << QList<bool>{false};
}

void PruebaUtil::campoSobreLFSuelto() {
    QFETCH(QByteArray, contenido);
    QFETCH(QList<bool>, esperado);
    CarpetaTrabajo c;
    c.Escribe("f.txt", contenido);
    QVERIFY(AbreLectura("f.txt"));
    QList<bool> visto;
    while (!FinLectura()) {
        LeeCampoTexto();
        visto << CampoConLFSuelto;
        SaltaLinea();
    }
    CierraLectura();
    QCOMPARE(visto, esperado);
    // The numeric reader says the same.
    QVERIFY(AbreLectura("f.txt"));
    LeeNumero();
    QCOMPARE(CampoConLFSuelto, esperado.first());
    CierraLectura();
}

void PruebaUtil::errorDeLecturaDejaElCanalAbierto() {
    // A read that fails after a successful open raises the error with the system's code; the
    // channel stays open and the next open reuses it.
    CarpetaTrabajo c;
    c.Escribe("f.txt", "5\r\n");
    QVERIFY(AbreLectura("f.txt"));
    ProvocaFalloLectura(EIO);
    try {
        LeeNumero();
        QFAIL("no error");
    } catch (const ErrorES& e) {
        QCOMPARE(e.Codigo(), EIO);
        QCOMPARE(QString(e.what()), QString("I/O error %1").arg(EIO));
    }
    QVERIFY(ArchivoLectura.fd >= 0);
    QVERIFY(AbreLectura("f.txt"));
    QCOMPARE(LeeNumero(), 5); // the failure was for one read only
    CierraLectura();
}

void PruebaUtil::agregaLinea() {
    CarpetaTrabajo c;
    AgregaLinea("SAL.Txt", "uno");
    AgregaLinea("SAL.Txt", std::string("d\0s\xff", 4));
    QCOMPARE(c.Lee("SAL.Txt"), QByteArray("uno\r\nd\0s\xff\r\n", 11));
}

void PruebaUtil::agregaLineaFalla() {
    CarpetaTrabajo c;
    QDir().mkdir("SAL.Txt");
    try {
        AgregaLinea("SAL.Txt", "x");
        QFAIL("no error");
    } catch (const ErrorES& e) {
        QCOMPARE(e.Codigo(), EISDIR);
    }
    try {
        AgregaLinea("missing/SAL.Txt", "x");
        QFAIL("no error");
    } catch (const ErrorES& e) {
        QCOMPARE(QString(e.what()), "File not found");
    }
}

namespace {
// How the disk behaves while a record is appended after "uno" CR LF.
enum class Disco {
    LimiteDelSistema,  // the kernel's file-size limit: it takes 4 bytes, then refuses (EFBIG)
    CortoYLleno,       // 4 bytes taken, then ENOSPC
    CortoYCero,        // 4 bytes taken, then nothing more (a write of 0)
    CortoYOtroEscribe, // 4 bytes taken, another writer appends, then ENOSPC
    Lleno              // nothing taken: ENOSPC at once
};
} // namespace

void PruebaUtil::agregaLineaCortadaNoDejaFragmento_data() {
    QTest::addColumn<Disco>("disco");
    QTest::addColumn<int>("codigo");
    QTest::addColumn<QByteArray>("queda"); // the file after the failed append
    QTest::newRow("file-size limit") << Disco::LimiteDelSistema << EFBIG << QByteArray("uno\r\n");
    QTest::newRow("short, then full") << Disco::CortoYLleno << ENOSPC << QByteArray("uno\r\n");
    QTest::newRow("short, then 0") << Disco::CortoYCero << ENOSPC << QByteArray("uno\r\n");
    // Another writer's data is never cut: our fragment stays in front of it.
    QTest::newRow("short, another writer")
        << Disco::CortoYOtroEscribe << ENOSPC << QByteArray("uno\r\nregiajeno\r\n");
    QTest::newRow("full") << Disco::Lleno << ENOSPC << QByteArray("uno\r\n");
}

void PruebaUtil::agregaLineaCortadaNoDejaFragmento() {
    QFETCH(Disco, disco);
    QFETCH(int, codigo);
    QFETCH(QByteArray, queda);
    CarpetaTrabajo c;
    AgregaLinea("SAL.Txt", "uno");
    rlimit antes{};
    ::getrlimit(RLIMIT_FSIZE, &antes);
    int llamada = 0;
    if (disco == Disco::LimiteDelSistema) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limite = antes;
        limite.rlim_cur = 5 + 4;
        ::setrlimit(RLIMIT_FSIZE, &limite);
    } else {
        FijaEscrituraRegistro([&](int fd, const iovec* partes, int) -> ssize_t {
            if (++llamada == 1 && disco != Disco::Lleno) {
                const ssize_t n = ::write(fd, partes[0].iov_base, 4);
                if (disco == Disco::CortoYOtroEscribe) AgregaOtro(c.Ruta("SAL.Txt"), "ajeno\r\n");
                return n;
            }
            if (disco == Disco::CortoYCero) return 0;
            errno = ENOSPC;
            return -1;
        });
    }
    int error = 0;
    try {
        AgregaLinea("SAL.Txt", "registro largo");
    } catch (const ErrorES& e) {
        error = e.Codigo();
    }
    ::setrlimit(RLIMIT_FSIZE, &antes);
    ::signal(SIGXFSZ, SIG_DFL);
    FijaEscrituraRegistro({});
    QCOMPARE(error, codigo);
    QCOMPARE(c.Lee("SAL.Txt"), queda);
    // Once there is room again the record goes in whole.
    AgregaLinea("SAL.Txt", "registro largo");
    QCOMPARE(c.Lee("SAL.Txt"), queda + "registro largo\r\n");
}

void PruebaUtil::agregaLineaEnLote() {
    CarpetaTrabajo c;
    {
        LoteAgregados lote;
        AgregaLinea("A.Txt", "uno");
        // Handed to the system at once: a reader sees each record while the batch goes on.
        QCOMPARE(c.Lee("A.Txt"), QByteArray("uno\r\n"));
        QVERIFY(Abierto("A.Txt")); // kept for the next record
        AgregaLinea("A.Txt", std::string("d\0s", 3));
        AgregaLinea("B.Txt", "tres"); // another name: the first file is closed
        QVERIFY(!Abierto("A.Txt"));
        QCOMPARE(c.Lee("B.Txt"), QByteArray("tres\r\n"));
        lote.Termina();
        QVERIFY(!Abierto("B.Txt"));
    }
    QCOMPARE(c.Lee("A.Txt"), QByteArray("uno\r\nd\0s\r\n", 10));
    // A batch left through an error closes just the same; the failed append opened nothing.
    QDir().mkdir("C.Txt");
    try {
        LoteAgregados lote;
        AgregaLinea("A.Txt", "cuatro");
        AgregaLinea("C.Txt", "x");
        QFAIL("no error");
    } catch (const ErrorES& e) {
        QCOMPARE(e.Codigo(), EISDIR);
    }
    QVERIFY(!Abierto("A.Txt"));
    // A write the disk refuses inside a batch closes the file; the next append opens it again.
    {
        LoteAgregados lote;
        AgregaLinea("A.Txt", "lleno");
        FijaEscrituraRegistro([](int, const iovec*, int) -> ssize_t {
            errno = ENOSPC;
            return -1;
        });
        QVERIFY_THROWS_EXCEPTION(ErrorES, AgregaLinea("A.Txt", "no cabe"));
        FijaEscrituraRegistro({});
        QVERIFY(!Abierto("A.Txt"));
        AgregaLinea("A.Txt", "cabe");
        QVERIFY(Abierto("A.Txt"));
    }
    // Nested batches: the outer one closes.
    {
        LoteAgregados fuera;
        {
            LoteAgregados dentro;
            AgregaLinea("A.Txt", "cinco");
        }
        QVERIFY(Abierto("A.Txt"));
    }
    QVERIFY(!Abierto("A.Txt"));
    // Out of a batch nothing stays open.
    AgregaLinea("A.Txt", "seis");
    QVERIFY(!Abierto("A.Txt"));
    QCOMPARE(c.Lee("A.Txt"),
             QByteArray("uno\r\nd\0s\r\ncuatro\r\nlleno\r\ncabe\r\ncinco\r\nseis\r\n", 44));
}

QTEST_GUILESS_MAIN(PruebaUtil)
#include "test_util.moc"
