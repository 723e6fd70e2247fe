// Receiving and recording: bytes written by a pseudo-terminal device, folded into the line box
// by ticks the test drives, and recorded in the banner, the log and the day's data file.
#include "util/Archivos.h"
#include "tests/BancoVentana.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QtTest>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {
// Short receive times, so clusters follow the device's writes closely.
const QByteArray AjustesRapidos = Ajustes({9600, 0, 8, 0, 0, 0, 5, 1100, 250, 0, 50, 1000});

// A program with its port open on a pseudo-terminal device.
struct Banco {
    DispositivoPty dev;
    Programa p{AjustesRapidos};
    RelojFijo reloj{20240305, 90507};
    Banco() {
        p.Inicializa();
        p->Memo1->Limpia();
    }
    // The device writes; returns once every byte is pending in the program.
    void Recibe(const QByteArray& datos) {
        const size_t antes = p->PendienteRx[1].Tamano();
        dev.Escribe(datos);
        QTRY_COMPARE_WITH_TIMEOUT(p->PendienteRx[1].Tamano(), antes + size_t(datos.size()), 5000);
    }
    QByteArray Archivo(const char* fecha = "20240305") {
        return p.carpeta.Lee(QString("SAL_%1.Txt").arg(fecha));
    }
};

// A byte as the line box shows it.
QByteArray Visible(unsigned char c) {
    return c < 32 ? "(" + QByteArray::number(c) + ")" : QByteArray(1, char(c));
}
} // namespace

class PruebaRx : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { DispositivoPty::CarpetaEnlaces(); }

    void todosLosBytesAlArchivo();
    void lineasConCrLf();
    void lineasCortasSeDescartan_data();
    void lineasCortasSeDescartan();
    void filtros_data();
    void filtros();
    void dosLineasEnUnTick();
    void banner();
    void acuseK();
    void cambioDeDia();
    void fallaDelArchivoDelDia();
    void unDialogoALaVez();
    void lineaLargaSinRetorno();
    void operadorEscribeEnEdit2();
    void recorteDelLogCuentaLineasMostradas();
    void recorteEnLoteIgualQueUnoAUno();
    void entradaMuyLargaEnBloques();
    void inundacionSinPerdidas();
};

void PruebaRx::todosLosBytesAlArchivo() {
    Banco b;
    QByteArray enviado, esperado;
    for (int i = 0; i < 256; ++i) {
        if (i == 13) continue;
        enviado += char(i);
        esperado += Visible(uchar(i));
    }
    // Across cluster and tick boundaries: three pieces, ticks in between.
    b.Recibe(enviado.left(100));
    b.p.Ticks(1);
    b.Recibe(enviado.mid(100, 100));
    b.p.Ticks(1);
    QCOMPARE(b.p->Edit2->text(), QString::fromLatin1(esperado.left(b.p->Edit2->text().size())));
    b.Recibe(enviado.mid(200) + "\r");
    b.p.Ticks(1);
    QCOMPARE(b.Archivo(), " 9:05:07 " + esperado + "(13)\r\n");
    QCOMPARE(b.p->Edit2->text(), "");
    QCOMPARE(b.p.Log(), QStringList{" 9:05:07 " + QString::fromLatin1(esperado) + "(13)"});
}

void PruebaRx::lineasConCrLf() {
    Banco b;
    b.Recibe("T=21.5\r\nT=21.6\r\n");
    b.p.Ticks(1);
    QCOMPARE(b.Archivo(), QByteArray(" 9:05:07 T=21.5(13)\r\n 9:05:07 (10)T=21.6(13)\r\n"));
    QCOMPARE(b.p->Edit2->text(), "(10)");
    b.Recibe("\r");
    b.p.Ticks(1);
    // An empty line of a CR LF device has 8 characters and is recorded.
    QVERIFY(b.Archivo().endsWith(" 9:05:07 (10)(13)\r\n"));
}

void PruebaRx::lineasCortasSeDescartan_data() {
    QTest::addColumn<QByteArray>("datos");
    QTest::addColumn<bool>("modoCNC");
    QTest::addColumn<QByteArray>("archivo");
    QTest::newRow("OK recorded") << QByteArray("OK\r") << false << QByteArray(" 9:05:07 OK(13)\r\n");
    QTest::newRow("K taken in CNC mode") << QByteArray("OK\r") << true << QByteArray();
    QTest::newRow("A CR is 5") << QByteArray("A\r") << false << QByteArray();
    QTest::newRow("bare CR") << QByteArray("\r") << false << QByteArray();
    QTest::newRow("lower k is a character") << QByteArray("ok\r") << true << QByteArray(" 9:05:07 ok(13)\r\n");
    QTest::newRow("LF alone never completes") << QByteArray("abcdef\nghi") << false << QByteArray();
}

void PruebaRx::lineasCortasSeDescartan() {
    QFETCH(QByteArray, datos);
    QFETCH(bool, modoCNC);
    QFETCH(QByteArray, archivo);
    Banco b;
    b.p->ckModoCNC->setChecked(modoCNC);
    b.p->Letrero->setText("....");
    b.Recibe(datos);
    b.p.Ticks(1);
    QCOMPARE(b.Archivo(), archivo);
    QCOMPARE(b.p->Letrero->text() == "....", archivo.isEmpty());
    QCOMPARE(b.p.Log().filter(" Envió").size() + b.p.Log().filter("(13)").size(),
             archivo.isEmpty() ? 0 : 1);
}

void PruebaRx::filtros_data() {
    QTest::addColumn<bool>("soloArchivo");
    QTest::addColumn<bool>("datalogger");
    QTest::addColumn<QByteArray>("linea");
    QTest::addColumn<bool>("alLog");
    QTest::newRow("only-file, DAT") << true << false << QByteArray("DAT 1.5") << false;
    QTest::newRow("only-file+datalogger") << true << true << QByteArray("XYZ 1.5") << false;
    QTest::newRow("datalogger, DAT") << false << true << QByteArray("DAT 1.5") << false;
    QTest::newRow("datalogger, other") << false << true << QByteArray("XYZ 1.5") << true;
    QTest::newRow("datalogger, dat lower") << false << true << QByteArray("dat 1.5") << true;
    QTest::newRow("no filter, DAT") << false << false << QByteArray("DAT 1.5") << true;
}

void PruebaRx::filtros() {
    QFETCH(bool, soloArchivo);
    QFETCH(bool, datalogger);
    QFETCH(QByteArray, linea);
    QFETCH(bool, alLog);
    Banco b;
    QTest::mouseClick(b.p->ckSoloArchivo, Qt::LeftButton, {}, QPoint(5, 8));
    if (!soloArchivo) QTest::mouseClick(b.p->ckSoloArchivo, Qt::LeftButton, {}, QPoint(5, 8));
    b.p->ckDatalogger->setChecked(datalogger);
    QCOMPARE(b.p->ckSoloArchivo->isChecked(), soloArchivo);
    b.Recibe(linea + "\r");
    b.p.Ticks(1);
    const QByteArray registro = " 9:05:07 " + linea + "(13)";
    QCOMPARE(b.Archivo(), registro + "\r\n");
    QCOMPARE(b.p.Log(), alLog ? QStringList{QString::fromLatin1(registro)} : QStringList());
}

void PruebaRx::dosLineasEnUnTick() {
    Banco b;
    b.p->ckDatalogger->setChecked(true);
    // The second line of a CR LF device starts with "(10)", so it is never taken for "DAT".
    b.Recibe("DAT001\r\nDAT002\r\nXYZ003\r");
    b.p.Ticks(1);
    QCOMPARE(b.Archivo(), QByteArray(" 9:05:07 DAT001(13)\r\n 9:05:07 (10)DAT002(13)\r\n"
                                     " 9:05:07 (10)XYZ003(13)\r\n"));
    QCOMPARE(b.p.Log(), (QStringList{" 9:05:07 (10)DAT002(13)", " 9:05:07 (10)XYZ003(13)"}));
}

void PruebaRx::banner() {
    Banco b;
    QByteArray larga;
    for (int i = 0; i < 100; ++i) larga += char('0' + i % 10);
    b.Recibe(larga + "\r");
    b.p.Ticks(1);
    QCOMPARE(b.p->Letrero->text(),
             "Hora de Datos :  9:05:07\nDatos Recibidos : \n" + QString::fromLatin1(larga.left(70)));
    QVERIFY(b.Archivo().contains(larga + "(13)")); // recorded whole
    QVERIFY(b.p->Letrero->width() > 44);
    // Device text that looks like markup is shown as it is.
    b.Recibe("<b>bold</b>\r");
    b.p.Ticks(1);
    QCOMPARE(b.p->Letrero->textFormat(), Qt::PlainText);
}

void PruebaRx::acuseK() {
    Banco b;
    b.p->ckModoCNC->setChecked(true);
    b.Recibe("OKxK");
    b.p.Ticks(1);
    QCOMPARE(b.p.Log(), (QStringList{" 9:05:07 Llegó K", " 9:05:07 Llegó K"}));
    QCOMPARE(b.p->Edit2->text(), "Ox");
    QCOMPARE(b.p->TiempoCNC, b.p->PeriodoCNC + 1);
    // "Limpiar" clears the log only.
    b.Recibe("yz");
    QTest::mouseClick(b.p->BotLimpiar, Qt::LeftButton);
    QVERIFY(b.p.Log().isEmpty());
    QCOMPARE(b.p->Edit2->text(), "Ox");
    QVERIFY(b.p->HayDatosRx(1));
}

void PruebaRx::cambioDeDia() {
    Banco b;
    b.reloj.Fija(20241231, 235959);
    b.Recibe("ultimo\r");
    b.p.Ticks(1);
    b.reloj.Fija(20250101, 0);
    b.Recibe("primero\r");
    b.p.Ticks(1);
    QCOMPARE(b.Archivo("20241231"), QByteArray("23:59:59 ultimo(13)\r\n"));
    QCOMPARE(b.Archivo("20250101"), QByteArray(" 0:00:00 primero(13)\r\n"));
}

void PruebaRx::fallaDelArchivoDelDia() {
    Banco b;
    QVERIFY(QDir().mkdir("SAL_20240305.Txt")); // root ignores permissions; a folder always fails
    b.p->ckModoCNC->setChecked(true);
    QTest::mouseClick(b.p->BotIniciarCNC, Qt::LeftButton); // no file: 0 commands, scheduler off
    b.p->IndiceCNC = 1;
    b.p->TotalCNC = 1;
    b.p->TiempoCNC = 0;
    b.p->Memo1->Limpia();
    b.Recibe("linea1\rresto");
    b.p.Ticks(1);
    QCOMPARE(b.p.errores, QStringList{QCoreApplication::applicationName() +
                                      QString("|I/O error %1.").arg(EISDIR)});
    // The record is in the log already; the line stays in Edit2; the rest waits.
    QCOMPARE(b.p.Log(), QStringList{" 9:05:07 linea1(13)"});
    QCOMPARE(b.p->Edit2->text(), "linea1(13)");
    QCOMPARE(b.p->PendienteRx[1].Texto(), "resto");
    QCOMPARE(b.p->TiempoCNC, 0); // the command phase did not run
    // The cause goes away: the next completed line carries the failed one.
    QVERIFY(QDir().rmdir("SAL_20240305.Txt"));
    b.Recibe("\r");
    b.p.Ticks(1);
    QCOMPARE(b.Archivo(), QByteArray(" 9:05:07 linea1(13)resto(13)\r\n"));
    QCOMPARE(b.p.errores.size(), 1);
}

void PruebaRx::unDialogoALaVez() {
    Banco b;
    QVERIFY(QDir().mkdir("SAL_20240305.Txt"));
    int abiertos = 0, maximo = 0, mostrados = 0;
    // A dialog that stays open while the tick keeps running and failing under it.
    b.p->MuestraError = [&](const QString&, const QString&) {
        ++mostrados;
        maximo = std::max(maximo, ++abiertos);
        for (int i = 0; i < 5; ++i) {
            b.Recibe("otra linea\r");
            b.p.Ticks(1);
        }
        --abiertos;
    };
    b.Recibe("linea1\r");
    b.p.Ticks(1);
    QCOMPARE(mostrados, 1);
    QCOMPARE(maximo, 1);
    // Nothing received was lost meanwhile: it all waits in the line.
    QCOMPARE(b.p->Edit2->text(), "linea1(13)" + QString("otra linea(13)").repeated(5));
    // After OK a persisting failure is reported again.
    b.p->MuestraError = [&](const QString&, const QString&) { ++mostrados; };
    b.Recibe("x\r");
    b.p.Ticks(1);
    QCOMPARE(mostrados, 2);
}

void PruebaRx::lineaLargaSinRetorno() {
    Banco b;
    const QByteArray larga(40000, 'x');
    b.Recibe(larga.left(20000));
    b.p.Ticks(1);
    b.Recibe(larga.mid(20000));
    b.p.Ticks(1);
    // The operator clicking into the box sees the whole line, not cut at 32767.
    QTest::mouseClick(b.p->Edit2, Qt::LeftButton);
    QCOMPARE(b.p->Edit2->text().size(), 40000);
    b.Recibe("\r");
    b.p.Ticks(1);
    QCOMPARE(b.Archivo(), " 9:05:07 " + larga + "(13)\r\n");
}

void PruebaRx::operadorEscribeEnEdit2() {
    Banco b;
    b.Recibe("abc");
    b.p.Ticks(1);
    QTest::keyClicks(b.p->Edit2, "XYZ");
    b.Recibe("def\r");
    b.p.Ticks(1);
    QCOMPARE(b.Archivo(), QByteArray(" 9:05:07 abcXYZdef(13)\r\n"));
}

void PruebaRx::recorteDelLogCuentaLineasMostradas() {
    Banco b;
    TMemo& m = *b.p->Memo1;
    // Long entries wrap over several displayed lines.
    const QString larga = QString("palabra ").repeated(40);
    const int porEntrada = m.LineasDeEntrada(larga);
    QVERIFY(porEntrada >= 3);
    while (m.Lineas() <= 2000) m.Agrega(larga);
    QCOMPARE(m.Lineas(), m.LineasSegunQt());
    const int antes = m.Lineas();
    b.Recibe("A\r"); // a discarded line still trims
    b.p.Ticks(1);
    QCOMPARE(m.Lineas(), antes - 50);
    QCOMPARE(m.LineasSegunQt(), antes - 50);
    // The cut went through the middle of an entry: its rest is still there.
    const int restoPrimera = porEntrada - (50 % porEntrada);
    QCOMPARE(m.LineasDeEntrada(m.document()->firstBlock().text()),
             restoPrimera == porEntrada ? porEntrada : restoPrimera);

    // With 2001 one-line entries a completed line leaves 1951 before the new record.
    m.Limpia();
    for (int i = 0; i < 2001; ++i) m.Agrega(QString::number(i));
    b.Recibe("nuevo registro\r");
    b.p.Ticks(1);
    QCOMPARE(b.p.Log().size(), 1952);
    QCOMPARE(b.p.Log().first(), "50");
    QCOMPARE(b.p.Log().last(), " 9:05:07 nuevo registro(13)");
    QCOMPARE(m.LineasSegunQt(), 1952);
}

void PruebaRx::recorteEnLoteIgualQueUnoAUno() {
    // Thousands of lines in one tick give the same log as if each had been handled alone. The
    // device plays no part here: the text is put straight into the receive channel.
    RelojFijo reloj(20240305, 90507);
    Programa uno, lote;
    QByteArray datos;
    for (int i = 0; i < 5000; ++i)
        datos += "registro " + QByteArray::number(i) + (i % 7 == 0 ? QByteArray(300, 'w') : "") + "\r";
    lote->PendienteRx[1].Agrega(datos.toStdString());
    lote.Ticks(1);
    for (int i = 0; i < datos.size();) {
        const int fin = datos.indexOf('\r', i) + 1;
        uno->PendienteRx[1].Agrega(datos.mid(i, fin - i).toStdString());
        uno.Ticks(1);
        i = fin;
    }
    QCOMPARE(lote.Log(), uno.Log());
    QCOMPARE(lote->Memo1->LineasSegunQt(), lote->Memo1->Lineas());
    QVERIFY(lote->Memo1->Lineas() <= 2001 + 50);
}

void PruebaRx::entradaMuyLargaEnBloques() {
    Programa p;
    TMemo& m = *p->Memo1;
    const QString larga = QString("0123456789").repeated(500); // 5000 characters, no break
    m.Agrega(larga);
    QCOMPARE(p.Log().join(""), larga); // all of it is shown
    QCOMPARE(p.Log().size(), 3);        // as blocks of 2048 characters
    QCOMPARE(m.Lineas(), m.LineasSegunQt());
    m.BorraPrimeras(7);
    QCOMPARE(m.Lineas(), m.LineasSegunQt());
}

void PruebaRx::inundacionSinPerdidas() {
    // A device faster than the ticks: the port is held back while the backlog is large, and
    // every byte still arrives, in order.
    Banco b;
    QByteArray datos;
    for (int i = 0; datos.size() < 3 * 1024 * 1024; ++i)
        datos += "L" + QByteArray::number(i).rightJustified(7, '0') + " abcdefghijklmnopqrstuvwxyz\r";
    const int escritor = ::dup(b.dev.Maestro());
    ::fcntl(escritor, F_SETFL, ::fcntl(escritor, F_GETFL) & ~O_NONBLOCK);
    std::thread hilo([&] {
        for (qsizetype hecho = 0; hecho < datos.size();) {
            const ssize_t n = ::write(escritor, datos.constData() + hecho, size_t(datos.size() - hecho));
            if (n <= 0) break;
            hecho += n;
        }
    });
    // No tick yet: the backlog grows until the port is held back.
    QTRY_VERIFY_WITH_TIMEOUT(b.p->Serial1.RecepcionPausada(), 30000);
    const qsizetype lineas = datos.count('\r');
    QElapsedTimer t;
    t.start();
    while (b.Archivo().count('\n') < lineas && t.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        b.p.Ticks(1);
    }
    hilo.join();
    ::close(escritor);
    QByteArray esperado;
    for (const QByteArray& l : datos.split('\r'))
        if (!l.isEmpty()) esperado += " 9:05:07 " + l + "(13)\r\n";
    QCOMPARE(b.Archivo().size(), esperado.size());
    QVERIFY(b.Archivo() == esperado);
}

QTEST_MAIN(PruebaRx)
#include "test_rx.moc"
