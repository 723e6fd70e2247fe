// SPDX-License-Identifier: GPL-3.0-or-later
// The receive side's own state, without the window: the day's file with its waiting records,
// on real files in a fresh working folder, and the brake that holds the port under a flood.
#include "dias/NombreDia.h"
#include "rx/ArchivoDia.h"
#include "rx/FrenoRx.h"
#include "tests/Banco.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>
#include <cerrno>
#include <functional>
#include <unistd.h>

namespace {
// How many of this process's descriptors are open on the named file.
int DescriptoresAbiertos(const QString& nombre) {
    const QString ruta = QFileInfo(nombre).canonicalFilePath();
    int n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::AllEntries | QDir::System))
        if (fd.symLinkTarget() == ruta) ++n;
    return n;
}

// A cause that keeps the 5 March 2024 file from taking records, and how it goes away.
struct Causa {
    std::function<void()> aparece;
    std::function<void()> desaparece;
};
} // namespace
Q_DECLARE_METATYPE(Causa)

class PruebaEstadoRx : public QObject {
    Q_OBJECT
  private slots:
    void registroAlArchivoDeSuDia();
    void registroEsperaSuArchivo_data();
    void registroEsperaSuArchivo();
    void faseCierraElArchivo_data();
    void faseCierraElArchivo();
    void faseCortadaDejaRegistrosEnteros();
    void frenoSegunLoMedido_data();
    void frenoSegunLoMedido();
};

void PruebaEstadoRx::registroAlArchivoDeSuDia() {
    CarpetaTrabajo carpeta;
    ArchivoDia a;
    a.ArmaRegistro(235959, "ultimo(13)");
    a.Guarda(20241231);
    a.ArmaRegistro(0, "primero(13)");
    a.Guarda(20250101);
    a.ArmaRegistro(90507, "otra(13)");
    a.Guarda(20250101);
    QCOMPARE(NombreArchivoDia(20250101), "SAL_20250101.Txt");
    QCOMPARE(carpeta.Lee("SAL_20241231.Txt"), QByteArray("23:59:59 ultimo(13)\r\n"));
    QCOMPARE(carpeta.Lee("SAL_20250101.Txt"),
             QByteArray(" 0:00:00 primero(13)\r\n 9:05:07 otra(13)\r\n"));
    QVERIFY(!a.TomaFalla());
    QCOMPARE(a.RegistrosSinEscribir(), size_t(0));
}

void PruebaEstadoRx::registroEsperaSuArchivo_data() {
    QTest::addColumn<Causa>("causa");
    QTest::addColumn<int>("codigo");
    // Root ignores permissions; a folder at the file's name fails for everyone.
    QTest::newRow("folder at the name") << Causa{[] { QVERIFY(QDir().mkdir("SAL_20240305.Txt")); },
                                                 [] { QVERIFY(QDir().rmdir("SAL_20240305.Txt")); }}
                                        << int(EISDIR);
    // The disk fills up in the middle of the first record, and stays full.
    QTest::newRow("disk full") << Causa{[] {
                                            FijaEscrituraRegistro(
                                                [primera = true](int fd, const iovec* partes,
                                                                 int) mutable -> ssize_t {
                                                    if (!std::exchange(primera, false))
                                                        return errno = ENOSPC, -1;
                                                    return ::write(fd, partes[0].iov_base, 4);
                                                });
                                        },
                                        [] { FijaEscrituraRegistro({}); }}
                               << int(ENOSPC);
}

void PruebaEstadoRx::registroEsperaSuArchivo() {
    QFETCH(Causa, causa);
    QFETCH(int, codigo);
    CarpetaTrabajo carpeta;
    ArchivoDia a;
    causa.aparece();
    a.ArmaRegistro(90507, "linea1(13)");
    a.Guarda(20240305);
    const auto falla = a.TomaFalla();
    QVERIFY(falla);
    QCOMPARE(falla->Codigo(), codigo);
    QVERIFY(!a.TomaFalla()); // told once
    a.ArmaRegistro(90508, "linea2(13)");
    a.Guarda(20240305);
    QVERIFY(a.TomaFalla()); // a new record that cannot be written is told again
    QCOMPARE(a.RegistrosSinEscribir(), size_t(2));
    // The file holds whole records only, none of them yet.
    QCOMPARE(carpeta.Lee("SAL_20240305.Txt"), QByteArray());
    // Another day's file is not held back.
    a.ArmaRegistro(1, "otro dia(13)");
    if (codigo == ENOSPC) FijaEscrituraRegistro({});
    a.Guarda(20240306);
    QCOMPARE(carpeta.Lee("SAL_20240306.Txt"), QByteArray(" 0:00:01 otro dia(13)\r\n"));
    if (codigo == ENOSPC) causa.aparece();
    // Tries while the cause lasts write nothing and have nothing to tell.
    QCOMPARE(a.EscribeEnEspera(), QStringList());
    QVERIFY(!a.TomaFalla());
    // Gone: a new record still queues behind the older ones, and the next try writes them all,
    // oldest first, and says so once.
    causa.desaparece();
    a.ArmaRegistro(90509, "linea3(13)");
    a.Guarda(20240305);
    QCOMPARE(carpeta.Lee("SAL_20240305.Txt"), QByteArray());
    a.TomaFalla();
    QCOMPARE(a.EscribeEnEspera(),
             QStringList{" Archivo SAL_20240305.Txt disponible: 3 registros pendientes escritos"});
    QCOMPARE(carpeta.Lee("SAL_20240305.Txt"),
             QByteArray(" 9:05:07 linea1(13)\r\n 9:05:08 linea2(13)\r\n 9:05:09 linea3(13)\r\n"));
    QCOMPARE(a.RegistrosSinEscribir(), size_t(0));
    QCOMPARE(a.EscribeEnEspera(), QStringList());
    a.ArmaRegistro(90510, "linea4(13)");
    a.Guarda(20240305);
    QVERIFY(carpeta.Lee("SAL_20240305.Txt").endsWith(" 9:05:10 linea4(13)\r\n"));
    QVERIFY(!a.TomaFalla());
}

void PruebaEstadoRx::faseCierraElArchivo_data() {
    QTest::addColumn<bool>("terminada");
    QTest::newRow("phase ended") << true;
    QTest::newRow("phase cut short by an error") << false;
}

void PruebaEstadoRx::faseCierraElArchivo() {
    QFETCH(bool, terminada);
    CarpetaTrabajo carpeta;
    ArchivoDia a;
    int escrituras = 0;
    FijaEscrituraRegistro([&](int fd, const iovec* partes, int cuantas) {
        ++escrituras;
        return ::writev(fd, partes, cuantas);
    });
    {
        ArchivoDia::Fase fase(a);
        for (int i = 0; i < 3; ++i) {
            a.ArmaRegistro(90507, "linea(13)");
            a.Guarda(20240305);
        }
        // The phase's records wait for its end, and then go in together.
        QCOMPARE(escrituras, 0);
        if (terminada) {
            fase.Termina();
            QCOMPARE(DescriptoresAbiertos("SAL_20240305.Txt"), 0);
            QCOMPARE(carpeta.Lee("SAL_20240305.Txt"),
                     QByteArray(" 9:05:07 linea(13)\r\n").repeated(3));
        }
    }
    FijaEscrituraRegistro({});
    QCOMPARE(escrituras, 1);
    QCOMPARE(DescriptoresAbiertos("SAL_20240305.Txt"), 0);
    QCOMPARE(carpeta.Lee("SAL_20240305.Txt"), QByteArray(" 9:05:07 linea(13)\r\n").repeated(3));
    QVERIFY(!a.TomaFalla());
    // Outside a phase each record opens and closes the file.
    a.Guarda(20240305);
    QCOMPARE(DescriptoresAbiertos("SAL_20240305.Txt"), 0);
}

void PruebaEstadoRx::faseCortadaDejaRegistrosEnteros() {
    // The disk fills up in the middle of a phase's write (two records and a bit of the third
    // go in, 18 bytes each with CR LF): the file keeps the whole records it
    // took, the rest wait with their own time stamps and go in later, in order, behind which
    // the next phase's records queue. A change of day inside a phase switches files.
    CarpetaTrabajo carpeta;
    ArchivoDia a;
    FijaEscrituraRegistro([primera = true](int fd, const iovec* partes, int) mutable -> ssize_t {
        if (!std::exchange(primera, false)) return errno = ENOSPC, -1;
        return ::write(fd, partes[0].iov_base, std::min<size_t>(partes[0].iov_len, 18 + 18 + 5));
    });
    {
        ArchivoDia::Fase fase(a);
        a.ArmaRegistro(235958, "uno(13)");
        a.Guarda(20240305);
        for (const char* linea : {"dos(13)", "tres(13)", "cuatro(13)"}) {
            a.ArmaRegistro(235959, linea);
            a.Guarda(20240305);
        }
        a.ArmaRegistro(0, "otro dia(13)");
        a.Guarda(20240306);
        fase.Termina();
    }
    const auto falla = a.TomaFalla();
    QVERIFY(falla);
    QCOMPARE(falla->Codigo(), ENOSPC);
    QCOMPARE(carpeta.Lee("SAL_20240305.Txt"),
             QByteArray("23:59:58 uno(13)\r\n23:59:59 dos(13)\r\n"));
    QCOMPARE(carpeta.Lee("SAL_20240306.Txt"), QByteArray());
    QCOMPARE(a.RegistrosSinEscribir(), size_t(3));
    FijaEscrituraRegistro({});
    {
        ArchivoDia::Fase fase(a);
        QCOMPARE(
            a.EscribeEnEspera(),
            (QStringList{" Archivo SAL_20240305.Txt disponible: 2 registros pendientes escritos",
                         " Archivo SAL_20240306.Txt disponible: 1 registros pendientes escritos"}));
        a.ArmaRegistro(1, "siguiente(13)");
        a.Guarda(20240306);
        fase.Termina();
    }
    QCOMPARE(carpeta.Lee("SAL_20240305.Txt"),
             QByteArray("23:59:58 uno(13)\r\n23:59:59 dos(13)\r\n23:59:59 tres(13)\r\n"
                        "23:59:59 cuatro(13)\r\n"));
    QCOMPARE(carpeta.Lee("SAL_20240306.Txt"),
             QByteArray(" 0:00:00 otro dia(13)\r\n 0:00:01 siguiente(13)\r\n"));
    QVERIFY(!a.TomaFalla());
}

void PruebaEstadoRx::frenoSegunLoMedido_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("nanosegundos");
    QTest::addColumn<int>("fases");
    QTest::addColumn<qint64>("limite");
    QTest::addColumn<bool>("sinVentana");
    constexpr qint64 MB = 1024 * 1024, segundo = 1000000000;
    QTest::newRow("none yet") << qint64(0) << qint64(0) << 0 << qint64(512 * 1024) << false;
    QTest::newRow("too short to tell")
        << qint64(64 * 1024 - 1) << segundo << 1 << qint64(512 * 1024) << false;
    // 30 ms of this phase are more than the ceiling: halfway from 512 KB to 2 MB.
    QTest::newRow("fast phase") << MB << segundo / 1000 << 1 << qint64(1310720) << false;
    // 30 ms of 1 MB/s are 31457 bytes: halfway from 512 KB to that.
    QTest::newRow("slow phase") << MB << segundo << 1 << qint64(277872) << false;
    QTest::newRow("slow phases stop at the floor")
        << qint64(64 * 1024) << segundo << 10 << qint64(128 * 1024) << false;
    // Without a window: 150 ms of the fast phase are more than 8 MB: halfway to 8 MB.
    QTest::newRow("fast phase, no window")
        << MB << segundo / 1000 << 1 << qint64(256 * 1024 + 4 * MB) << true;
}

void PruebaEstadoRx::frenoSegunLoMedido() {
    QFETCH(qint64, bytes);
    QFETCH(qint64, nanosegundos);
    QFETCH(int, fases);
    QFETCH(qint64, limite);
    QFETCH(bool, sinVentana);
    FrenoRx freno;
    freno.FijaSinVentana(sinVentana);
    for (int i = 0; i < fases; ++i) freno.Mide(size_t(bytes), nanosegundos);
    QCOMPARE(freno.Limite(), size_t(limite));
    QVERIFY(freno.Retiene(size_t(limite)));
    QVERIFY(!freno.Retiene(size_t(limite) - 1));
}

QTEST_GUILESS_MAIN(PruebaEstadoRx)
#include "test_rx_estado.moc"
