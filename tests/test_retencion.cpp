// SPDX-License-Identifier: GPL-3.0-or-later
// Months unattended: the retention rule over a folder of day's files (what it compresses,
// removes and leaves alone), a compression cut short, a small disk; the events file of the
// port's changes; and the compressed days read back like plain ones.
#include "app/Archivado.h"
#include "app/Memo.h"
#include "dias/Eventos.h"
#include "dias/NombreDia.h"
#include "retencion/ReglaRetencion.h"
#include "retencion/Retencion.h"
#include "retencion/TareaRetencion.h"
#include "tests/BancoVentana.h"
#include "util/Formato.h"

#include <QDate>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace {
constexpr int Hoy = 20261215;

int Fecha(int edad) {
    const QDate d = QDate(2026, 12, 15).addDays(-edad);
    return d.year() * 10000 + d.month() * 100 + d.day();
}
QString Nombre(int edad, std::string_view prefijo = PrefijoDatos) {
    return QString::fromStdString(NombreArchivoDia(Fecha(edad), prefijo));
}

// When a day's file was last written to: the end of its day.
QDateTime Cambio(int edad) { return QDateTime(QDate(2026, 12, 15).addDays(-edad), QTime(23, 59)); }

// A file last written at the end of its day, `edad` days before today: nothing younger than
// a day is compressed or removed.
void Envejece(const QString& ruta, int edad) {
    const timespec t{Cambio(edad).toSecsSinceEpoch(), 0};
    const timespec tiempos[2] = {t, t};
    QVERIFY2(::utimensat(AT_FDCWD, QFile::encodeName(ruta).constData(), tiempos,
                         AT_SYMLINK_NOFOLLOW) == 0,
             qPrintable(ruta));
}

// Records of a day as the recorder writes them; `semilla` makes each file's own.
QByteArray Registros(int cuantos, int semilla) {
    QByteArray t;
    for (int i = 0; i < cuantos; ++i)
        t += QStringLiteral("%1:%2:%3 (10)DAT T=%4 H=%5(13)\r\n")
                 .arg(i / 3600 % 24, 2)
                 .arg(i / 60 % 60, 2, 10, QChar('0'))
                 .arg(i % 60, 2, 10, QChar('0'))
                 .arg(20 + (i * 7 + semilla) % 50 / 10.0)
                 .arg(semilla)
                 .toLatin1();
    return t;
}

// Bytes nothing can compress.
QByteArray Azar(int cuantos) {
    QByteArray t(cuantos, '\0');
    QRandomGenerator g(7);
    g.fillRange(reinterpret_cast<quint32*>(t.data()), cuantos / 4);
    return t;
}

// A gzip file of `miembros`, one member each, as gzip or an earlier compression writes it.
void EscribeGz(const QString& ruta, const QList<QByteArray>& miembros) {
    QByteArray todo;
    for (const QByteArray& m : miembros) {
        z_stream z{};
        QVERIFY(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK);
        QByteArray salida(int(deflateBound(&z, uLong(m.size()))), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m.constData()));
        z.avail_in = uInt(m.size());
        z.next_out = reinterpret_cast<Bytef*>(salida.data());
        z.avail_out = uInt(salida.size());
        QCOMPARE(deflate(&z, Z_FINISH), Z_STREAM_END);
        salida.truncate(int(z.total_out));
        deflateEnd(&z);
        todo += salida;
    }
    QFile f(ruta);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(todo);
}

// What a gzip file holds, every member; a null array when it is damaged.
QByteArray LeeGz(const QString& ruta) {
    const QByteArray comprimido = CarpetaTrabajo::LeeRuta(ruta);
    QByteArray t;
    z_stream z{};
    inflateInit2(&z, 15 + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(comprimido.constData()));
    z.avail_in = uInt(comprimido.size());
    char trozo[65536];
    while (z.avail_in > 0) {
        z.next_out = reinterpret_cast<Bytef*>(trozo);
        z.avail_out = sizeof trozo;
        const int r = inflate(&z, Z_NO_FLUSH);
        t.append(trozo, int(sizeof trozo - z.avail_out));
        if (r == Z_STREAM_END)
            inflateReset(&z);
        else if (r != Z_OK) {
            inflateEnd(&z);
            return {};
        }
    }
    inflateEnd(&z);
    return t;
}

QStringList Listado(const QString& carpeta) {
    QDir d(carpeta);
    return d.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                       QDir::Name);
}

// One pass of the rule over the working folder, in its worker, as the program runs it; the
// log lines it sent back.
QStringList UnaPasada(const ReglaRetencion& regla, const QString& carpeta = QDir::currentPath()) {
    TareaRetencion tarea(regla, carpeta);
    QStringList lineas;
    QObject::connect(&tarea, &TareaRetencion::Anota, [&](const QString& l) { lineas << l; });
    QSignalSpy fin(&tarea, &TareaRetencion::PasadaTerminada);
    tarea.Pasa(Hoy);
    if (!fin.wait(60000)) qWarning("the pass did not end");
    return lineas;
}

ReglaRetencion Regla(int comprimir, int borrar) {
    ReglaRetencion r;
    r.comprimirDias = comprimir;
    r.borrarDias = borrar;
    return r;
}

// The real program, started in `carpeta` with `argumentos`, its configuration looked up in
// that folder only.
QProcessEnvironment EntornoPrograma(const QString& carpeta) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("XDG_CONFIG_HOME", carpeta + "/config");
    e.insert("QT_QPA_PLATFORM", "offscreen");
    e.remove("DISPLAY");
    return e;
}

using Resultado = Ejecucion;
Resultado Ejecuta(const QStringList& argumentos) {
    return EjecutaPrograma(QStringLiteral(KIVO_SERIALKIVO), argumentos,
                           EntornoPrograma(QDir::currentPath()));
}

// A small file system of its own (tmpfs), for the free-space rule. Mounting needs root and a
// system that lets a test mount; elsewhere the test says why it cannot run.
struct DiscoPequeno {
    QTemporaryDir punto;
    bool montado = false;
    QString motivo;
    explicit DiscoPequeno(const char* tamano) {
        const QByteArray opciones = QByteArray("size=") + tamano + ",mode=0755";
        montado = ::mount("tmpfs", punto.path().toLocal8Bit().constData(), "tmpfs",
                          MS_NOSUID | MS_NODEV, opciones.constData()) == 0;
        if (!montado)
            motivo = QStringLiteral("no se puede montar un tmpfs aquí (%1)")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    ~DiscoPequeno() {
        if (montado) ::umount2(punto.path().toLocal8Bit().constData(), MNT_DETACH);
    }
    QString Ruta(const QString& nombre) const { return punto.filePath(nombre); }
};

void Escribe(const QString& ruta, const QByteArray& bytes) {
    QFile f(ruta);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(ruta));
    QCOMPARE(f.write(bytes), bytes.size());
}
} // namespace

class PruebaRetencion : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        DispositivoPty::CarpetaEnlaces();
        // No rule of the machine's user may count here.
        qputenv("XDG_CONFIG_HOME", configuracion_.path().toLocal8Bit());
    }
    void reglaDelArchivo_data();
    void reglaDelArchivo();
    void pasada_data();
    void pasada();
    void diaComprimidoAntes_data();
    void diaComprimidoAntes();
    void espacioLibre_data();
    void espacioLibre();
    void sinEspacioParaComprimir();
    void programaMatadoAlComprimir();
    void eventosDelPuerto();
    void tramosAusencia_data();
    void tramosAusencia();
    void csvComprimido_data();
    void csvComprimido();
    void gzDanado_data();
    void gzDanado();
    void parcialAjeno_data();
    void parcialAjeno();
    void recienteSeConserva();
    void grabadorAnade();
    void duenoAjeno();
    void relojNoConcuerda_data();
    void relojNoConcuerda();

  private:
    QTemporaryDir configuracion_;
};

void PruebaRetencion::reglaDelArchivo_data() {
    QTest::addColumn<QByteArray>("texto");
    QTest::addColumn<int>("comprimir");
    QTest::addColumn<int>("borrar");
    QTest::addColumn<double>("porcentaje");
    QTest::addColumn<qulonglong>("bytes");
    QTest::addColumn<QStringList>("avisos");
    QTest::newRow("todo") << QByteArray("# retención\ncomprimir_despues_de_dias = 7\r\n"
                                        "borrar_despues_de_dias=60\nespacio_libre_minimo=5%\n")
                          << 7 << 60 << 5.0 << 0ull << QStringList{};
    QTest::newRow("tamaños") << QByteArray("espacio_libre_minimo=500M\n") << 0 << 0 << 0.0
                             << 500000000ull << QStringList{};
    QTest::newRow("tamaño en G con decimales") << QByteArray("espacio_libre_minimo=1.5g\n") << 0
                                               << 0 << 0.0 << 1500000000ull << QStringList{};
    const QString a = QStringLiteral(" Archivo R, línea %1: %2; se ignora");
    QTest::newRow("líneas malas")
        << QByteArray("comprimir_despues_de_dias=0\nborrar_despues_de_dias=-3\n"
                      "espacio_libre_minimo=100%\nsolo texto\ncompresion=9\n"
                      "espacio_libre_minimo=5 %\nborrar_despues_de_dias=30\n"
                      "borrar_despues_de_dias=40\n")
        << 0 << 30 << 0.0 << 0ull
        << QStringList{a.arg(1).arg("se espera un número de días, de 1 a 36500"),
                       a.arg(2).arg("se espera un número de días, de 1 a 36500"),
                       a.arg(3).arg("se espera un porcentaje (5%) o un tamaño (500M, 2G)"),
                       a.arg(4).arg("se espera clave=valor"),
                       a.arg(5).arg("clave desconocida compresion"),
                       a.arg(6).arg("se espera un porcentaje (5%) o un tamaño (500M, 2G)"),
                       a.arg(8).arg("borrar_despues_de_dias ya está en la línea 7")};
}

void PruebaRetencion::reglaDelArchivo() {
    QFETCH(QByteArray, texto);
    CarpetaTrabajo carpeta;
    carpeta.Escribe("retencion.conf", texto);
    const std::string ruta = carpeta.Ruta("retencion.conf").toStdString();
    const LecturaRetencion r = LeeRetencion(ruta);
    QCOMPARE(r.archivo, ruta);
    QTEST(r.regla.comprimirDias, "comprimir");
    QTEST(r.regla.borrarDias, "borrar");
    QTEST(r.regla.porcentajeLibre, "porcentaje");
    QTEST(qulonglong(r.regla.bytesLibres), "bytes");
    QStringList avisos;
    for (const std::string& l : r.avisos)
        avisos << QString::fromStdString(l).replace(QString::fromStdString(ruta), "R");
    QTEST(avisos, "avisos");

    // Without the option and without a file of the user or the system: no rule at all.
    if (QTest::currentDataTag() == QByteArray("todo")) {
        const LecturaRetencion ninguna = LeeRetencion();
        QVERIFY(ninguna.archivo.empty() || !QFileInfo::exists("/etc/serialkivo/retencion.conf"));
        if (ninguna.archivo.empty()) QVERIFY(!ninguna.regla.Activa());
        const LecturaRetencion falta = LeeRetencion(carpeta.Ruta("otra.conf").toStdString());
        QCOMPARE(QString::fromStdString(falta.avisos.at(0)),
                 " Archivo " + carpeta.Ruta("otra.conf") +
                     ": no se puede leer (no existe); no se comprime ni se borra nada");
        QVERIFY(!falta.regla.Activa());
    }
}

void PruebaRetencion::pasada_data() {
    QTest::addColumn<int>("comprimir");
    QTest::addColumn<int>("borrar");
    QTest::newRow("sin regla") << 0 << 0;
    QTest::newRow("comprimir después de 7 días") << 7 << 0;
    QTest::newRow("borrar después de 60 días") << 0 << 60;
    QTest::newRow("comprimir 7, borrar 20") << 7 << 20;
    QTest::newRow("comprimir 1, borrar 1") << 1 << 1;
}

// A folder of 48 entries: day's files of both kinds, plain and compressed, of many ages; today's
// and a later day's; a read-only one; and things at day's names that are no day's files of
// ours (links, a folder) or names that only look like them. One pass, then what is left.
void PruebaRetencion::pasada() {
    QFETCH(int, comprimir);
    QFETCH(int, borrar);
    CarpetaTrabajo carpeta;
    QTemporaryDir fuera;
    struct Dia {
        QString nombre;
        int edad;
        bool comprimido;
        QByteArray contenido; // what it holds, uncompressed
    };
    QList<Dia> dias;                  // the files the rule may act on
    QMap<QString, QByteArray> ajenos; // left alone whatever the rule: name and bytes
    const auto dia = [&](int edad, std::string_view prefijo, bool gz) {
        const QByteArray t = Registros(50 + edad, edad);
        const QString n = Nombre(edad, prefijo) + (gz ? ".gz" : "");
        if (gz)
            EscribeGz(carpeta.Ruta(n), {t});
        else
            carpeta.Escribe(n, t);
        QFile f(carpeta.Ruta(n));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(Cambio(edad), QFileDevice::FileModificationTime));
        dias << Dia{n, edad, gz, t};
    };
    for (int edad = 1; edad <= 24; ++edad)
        if (edad != 12) dia(edad, PrefijoDatos, false);
    for (int edad = 61; edad <= 66; ++edad) dia(edad, PrefijoDatos, true);
    for (int edad : {3, 30, 70}) dia(edad, PrefijoEventos, false);
    dia(80, PrefijoEventos, true);
    const auto ajeno = [&](const QString& n, const QByteArray& t) {
        carpeta.Escribe(n, t);
        ajenos[n] = t;
    };
    ajeno(Nombre(0), Registros(10, 0));                 // today's
    ajeno(Nombre(0, PrefijoEventos), " 0:00:01 x\r\n"); // today's events
    ajeno(Nombre(-1), Registros(10, 1));                // a later day: the clock was set back
    for (const char* n : {"SAL_20261301.Txt", "SAL_2026110.Txt", "sal_20261101.txt",
                          "SAL_20261101.Txt.bak", "SAL_20261101.TXT", "XSAL_20261101.Txt",
                          "SAL_20261101.Txt.gz.tmp", "EVENTOS_20261101.log"})
        ajeno(n, Registros(5, 2));
    // Made read-only by its owner: kept.
    ajeno(Nombre(12), Registros(10, 12));
    Envejece(carpeta.Ruta(Nombre(12)), 12);
    QVERIFY(QFile::setPermissions(carpeta.Ruta(Nombre(12)), QFile::ReadOwner | QFile::ReadGroup));
    // Links at day's names, to a file elsewhere and to nothing; a folder at a day's name.
    const QString destino = fuera.filePath("destino.Txt");
    Escribe(destino, Registros(20, 40));
    QVERIFY(QFile::link(destino, carpeta.Ruta(Nombre(40))));
    QVERIFY(QFile::link(fuera.filePath("nada"), carpeta.Ruta(Nombre(41))));
    QVERIFY(QDir().mkdir(carpeta.Ruta(Nombre(42))));
    QCOMPARE(dias.size() + ajenos.size() + 3, 48);

    const QStringList lineas = UnaPasada(Regla(comprimir, borrar));

    QStringList esperado = ajenos.keys();
    esperado << Nombre(40) << Nombre(41) << Nombre(42);
    QStringList esperadas;
    for (const Dia& d : dias) {
        if (borrar > 0 && d.edad > borrar) {
            esperadas << " Archivo " + d.nombre + " borrado (más de " + QString::number(borrar) +
                             (borrar == 1 ? " día)" : " días)");
            continue;
        }
        const bool aComprimir = comprimir > 0 && d.edad > comprimir && !d.comprimido;
        const QString queda = d.nombre + (aComprimir ? ".gz" : "");
        esperado << queda;
        QCOMPARE(aComprimir || d.comprimido ? LeeGz(carpeta.Ruta(queda)) : carpeta.Lee(queda),
                 d.contenido);
        if (aComprimir) {
            QVERIFY(
                lineas
                    .filter(QRegularExpression("^ Archivo " + QRegularExpression::escape(d.nombre) +
                                               " comprimido \\([0-9.]+ K?B → [0-9.]+ K?B\\)$"))
                    .size() == 1);
            // The day's last change is kept, as gzip keeps it.
            QCOMPARE(QFileInfo(carpeta.Ruta(queda)).lastModified(), Cambio(d.edad));
        }
    }
    esperado.sort();
    QCOMPARE(Listado(carpeta.Ruta(".")), esperado);
    for (auto it = ajenos.begin(); it != ajenos.end(); ++it)
        QCOMPARE(carpeta.Lee(it.key()), it.value());
    QCOMPARE(CarpetaTrabajo::LeeRuta(destino), Registros(20, 40));
    QVERIFY(QFileInfo(carpeta.Ruta(Nombre(40))).isSymLink());
    QVERIFY(QFileInfo(carpeta.Ruta(Nombre(42))).isDir());
    for (const QString& l : esperadas) QVERIFY2(lineas.contains(l), qPrintable(l));
    // The read-only file is told once when the rule would act on it.
    const bool debido = (comprimir > 0 && 12 > comprimir) || (borrar > 0 && 12 > borrar);
    QCOMPARE(lineas.filter("de solo lectura").size(), debido ? 1 : 0);
    if (debido)
        QVERIFY(lineas.contains(" Archivo " + Nombre(12) + " de solo lectura: se conserva"));
    QCOMPARE(lineas.size(),
             lineas.filter(" comprimido (").size() + esperadas.size() + (debido ? 1 : 0));

    // Each action once: a second pass finds nothing more to do.
    const QStringList segunda = UnaPasada(Regla(comprimir, borrar));
    QCOMPARE(Listado(carpeta.Ruta(".")), esperado);
    QCOMPARE(segunda.filter(" comprimido (").size() + segunda.filter(" borrado (").size(), 0);
}

void PruebaRetencion::diaComprimidoAntes_data() {
    QTest::addColumn<bool>("yaDentro");
    // Records that waited for their file reached the plain file after its day was compressed:
    // they are added to the compressed file.
    QTest::newRow("registros después") << false;
    // A pass stopped between its rename and the removal of the plain file: the compressed file
    // holds the plain one already, which must not go in twice.
    QTest::newRow("pasada interrumpida antes de borrar") << true;
}

void PruebaRetencion::diaComprimidoAntes() {
    QFETCH(bool, yaDentro);
    CarpetaTrabajo carpeta;
    const QByteArray antes = Registros(300, 1), despues = Registros(40, 2);
    const QByteArray plano = yaDentro ? antes : despues;
    EscribeGz(carpeta.Ruta(Nombre(10) + ".gz"), {antes});
    carpeta.Escribe(Nombre(10), plano);
    Envejece(carpeta.Ruta(Nombre(10) + ".gz"), 10);
    Envejece(carpeta.Ruta(Nombre(10)), 10);
    const QStringList lineas = UnaPasada(Regla(3, 0));
    QCOMPARE(Listado(carpeta.Ruta(".")), QStringList{Nombre(10) + ".gz"});
    QCOMPARE(LeeGz(carpeta.Ruta(Nombre(10) + ".gz")), yaDentro ? antes : antes + despues);
    QCOMPARE(lineas.size(), 1);
    QVERIFY(lineas[0].startsWith(" Archivo " + Nombre(10) + " comprimido ("));
}

void PruebaRetencion::espacioLibre_data() {
    QTest::addColumn<QString>("minimo");
    // A 4 MB disk: five compressed days of 160 KB, five plain days and today's of 400 KB, and
    // 40 KB of something else: about 0.9 MB free. The minimum (1.9 MB, 2 MB) is met once the
    // compressed days and the oldest plain one are gone (2.1 MB).
    QTest::newRow("porcentaje") << "45%";
    QTest::newRow("tamaño") << "2M";
}

void PruebaRetencion::espacioLibre() {
    QFETCH(QString, minimo);
    DiscoPequeno disco("4m");
    if (!disco.montado) QSKIP(qPrintable(disco.motivo));
    for (int edad = 20; edad <= 24; ++edad) {
        Escribe(disco.Ruta(Nombre(edad) + ".gz"), Azar(160 * 1024));
        Envejece(disco.Ruta(Nombre(edad) + ".gz"), edad);
    }
    for (int edad = 1; edad <= 5; ++edad) {
        Escribe(disco.Ruta(Nombre(edad)), Azar(400 * 1024));
        Envejece(disco.Ruta(Nombre(edad)), edad);
    }
    Escribe(disco.Ruta(Nombre(0)), Azar(400 * 1024));
    Escribe(disco.Ruta("otro.bin"), Azar(40 * 1024)); // not ours: never removed
    ReglaRetencion regla;
    QVERIFY(LeeEspacio(minimo.toStdString(), regla.porcentajeLibre, regla.bytesLibres));
    regla.textoLibre = minimo.toStdString();
    const QStringList lineas = UnaPasada(regla, disco.punto.path());
    QStringList esperadas;
    for (int edad : {24, 23, 22, 21, 20})
        esperadas << " Archivo " + Nombre(edad) + ".gz borrado (espacio libre menor que " + minimo +
                         ")";
    esperadas << " Archivo " + Nombre(5) + " borrado (espacio libre menor que " + minimo + ")";
    QCOMPARE(lineas, esperadas);
    QStringList quedan{Nombre(0), Nombre(1), Nombre(2), Nombre(3), Nombre(4), "otro.bin"};
    quedan.sort();
    QCOMPARE(Listado(disco.punto.path()), quedan);
}

// The disk fills up in the middle of a compression: the plain file stays whole, the temporary
// file goes, and the log says why, once.
void PruebaRetencion::sinEspacioParaComprimir() {
    DiscoPequeno disco("1m");
    if (!disco.montado) QSKIP(qPrintable(disco.motivo));
    const QByteArray contenido = Azar(600 * 1024);
    Escribe(disco.Ruta(Nombre(9)), contenido);
    Envejece(disco.Ruta(Nombre(9)), 9);
    TareaRetencion tarea(Regla(2, 0), disco.punto.path());
    QStringList lineas;
    connect(&tarea, &TareaRetencion::Anota, [&](const QString& l) { lineas << l; });
    QSignalSpy fin(&tarea, &TareaRetencion::PasadaTerminada);
    for (int i = 0; i < 2; ++i) {
        tarea.Pasa(Hoy);
        QVERIFY(fin.wait(60000));
    }
    QCOMPARE(lineas, QStringList{" Archivo " + Nombre(9) +
                                 " no se pudo comprimir: no hay espacio en el disco"});
    QCOMPARE(Listado(disco.punto.path()), QStringList{Nombre(9)});
    QCOMPARE(CarpetaTrabajo::LeeRuta(disco.Ruta(Nombre(9))), contenido);
}

// The real program killed while it compresses a large old day: every record is still there to
// read, and the next start cleans up and finishes the work.
void PruebaRetencion::programaMatadoAlComprimir() {
    CarpetaTrabajo carpeta;
    QByteArray grande;
    for (int i = 0; grande.size() < 80 * 1000 * 1000; ++i) grande += Registros(2000, i);
    carpeta.Escribe(Nombre(5), grande);
    Envejece(carpeta.Ruta(Nombre(5)), 5);
    carpeta.Escribe("retencion.conf", "comprimir_despues_de_dias=2\n");
    const QByteArray csvAntes = Ejecuta({"--csv", Nombre(5)}).salida;
    QVERIFY(csvAntes.count('\n') > 1000000);
    const QStringList argumentos{"--headless", "--port", "COM1=" + carpeta.Ruta("no-hay"),
                                 "--retencion-conf", "retencion.conf"};
    const QString parcial = carpeta.Ruta(Nombre(5) + ".gz.parcial");
    {
        QProcess p;
        p.setProcessEnvironment(EntornoPrograma(carpeta.Ruta(".")));
        p.start(QStringLiteral(KIVO_SERIALKIVO), argumentos);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(parcial).size() > 0, 60000);
        ::kill(pid_t(p.processId()), SIGKILL);
        QVERIFY(p.waitForFinished(5000));
    }
    QCOMPARE(carpeta.Lee(Nombre(5)), grande);
    QVERIFY(!QFileInfo::exists(carpeta.Ruta(Nombre(5) + ".gz")));
    QCOMPARE(Ejecuta({"--csv", Nombre(5)}).salida, csvAntes);

    QProcess p;
    p.setProcessEnvironment(EntornoPrograma(carpeta.Ruta(".")));
    p.start(QStringLiteral(KIVO_SERIALKIVO), argumentos);
    QByteArray salida;
    QTRY_VERIFY_WITH_TIMEOUT((salida += p.readAllStandardOutput()).contains(" comprimido ("),
                             180000);
    p.terminate();
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 0);
    salida += p.readAllStandardOutput();
    const QStringList lineas = QString::fromUtf8(salida).split('\n');
    QVERIFY(lineas
                .filter(QRegularExpression("^[ 12][0-9]:[0-5][0-9]:[0-5][0-9] Archivo " +
                                           QRegularExpression::escape(Nombre(5)) +
                                           ".gz.parcial borrado \\(compresión interrumpida\\)$"))
                .size() == 1);
    QVERIFY(lineas
                .filter(QRegularExpression(" Archivo " + QRegularExpression::escape(Nombre(5)) +
                                           " comprimido \\(8[0-9].[0-9] MB → [0-9.]+ MB\\)$"))
                .size() == 1);
    QVERIFY(!QFileInfo::exists(carpeta.Ruta(Nombre(5))));
    QVERIFY(!QFileInfo::exists(parcial));
    QCOMPARE(Ejecuta({"--csv", Nombre(5) + ".gz"}).salida, csvAntes);
    // The two runs' starts, and the end of the second (the first was killed: no end).
    const QStringList eventos =
        QString::fromUtf8(
            carpeta.Lee(QString::fromStdString(NombreArchivoDia(FechaEntera(), PrefijoEventos))))
            .split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(eventos.filter(QString::fromLatin1(TextoInicioPrograma.data())).size(), 2);
    QVERIFY(eventos.last().endsWith(QString::fromLatin1(TextoFinPrograma.data())));
}

// The port's changes go to the events file, time-stamped, with the log's own texts; the log
// itself gets nothing more than without it.
void PruebaRetencion::eventosDelPuerto() {
    auto dev = std::make_unique<DispositivoPty>();
    Programa p(Ajustes({9600, 0, 8, 0, 1, 1100, 5, 1100, 250, 0, 50, 100}));
    RelojFijo reloj(20240305, 90000);
    auto archivado = std::make_unique<Archivado>(*p);
    QVERIFY(!archivado->Retencion()); // no rule: nothing compressed or removed
    const QStringList logInicial = p.Log();
    reloj.Fija(20240305, 90005);
    p.Inicializa();
    reloj.Fija(20240305, 91000);
    dev.reset();
    QTRY_COMPARE_WITH_TIMEOUT(p.Log().last(), QString(" 9:10:00 Puerto COM1 Desconectado"), 3000);
    reloj.Fija(20240305, 92000);
    DispositivoPty otro;
    p.Inicializa();
    QVERIFY(p->PuertoAbierto);
    reloj.Fija(20240305, 93000);
    p->BotCerrarClick();
    reloj.Fija(20240305, 93500);
    p.Inicializa();
    reloj.Fija(20240305, 94000);
    p->BotSalirClick(); // closes the port: the log says nothing of it
    reloj.Fija(20240305, 94001);
    archivado->Termina();
    archivado.reset();

    const QString abierto = p.Log().filter("Inicializado OK").first();
    QVERIFY(abierto.startsWith(" Puerto COM1 Inicializado OK 9600 Paridad:0"));
    const QStringList cambios{abierto, " 9:10:00 Puerto COM1 Desconectado", abierto,
                              " Puerto COM1 Cerrado ", abierto};
    QCOMPARE(p.Log(), logInicial + cambios);
    const QByteArray a = abierto.toUtf8();
    QCOMPARE(p.carpeta.Lee("EVENTOS_20240305.Txt"), " 9:00:00 Programa iniciado\r\n"
                                                    " 9:00:05" +
                                                        a +
                                                        "\r\n"
                                                        " 9:10:00 Puerto COM1 Desconectado\r\n"
                                                        " 9:20:00" +
                                                        a +
                                                        "\r\n"
                                                        " 9:30:00 Puerto COM1 Cerrado \r\n"
                                                        " 9:35:00" +
                                                        a +
                                                        "\r\n"
                                                        " 9:40:00 Puerto COM1 Cerrado \r\n"
                                                        " 9:40:01 Programa terminado\r\n");
    // Read back: the spans when nothing could be recorded.
    const auto tramos = TramosAusencia(p.carpeta.Ruta("."), 20240305);
    QCOMPARE(tramos.size(), size_t(5));
    const auto t = [](int h, int m, int s) { return h * 3600 + m * 60 + s; };
    const std::pair<int, int> esperados[] = {{t(9, 0, 0), t(9, 0, 5)},
                                             {t(9, 10, 0), t(9, 20, 0)},
                                             {t(9, 30, 0), t(9, 35, 0)},
                                             {t(9, 40, 0), t(9, 40, 1)},
                                             {t(9, 40, 1), 86400}};
    const MotivoAusencia motivos[] = {MotivoAusencia::Cerrado, MotivoAusencia::Desconectado,
                                      MotivoAusencia::Cerrado, MotivoAusencia::Cerrado,
                                      MotivoAusencia::SinPrograma};
    for (size_t i = 0; i < tramos.size(); ++i) {
        QCOMPARE(tramos[i].desde, esperados[i].first);
        QCOMPARE(tramos[i].hasta, esperados[i].second);
        QCOMPARE(tramos[i].motivo, motivos[i]);
    }
}

void PruebaRetencion::gzDanado_data() {
    QTest::addColumn<QByteArray>("danado");
    QByteArray gz;
    {
        CarpetaTrabajo c;
        EscribeGz(c.Ruta("x.gz"), {Registros(300, 5)});
        gz = c.Lee("x.gz");
    }
    QTest::newRow("bytes al azar") << Azar(4096);
    QTest::newRow("cortado") << gz.left(gz.size() / 2);
    QTest::newRow("sin su cola") << gz.chopped(4);
    QTest::newRow("texto plano") << Registros(30, 6);
    QTest::newRow("vacío") << QByteArray();
    QTest::newRow("basura detrás") << gz + "basura";
}

// A compressed file beside a plain day that does not read whole is never added to nor
// replaced: it is put aside as it is, said once, and the plain day is compressed alone.
void PruebaRetencion::gzDanado() {
    QFETCH(QByteArray, danado);
    CarpetaTrabajo carpeta;
    const QByteArray plano = Registros(200, 9);
    const QString gz = Nombre(10) + ".gz";
    carpeta.Escribe(gz, danado);
    carpeta.Escribe(Nombre(10), plano);
    Envejece(carpeta.Ruta(gz), 10);
    Envejece(carpeta.Ruta(Nombre(10)), 10);
    const QStringList lineas = UnaPasada(Regla(3, 0));
    QCOMPARE(Listado(carpeta.Ruta(".")), (QStringList{gz, gz + ".dañado"}));
    QCOMPARE(carpeta.Lee(gz + ".dañado"), danado);
    QCOMPARE(LeeGz(carpeta.Ruta(gz)), plano);
    QCOMPARE(lineas.size(), 2);
    QCOMPARE(lineas[0], " Archivo " + gz + " dañado: apartado como " + gz + ".dañado");
    QVERIFY(lineas[1].startsWith(" Archivo " + Nombre(10) + " comprimido ("));
    QCOMPARE(UnaPasada(Regla(3, 0)), QStringList());
    QCOMPARE(carpeta.Lee(gz + ".dañado"), danado);
}

void PruebaRetencion::parcialAjeno_data() {
    QTest::addColumn<QString>("que");
    QTest::newRow("enlace") << "enlace";
    QTest::newRow("carpeta") << "carpeta";
    QTest::newRow("fifo") << "fifo";
}

// Something at a compression's temporary name that no compression of ours made is put aside,
// said once, and the day is compressed all the same.
void PruebaRetencion::parcialAjeno() {
    QFETCH(QString, que);
    CarpetaTrabajo carpeta;
    const QByteArray plano = Registros(100, 3);
    carpeta.Escribe(Nombre(10), plano);
    Envejece(carpeta.Ruta(Nombre(10)), 10);
    const QString parcial = Nombre(10) + ".gz.parcial";
    const QByteArray ruta = QFile::encodeName(carpeta.Ruta(parcial));
    if (que == "enlace") QVERIFY(::symlink("/etc/passwd", ruta.constData()) == 0);
    if (que == "carpeta") QVERIFY(::mkdir(ruta.constData(), 0755) == 0);
    if (que == "fifo") QVERIFY(::mkfifo(ruta.constData(), 0644) == 0);
    const QStringList lineas = UnaPasada(Regla(3, 0));
    QCOMPARE(Listado(carpeta.Ruta(".")), (QStringList{Nombre(10) + ".gz", parcial + ".apartado"}));
    QCOMPARE(LeeGz(carpeta.Ruta(Nombre(10) + ".gz")), plano);
    QCOMPARE(lineas.size(), 2);
    QCOMPARE(lineas[0], " Archivo " + parcial + " no es de una compresión: apartado como " +
                            parcial + ".apartado");
    QVERIFY(lineas[1].startsWith(" Archivo " + Nombre(10) + " comprimido ("));
    QCOMPARE(UnaPasada(Regla(3, 0)), QStringList());
}

// An old day's file written to within the last day (records that waited for their file) is
// neither compressed nor removed, however old its day.
void PruebaRetencion::recienteSeConserva() {
    CarpetaTrabajo carpeta;
    const QByteArray plano = Registros(50, 4);
    carpeta.Escribe(Nombre(30), plano);
    carpeta.Escribe(Nombre(31), plano);
    const InstanteRetencion ahora{Hoy, SegundosLocales(Hoy, 120000), 1000};
    const timespec t{time_t(ahora.segundos - 3600), 0};
    const timespec tiempos[2] = {t, t};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(carpeta.Ruta(Nombre(30))).constData(), tiempos,
                        0) == 0);
    Envejece(carpeta.Ruta(Nombre(31)), 31);
    for (const ReglaRetencion& regla : {Regla(3, 0), Regla(0, 10)}) {
        TareaRetencion tarea(regla, carpeta.Ruta("."));
        QSignalSpy fin(&tarea, &TareaRetencion::PasadaTerminada);
        tarea.Pasa(ahora);
        QVERIFY(fin.wait(60000));
        QCOMPARE(carpeta.Lee(Nombre(30)), plano);
    }
    QVERIFY(!QFileInfo::exists(carpeta.Ruta(Nombre(31))));
}

// The recorder appends to an old day's file while it is compressed: the file is kept while
// the recorder holds it, and the next pass adds only what came after; each record once.
void PruebaRetencion::grabadorAnade() {
    CarpetaTrabajo carpeta;
    const std::string nombre = carpeta.Ruta(Nombre(10)).toStdString();
    const QByteArray antes = Registros(100, 1);
    carpeta.Escribe(Nombre(10), antes);
    {
        LoteAgregados lote; // the file stays open, as in a receive phase
        AgregaLinea(nombre, "12:00:00 tarde 1");
        Envejece(carpeta.Ruta(Nombre(10)), 10);
        QCOMPARE(UnaPasada(Regla(3, 0)).filter(" comprimido (").size(), 1);
        QCOMPARE(Listado(carpeta.Ruta(".")), (QStringList{Nombre(10), Nombre(10) + ".gz"}));
        AgregaLinea(nombre, "12:00:01 tarde 2");
        lote.Termina();
    }
    AgregaLinea(nombre, "12:00:02 tarde 3");
    Envejece(carpeta.Ruta(Nombre(10)), 10);
    UnaPasada(Regla(3, 0));
    QCOMPARE(Listado(carpeta.Ruta(".")), QStringList{Nombre(10) + ".gz"});
    QCOMPARE(LeeGz(carpeta.Ruta(Nombre(10) + ".gz")),
             antes + "12:00:00 tarde 1\r\n12:00:01 tarde 2\r\n12:00:02 tarde 3\r\n");
}

// A pass of another user (nobody) over a folder both may write, on a day of root's: the
// compressed file could not be root's, so the day stays plain, said once.
void PruebaRetencion::duenoAjeno() {
    if (::geteuid() != 0) QSKIP("hace falta root para dejar un día de otro usuario");
    QTemporaryDir dir;
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);
    const QByteArray plano = Registros(100, 8);
    Escribe(dir.filePath(Nombre(10)), plano);
    Envejece(dir.filePath(Nombre(10)), 10);
    int tubo[2];
    QVERIFY(::pipe(tubo) == 0);
    const pid_t hijo = ::fork();
    QVERIFY(hijo >= 0);
    if (hijo == 0) {
        ::close(tubo[0]);
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        Retencion r(Regla(3, 0));
        const std::atomic<bool> cancelar{false};
        const InstanteRetencion ahora{Hoy, SegundosLocales(Hoy, 120000), 0};
        for (int i = 0; i < 2; ++i)
            r.Pasada(QFile::encodeName(dir.path()).toStdString(), ahora, cancelar,
                     [&](const std::string& l) {
                         const std::string linea = l + '\n';
                         [[maybe_unused]] const ssize_t n =
                             ::write(tubo[1], linea.data(), linea.size());
                     });
        ::_exit(0);
    }
    ::close(tubo[1]);
    QByteArray salida;
    char trozo[4096];
    for (ssize_t n; (n = ::read(tubo[0], trozo, sizeof trozo)) > 0;) salida.append(trozo, int(n));
    ::close(tubo[0]);
    int estado = 0;
    QCOMPARE(::waitpid(hijo, &estado, 0), hijo);
    QVERIFY(WIFEXITED(estado) && WEXITSTATUS(estado) == 0);
    QCOMPARE(QString::fromUtf8(salida), " Archivo " + Nombre(10) +
                                            " se deja sin comprimir: no se pueden conservar su "
                                            "dueño y sus permisos\n");
    QCOMPARE(Listado(dir.path()), QStringList{Nombre(10)});
    QCOMPARE(CarpetaTrabajo::LeeRuta(dir.filePath(Nombre(10))), plano);
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(dir.filePath(Nombre(10))).constData(), &st) == 0);
    QCOMPARE(st.st_uid, uid_t(0));
}

void PruebaRetencion::relojNoConcuerda_data() {
    // Each pass: the clock's date and time, and the monotonic clock's seconds; how many of the
    // two old days are left after it.
    QTest::addColumn<QList<QList<qint64>>>("pasadas");
    QTest::addColumn<QList<int>>("quedan");
    QTest::addColumn<bool>("enEspera");
    const qint64 dia = 86400;
    // Started with the clock 400 days ahead: held back a day, then trusted.
    QTest::newRow("adelantado al arrancar") << QList<QList<qint64>>{{20280205, 120000, 0},
                                                                    {20280205, 130000, 3600},
                                                                    {20280206, 115959, dia - 1},
                                                                    {20280206, 120000, dia}}
                                            << QList<int>{2, 2, 2, 0} << true;
    // The clock jumps a year while running: held back from then on for a day.
    QTest::newRow("salto durante la marcha") << QList<QList<qint64>>{{20270103, 120000, 0},
                                                                     {20280205, 120000, 3600},
                                                                     {20280206, 120000, 3600 + dia}}
                                             << QList<int>{2, 2, 0} << true;
    // Clock and folder agree; a step of 30 s is no step.
    QTest::newRow("de acuerdo") << QList<QList<qint64>>{{20271210, 120000, 0},
                                                        {20271210, 130030, 3600}}
                                << QList<int>{1, 1} << false;
}

// Removal by age only when the clock and the folder agree: the newest day in the folder is
// 2027-01-02, the rule removes days older than 365.
void PruebaRetencion::relojNoConcuerda() {
    QFETCH(QList<QList<qint64>>, pasadas);
    QFETCH(QList<int>, quedan);
    QFETCH(bool, enEspera);
    CarpetaTrabajo carpeta;
    const auto nombre = [](int fecha) { return QString::fromStdString(NombreArchivoDia(fecha)); };
    for (int fecha : {20261201, 20270102}) {
        carpeta.Escribe(nombre(fecha), Registros(20, fecha % 100));
        const timespec t{time_t(SegundosLocales(fecha, 235900)), 0};
        const timespec tiempos[2] = {t, t};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(carpeta.Ruta(nombre(fecha))).constData(),
                            tiempos, 0) == 0);
    }
    TareaRetencion tarea(Regla(0, 365), carpeta.Ruta("."));
    QStringList lineas;
    connect(&tarea, &TareaRetencion::Anota, [&](const QString& l) { lineas << l; });
    QSignalSpy fin(&tarea, &TareaRetencion::PasadaTerminada);
    for (int i = 0; i < pasadas.size(); ++i) {
        const QList<qint64>& p = pasadas[i];
        tarea.Pasa(InstanteRetencion{int(p[0]), SegundosLocales(int(p[0]), int(p[1])), p[2]});
        QVERIFY(fin.wait(60000));
        QCOMPARE(Listado(carpeta.Ruta(".")).size(), quedan[i]);
    }
    QCOMPARE(lineas.filter("Retención en espera").size(), enEspera ? 1 : 0);
    if (enEspera)
        QVERIFY(lineas.contains(" Retención en espera: el reloj (2028-02-05) no concuerda con el "
                                "último registro (2027-01-02); no se borra nada"));
}

void PruebaRetencion::tramosAusencia_data() {
    QTest::addColumn<QByteArray>("anterior"); // EVENTOS_20240301.Txt.gz; none when null
    QTest::addColumn<QByteArray>("delDia");   // EVENTOS_20240305.Txt; none when null
    QTest::addColumn<QString>("tramos");      // "desde-hasta motivo ..." in seconds
    const QByteArray abierto(" Puerto COM1 Inicializado OK 9600 Paridad:0 DataBits:8 Paro:0 Auto "
                             "1100 250 1100 250 Normal");
    QTest::newRow("nada se sabe") << QByteArray() << QByteArray() << "";
    QTest::newRow("abierto desde antes, sin cambios")
        << QByteArray("23:00:00" + abierto + "\r\n") << QByteArray() << "";
    QTest::newRow("terminado antes, ningún evento hoy")
        << QByteArray("23:00:00 Programa terminado\r\n") << QByteArray() << "0-86400 0";
    QTest::newRow("desconectado desde antes, vuelve")
        << QByteArray("23:00:00 Puerto COM1 Desconectado\r\n")
        << QByteArray(" 1:00:00" + abierto + "\r\n") << "0-3600 2";
    QTest::newRow("matado sin fin, vuelve a iniciar")
        << QByteArray()
        << QByteArray(" 1:00:00 Programa iniciado\r\n 1:00:01" + abierto +
                      "\r\n 2:00:00 Programa iniciado\r\n 2:00:03" + abierto + "\r\n")
        << "3600-3601 1 7200-7203 1";
}

void PruebaRetencion::tramosAusencia() {
    QFETCH(QByteArray, anterior);
    QFETCH(QByteArray, delDia);
    CarpetaTrabajo carpeta;
    if (!anterior.isNull()) EscribeGz(carpeta.Ruta("EVENTOS_20240301.Txt.gz"), {anterior});
    if (!delDia.isNull()) carpeta.Escribe("EVENTOS_20240305.Txt", delDia);
    carpeta.Escribe("EVENTOS_20240306.Txt", " 0:00:00 Programa terminado\r\n"); // a later day
    QStringList tramos;
    for (const TramoAusencia& t : TramosAusencia(carpeta.Ruta("."), 20240305))
        tramos << QStringLiteral("%1-%2 %3").arg(t.desde).arg(t.hasta).arg(int(t.motivo));
    QTEST(tramos.join(' '), "tramos");
}

void PruebaRetencion::csvComprimido_data() {
    QTest::addColumn<QStringList>("nombres"); // as given on the command line
    QTest::addColumn<bool>("dosMiembros");
    QTest::newRow("nombre comprimido") << QStringList{Nombre(3) + ".gz"} << false;
    QTest::newRow("nombre comprimido, dos miembros") << QStringList{Nombre(3) + ".gz"} << true;
    // A script written before the rule: its plain name reads the compressed day.
    QTest::newRow("nombre plano, solo queda el comprimido") << QStringList{Nombre(3)} << false;
    QTest::newRow("con otro día plano") << QStringList{Nombre(2), Nombre(3) + ".gz"} << false;
}

// --csv of a compressed day equals --csv of the plain one; a damaged one is said.
void PruebaRetencion::csvComprimido() {
    QFETCH(QStringList, nombres);
    QFETCH(bool, dosMiembros);
    CarpetaTrabajo carpeta;
    const QByteArray dia = Registros(5000, 3) + " 9:00:00 OK(13)\r\nsin hora\r\n";
    carpeta.Escribe(Nombre(3), dia);
    carpeta.Escribe(Nombre(2), Registros(100, 2));
    QStringList planos;
    for (const QString& n : nombres) planos << QString(n).remove(".gz");
    const Resultado plano = Ejecuta(QStringList{"--csv"} + planos);
    QCOMPARE(plano.codigo, 0);
    QVERIFY(plano.salida.count('\n') > 5000);
    const int mitad = dia.indexOf('\n', dia.size() / 2) + 1;
    EscribeGz(carpeta.Ruta(Nombre(3) + ".gz"),
              dosMiembros ? QList{dia.left(mitad), dia.mid(mitad)} : QList{dia});
    QFile::remove(carpeta.Ruta(Nombre(3)));
    const Resultado comprimido = Ejecuta(QStringList{"--csv"} + nombres);
    // The two lines without a number are counted, as for the plain day.
    QCOMPARE(plano.errores, QByteArray("serialkivo: omitidos: 2 (sin n\xc3\xbamero: 2)\n"));
    QCOMPARE(comprimido.errores, plano.errores);
    QCOMPARE(comprimido.codigo, 0);
    QCOMPARE(comprimido.salida, plano.salida);
    // The chart drawn from it too.
    const Resultado dibujo =
        Ejecuta(QStringList{"--grafica"} + nombres + QStringList{"--salida", "g.png"});
    QCOMPARE(dibujo.codigo, 0);
    QVERIFY(QFileInfo(carpeta.Ruta("g.png")).size() > 0);

    // Cut short, or not gzip at all: said, with exit code 1.
    const QByteArray gz = carpeta.Lee(Nombre(3) + ".gz");
    for (const QByteArray& malo : {gz.left(gz.size() / 2), QByteArray("no es gzip\r\n")}) {
        carpeta.Escribe(Nombre(3) + ".gz", malo);
        const Resultado r = Ejecuta({"--csv", Nombre(3) + ".gz"});
        QCOMPARE(r.codigo, 1);
        QVERIFY2(r.errores.startsWith("serialkivo: no se puede leer " + Nombre(3).toUtf8() +
                                      ".gz: datos comprimidos "),
                 r.errores.constData());
    }
}

QTEST_MAIN(PruebaRetencion)
#include "test_retencion.moc"
