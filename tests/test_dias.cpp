// SPDX-License-Identifier: GPL-3.0-or-later
// The day's files as each of their readers sees them: the chart's reader (and --csv, which
// uses it), the program's --csv and --grafica --salida, the broker feed's queue and payload,
// and a retention pass, for each thing that may stand at a day's name. Every one of them must
// give the same records, in the same order, or refuse the day with the same reason, at once.
#include "datos/LectorDatos.h"
#include "dias/AbreDia.h"
#include "dias/Eventos.h"
#include "dias/FuenteDia.h"
#include "dias/NombreDia.h"
#include "grafica/VentanaGrafica.h"
#include "mqtt/CargaRegistro.h"
#include "mqtt/ColaDia.h"
#include "retencion/Retencion.h"
#include "tests/Banco.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <zlib.h>

namespace {
constexpr int Fecha = 20240305;
const QString Nombre = QStringLiteral("SAL_20240305.Txt");

// The day's records "HH:MM:SS V=n", one a second from noon.
QByteArray Registros(std::initializer_list<int> valores) {
    QByteArray texto;
    for (const int v : valores)
        texto += QStringLiteral("12:00:%1 V=%2\r\n").arg(v, 2, 10, QChar('0')).arg(v).toLatin1();
    return texto;
}

// A gzip member holding `texto`, as the retention rule writes one.
QByteArray Gzip(const QByteArray& texto) {
    QByteArray salida(int(compressBound(uLong(texto.size())) + 64), '\0');
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(texto.constData()));
    z.avail_in = uInt(texto.size());
    z.next_out = reinterpret_cast<Bytef*>(salida.data());
    z.avail_out = uInt(salida.size());
    deflate(&z, Z_FINISH);
    salida.resize(int(z.total_out));
    deflateEnd(&z);
    return salida;
}

enum class Estado { Plano, Gz, Ambos, GzDanado, Enlace, Fifo, Socket, Dispositivo, Carpeta, Falta };

// The value of V in each record of a text.
QList<int> Valores(const QByteArray& texto) {
    QList<int> v;
    for (const QByteArray& linea : texto.split('\n')) {
        const int i = linea.indexOf("V=");
        if (i >= 0) v << linea.mid(i + 2).trimmed().toInt();
    }
    return v;
}

struct Corrida {
    int codigo = -1;
    QByteArray salida, errores; // of the errors, the last line
};
// The program with `argumentos` in the working folder, waited for a bounded time.
Corrida Ejecuta(const QStringList& argumentos) {
    QProcess p;
    p.setWorkingDirectory(QDir::currentPath());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KIVO_SERIALKIVO), argumentos);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    // The program's own last line: the toolkit may say something before it.
    const QList<QByteArray> errores = p.readAllStandardError().trimmed().split('\n');
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            errores.last()};
}
} // namespace

class TestDias : public QObject {
    Q_OBJECT
  private slots:
    void CadaLector_data();
    void CadaLector();
    void DiaSeguidoVuelveASerArchivo();
    void RegistrosTardiosTrasElComprimido();
    void DiaGrandeEnDosPartes();
    void EventosEnDosPartes();
    void GzEntero_data();
    void GzEntero();
};

void TestDias::CadaLector_data() {
    QTest::addColumn<Estado>("estado");
    QTest::addColumn<QList<int>>("valores"); // the records every reader gets, in order
    QTest::addColumn<QString>("motivo");     // or why every reader refuses the day
    const QString plano = QStringLiteral("no se puede leer SAL_20240305.Txt: ");
    QTest::newRow("plano") << Estado::Plano << QList<int>{4, 5, 6} << QString();
    QTest::newRow(".gz") << Estado::Gz << QList<int>{1, 2, 3} << QString();
    QTest::newRow("los dos") << Estado::Ambos << QList<int>{1, 2, 3, 4, 5, 6} << QString();
    QTest::newRow(".gz dañado") << Estado::GzDanado << QList<int>{}
                                << QStringLiteral("no se puede leer SAL_20240305.Txt.gz: datos "
                                                  "comprimidos dañados");
    QTest::newRow("enlace") << Estado::Enlace << QList<int>{}
                            << plano + QStringLiteral("es un enlace, no un archivo del día");
    QTest::newRow("FIFO") << Estado::Fifo << QList<int>{}
                          << plano + QStringLiteral("es una FIFO, no un archivo del día");
    QTest::newRow("socket") << Estado::Socket << QList<int>{}
                            << plano + QStringLiteral("es un socket, no un archivo del día");
    QTest::newRow("dispositivo") << Estado::Dispositivo << QList<int>{}
                                 << plano +
                                        QStringLiteral("es un dispositivo, no un archivo del día");
    QTest::newRow("carpeta") << Estado::Carpeta << QList<int>{}
                             << plano + QStringLiteral("es una carpeta, no un archivo del día");
    QTest::newRow("no está") << Estado::Falta << QList<int>{}
                             << plano + QStringLiteral("no existe");
}

void TestDias::CadaLector() {
    QFETCH(Estado, estado);
    QFETCH(QList<int>, valores);
    QFETCH(QString, motivo);
    CarpetaTrabajo carpeta;
    std::unique_ptr<NoRegular> otro;
    switch (estado) {
    case Estado::Plano:
        carpeta.Escribe(Nombre, Registros({4, 5, 6}));
        break;
    case Estado::Ambos:
        carpeta.Escribe(Nombre, Registros({4, 5, 6}));
        [[fallthrough]];
    case Estado::Gz:
        carpeta.Escribe(Nombre + ".gz", Gzip(Registros({1, 2, 3})));
        break;
    case Estado::GzDanado:
        carpeta.Escribe(Nombre + ".gz", Registros({1, 2, 3}));
        break;
    case Estado::Enlace:
        otro = std::make_unique<NoRegular>(NoRegular::EnlaceAArchivo, Nombre);
        break;
    case Estado::Fifo:
        otro = std::make_unique<NoRegular>(NoRegular::Fifo, Nombre);
        break;
    case Estado::Socket:
        otro = std::make_unique<NoRegular>(NoRegular::Socket, Nombre);
        break;
    case Estado::Dispositivo:
        if (::geteuid() != 0) QSKIP("making a device needs root");
        otro = std::make_unique<NoRegular>(NoRegular::Dispositivo, Nombre);
        break;
    case Estado::Carpeta:
        otro = std::make_unique<NoRegular>(NoRegular::Carpeta, Nombre);
        break;
    case Estado::Falta:
        break;
    }
    // What a reader says, without the "no se puede leer " the file tools put before it.
    const QString razon = motivo.mid(motivo.indexOf(QStringLiteral("SAL_")));

    // The chart's reader, as --csv and the chart's worker use it.
    const auto leeDia = [&](const QString& ruta) {
        ArchivoDatos archivo(ruta);
        LectorDatos lector;
        QList<int> leidos;
        const bool bien = archivo.LeeNuevo(
            lector,
            [&](const MomentoRegistro&, std::span<const ValorCampo> v) {
                leidos << int(v.front().valor);
            },
            true);
        if (!archivo.Existe()) return std::pair{leidos, ruta + QStringLiteral(": no existe")};
        return std::pair{leidos, bien ? QString() : archivo.Error()};
    };
    {
        const auto [leidos, error] = leeDia(Nombre);
        QCOMPARE(leidos, valores);
        QCOMPARE(error, razon);
    }

    // The program's file tools: at once, with the reason, exit 1.
    {
        const Corrida csv = Ejecuta({QStringLiteral("--csv"), Nombre});
        if (motivo.isEmpty()) {
            QCOMPARE(csv.codigo, 0);
            QList<int> filas; // after the header, each row's last cell: V
            for (const QByteArray& fila : csv.salida.split('\n').mid(1))
                if (!fila.trimmed().isEmpty())
                    filas << fila.mid(fila.lastIndexOf(',') + 1).trimmed().toInt();
            QCOMPARE(filas, valores);
        } else {
            QCOMPARE(csv.codigo, 1);
            QCOMPARE(QString::fromUtf8(csv.errores).trimmed(),
                     QStringLiteral("serialkivo: ") + motivo);
            QVERIFY(csv.salida.isEmpty());
        }
        const Corrida png = Ejecuta({QStringLiteral("--grafica"), QStringLiteral("--salida"),
                                     carpeta.Ruta(QStringLiteral("dia.png")), Nombre});
        if (motivo.isEmpty()) {
            QCOMPARE(png.codigo, 0);
            QVERIFY(QFileInfo(carpeta.Ruta(QStringLiteral("dia.png"))).size() > 0);
        } else {
            QCOMPARE(png.codigo, 1);
            QCOMPARE(QString::fromUtf8(png.errores).trimmed(),
                     QStringLiteral("serialkivo: ") + motivo);
        }
    }

    // The broker feed: the queue's records, each payload's fields as the chart names them.
    {
        ColaDia cola(QDir::currentPath().toStdString());
        cola.Situa({Fecha, 0});
        QList<int> publicados;
        CargaRegistro carga;
        ColaDia::Trozo t{};
        for (int vueltas = 0; vueltas < 1000; ++vueltas) {
            const ColaDia::Lectura l = cola.Lee(t);
            if (l == ColaDia::Lectura::Nada) break;
            if (l != ColaDia::Lectura::Trozo) continue;
            carga.Empieza(t.fecha, t.inicio);
            carga.Agrega(t.bytes);
            if (!t.fin) continue;
            const auto r = LeeCargaRegistro(QByteArray::fromStdString(carga.Termina()));
            QVERIFY(r);
            QCOMPARE(r->campos.size(), size_t(1));
            QCOMPARE(r->campos.front().first, QStringLiteral("V"));
            publicados << int(r->campos.front().second);
        }
        QCOMPARE(publicados, valores);
        // Nothing there yet is no refusal: the feed waits for the day.
        QCOMPARE(cola.Error(), estado == Estado::Falta ? QString() : razon);
    }

    // Retention compressing the day, however it finds it: the day reads the same afterwards,
    // and what is not a day's file stays as it was.
    {
        const int carpetaFd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(carpetaFd >= 0);
        const std::atomic<bool> cancelar{false};
        const ResultadoCompresion r = ComprimeDia(carpetaFd, Nombre.toStdString(), cancelar);
        ::close(carpetaFd);
        const bool conPlano = estado == Estado::Plano || estado == Estado::Ambos;
        QCOMPARE(r.error == 0, conPlano);
        struct stat st {};
        const bool queda = ::lstat(QFile::encodeName(Nombre).constData(), &st) == 0;
        QCOMPARE(queda, estado != Estado::Falta && estado != Estado::Gz &&
                            estado != Estado::GzDanado && !conPlano);
        const auto [leidos, error] = leeDia(Nombre);
        QCOMPARE(leidos, valores);
        QCOMPARE(error, conPlano ? QString() : razon);
    }
    if (otro) QVERIFY(!otro->Liberado()); // nobody waited at the FIFO
}

// A day followed by the chart and by the broker feed that is a FIFO for a while: refused, and
// read as soon as it is the day's file again.
void TestDias::DiaSeguidoVuelveASerArchivo() {
    CarpetaTrabajo carpeta;
    RelojFijo reloj(Fecha, 120000);
    auto fifo = std::make_unique<NoRegular>(NoRegular::Fifo, Nombre);
    TGrafica grafica({Nombre});
    grafica.show();
    QTRY_VERIFY_WITH_TIMEOUT(grafica.Error().contains(QStringLiteral("es una FIFO")), 10000);
    ColaDia cola(QDir::currentPath().toStdString());
    cola.Situa({Fecha, 0});
    ColaDia::Trozo t{};
    QCOMPARE(cola.Lee(t), ColaDia::Lectura::Nada);
    QVERIFY(cola.Error().contains(QStringLiteral("es una FIFO")));
    QVERIFY(!fifo->Liberado());
    fifo->Quita();

    carpeta.Escribe(Nombre, Registros({1, 2, 3}));
    QTRY_COMPARE_WITH_TIMEOUT(grafica.Registros(), 3LL, 10000);
    QList<int> publicados;
    for (int vueltas = 0; vueltas < 100 && publicados.size() < 3; ++vueltas)
        if (cola.Lee(t) == ColaDia::Lectura::Trozo && t.fin)
            publicados << Valores(QByteArray(t.bytes.data(), qsizetype(t.bytes.size())));
    QCOMPARE(publicados, (QList<int>{1, 2, 3}));
    QVERIFY(cola.Error().isEmpty());
}

// Records that reach a compressed day after the feed read its ".gz" to the end: the feed goes
// on in the plain file that holds them, at the offsets the day's whole text gives them.
void TestDias::RegistrosTardiosTrasElComprimido() {
    CarpetaTrabajo carpeta;
    const QByteArray comprimidos = Registros({1, 2, 3});
    carpeta.Escribe(Nombre + ".gz", Gzip(comprimidos));
    ColaDia cola(QDir::currentPath().toStdString());
    cola.Situa({Fecha, 0});
    ColaDia::Trozo t{};
    QList<int> publicados;
    QList<long long> inicios;
    const auto leeHastaNada = [&] {
        for (int vueltas = 0; vueltas < 100; ++vueltas) {
            const ColaDia::Lectura l = cola.Lee(t);
            if (l == ColaDia::Lectura::Nada) return;
            if (l == ColaDia::Lectura::Trozo && t.fin) {
                publicados << Valores(QByteArray(t.bytes.data(), qsizetype(t.bytes.size())));
                inicios << t.inicio;
            }
        }
    };
    leeHastaNada();
    QCOMPARE(publicados, (QList<int>{1, 2, 3}));
    carpeta.Escribe(Nombre, Registros({4, 5}));
    leeHastaNada();
    QCOMPARE(publicados, (QList<int>{1, 2, 3, 4, 5}));
    QCOMPARE(inicios.at(3), comprimidos.size());
    QCOMPARE(t.final, comprimidos.size() + Registros({4, 5}).size());
}

// A day whose plain part is large enough for the chart's worker to read it on its parser
// threads: every record of both parts, once.
void TestDias::DiaGrandeEnDosPartes() {
    CarpetaTrabajo carpeta;
    QByteArray comprimidos, planos;
    for (int i = 0; i < 1000; ++i) comprimidos += "00:00:01 A=1\r\n";
    for (int i = 0; i < 500000; ++i) planos += "12:00:00 V=2\r\n";
    carpeta.Escribe(Nombre + ".gz", Gzip(comprimidos));
    carpeta.Escribe(Nombre, planos);
    TGrafica grafica({Nombre}, false);
    QTRY_COMPARE_WITH_TIMEOUT(grafica.Registros(), 501000LL, 30000);
    QVERIFY(grafica.Error().isEmpty());
    const Corrida csv = Ejecuta({QStringLiteral("--csv"), Nombre});
    QCOMPARE(csv.codigo, 0);
    QCOMPARE(csv.salida.count('\n'), 1 + 501000);
}

// The events of a day both compressed and plain are read as one story: the start in the
// ".gz", the port opened in the plain part, an hour closed between them.
void TestDias::EventosEnDosPartes() {
    CarpetaTrabajo carpeta;
    const QString eventos = QStringLiteral("EVENTOS_20240305.Txt");
    carpeta.Escribe(eventos + ".gz", Gzip("08:00:00 Programa iniciado\r\n"));
    carpeta.Escribe(eventos, "09:00:00 Puerto COM1 Inicializado OK 9600\r\n");
    const std::vector<TramoAusencia> tramos = TramosAusencia(QDir::currentPath(), Fecha);
    QCOMPARE(tramos.size(), size_t(1));
    QCOMPARE(tramos[0].desde, 8 * 3600);
    QCOMPARE(tramos[0].hasta, 9 * 3600);
    QVERIFY(tramos[0].motivo == MotivoAusencia::Cerrado);
}

// Retention's check of a compressed day: what it holds whole, and its last member, or that it
// does not read whole.
void TestDias::GzEntero_data() {
    QTest::addColumn<QList<QByteArray>>("miembros"); // the text of each member
    QTest::addColumn<QByteArray>("despues");         // bytes after the last member
    QTest::addColumn<int>("corte");                  // bytes cut off the end
    QTest::addColumn<bool>("entero");
    const QByteArray a = Registros({1, 2, 3}), b = Registros({4, 5});
    QByteArray grande; // more than one piece of the reader's
    for (int i = 0; i < 200000; ++i) grande += Registros({i % 60});
    QTest::newRow("un miembro") << QList<QByteArray>{a} << QByteArray() << 0 << true;
    QTest::newRow("dos") << QList<QByteArray>{a, b} << QByteArray() << 0 << true;
    QTest::newRow("grande y otro") << QList<QByteArray>{grande, b} << QByteArray() << 0 << true;
    QTest::newRow("otro y grande") << QList<QByteArray>{b, grande} << QByteArray() << 0 << true;
    QTest::newRow("vacío entre dos") << QList<QByteArray>{a, {}, b} << QByteArray() << 0 << true;
    QTest::newRow("vacío al final") << QList<QByteArray>{a, {}} << QByteArray() << 0 << true;
    QTest::newRow("cortado") << QList<QByteArray>{a, b} << QByteArray() << 5 << false;
    QTest::newRow("basura detrás") << QList<QByteArray>{a} << QByteArray("xyz") << 0 << false;
    QTest::newRow("texto") << QList<QByteArray>{} << a << 0 << false;
    QTest::newRow("vacío") << QList<QByteArray>{} << QByteArray() << 0 << false;
}

void TestDias::GzEntero() {
    QFETCH(QList<QByteArray>, miembros);
    QFETCH(QByteArray, despues);
    QFETCH(int, corte);
    QFETCH(bool, entero);
    CarpetaTrabajo carpeta;
    QByteArray gz, todo;
    for (const QByteArray& m : miembros) {
        gz += Gzip(m);
        todo += m;
    }
    gz += despues;
    gz.chop(corte);
    carpeta.Escribe(Nombre + ".gz", gz);
    const int fd = ::open(QFile::encodeName(Nombre + ".gz").constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const std::atomic<bool> cancelar{false};
    const ResumenGz r = LeeGzEntero(fd, cancelar);
    QCOMPARE(::lseek(fd, 0, SEEK_CUR), off_t(0)); // the caller's offset kept
    ::close(fd);
    QCOMPARE(r.entero, entero);
    if (!entero) return;
    const auto crc = [](const QByteArray& t) {
        return crc32(0, reinterpret_cast<const Bytef*>(t.constData()), uInt(t.size()));
    };
    QCOMPARE(r.bytes, uint64_t(todo.size()));
    QCOMPARE(r.registros, uint64_t(todo.count('\n')));
    QCOMPARE(r.crc, crc(todo));
    QCOMPARE(r.ultimoBytes, uint64_t(miembros.last().size()));
    QCOMPARE(r.ultimoCrc, crc(miembros.last()));
}

QTEST_MAIN(TestDias)
#include "test_dias.moc"
