// SPDX-License-Identifier: GPL-3.0-or-later
// Receiving and recording: bytes written by a pseudo-terminal device, folded into the line box
// by ticks the test drives, and recorded in the banner, the log and the day's data file.
#include "tests/BancoVentana.h"
#include "util/Archivos.h"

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
using Banco = ProgramaConDispositivo;

// "ultimo" completes in the last second of `dia` and "primero" in the first of `siguiente`,
// each in its own tick.
void CruzaMedianoche(Banco& b, int dia, int siguiente) {
    b.reloj.Fija(dia, 235959);
    b.Recibe("ultimo\r");
    b.p.Ticks(1);
    b.reloj.Fija(siguiente, 0);
    b.Recibe("primero\r");
    b.p.Ticks(1);
}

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
    void archivoDelDiaNoEscribible();
    void registroGuardaSuDia();
    void archivoDelDiaNoRegular_data();
    void archivoDelDiaNoRegular();
    void unDialogoALaVez();
    void lineaLargaSinRetorno();
    void lineaLargaCompletadaVaciaEdit2();
    void operadorEscribeEnEdit2();
    void finDeLineaLF_data();
    void finDeLineaLF();
    void lineaSinFinAvisaUnaVez();
    void inundacionSinPerdidas();
    void salirRegistraLoRecibido();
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
    QTest::newRow("OK recorded") << QByteArray("OK\r") << false
                                 << QByteArray(" 9:05:07 OK(13)\r\n");
    QTest::newRow("K taken in CNC mode") << QByteArray("OK\r") << true << QByteArray();
    QTest::newRow("A CR is 5") << QByteArray("A\r") << false << QByteArray();
    QTest::newRow("bare CR") << QByteArray("\r") << false << QByteArray();
    QTest::newRow("lower k is a character")
        << QByteArray("ok\r") << true << QByteArray(" 9:05:07 ok(13)\r\n");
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
    // The check boxes lie where the banner's lines grow, and hide what is under them: each
    // looks the same with a long banner under it as before.
    const auto casillas = [&b] {
        QList<QImage> vistas;
        for (QCheckBox* c : {b.p->ckAgregarZ, b.p->ckConEnter, b.p->ckModoCNC, b.p->ckDatalogger,
                             b.p->ckSoloArchivo})
            vistas << b.p->grab(c->geometry()).toImage();
        return vistas;
    };
    const QList<QImage> sinBanner = casillas();
    QByteArray larga;
    for (int i = 0; i < 100; ++i) larga += char('0' + i % 10);
    b.Recibe(larga + "\r");
    b.p.Ticks(1);
    QCOMPARE(b.p->Letrero->text(), "Hora de Datos :  9:05:07\nDatos Recibidos : \n" +
                                       QString::fromLatin1(larga.left(70)));
    QVERIFY(b.Archivo().contains(larga + "(13)")); // recorded whole
    QVERIFY(b.p->Letrero->width() > 44);
    for (QCheckBox* c :
         {b.p->ckAgregarZ, b.p->ckConEnter, b.p->ckModoCNC, b.p->ckDatalogger, b.p->ckSoloArchivo})
        QVERIFY2(c->geometry().intersects(b.p->Letrero->geometry()), qPrintable(c->text()));
    QCOMPARE(casillas(), sinBanner);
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
    CruzaMedianoche(b, 20241231, 20250101);
    QCOMPARE(b.Archivo("20241231"), QByteArray("23:59:59 ultimo(13)\r\n"));
    QCOMPARE(b.Archivo("20250101"), QByteArray(" 0:00:00 primero(13)\r\n"));
}

void PruebaRx::archivoDelDiaNoEscribible() {
    Banco b;
    QVERIFY(QDir().mkdir("SAL_20240305.Txt")); // root ignores permissions; a folder always fails
    b.p->ckModoCNC->setChecked(true);
    QTest::mouseClick(b.p->BotIniciarCNC, Qt::LeftButton); // no file: 0 commands, scheduler off
    b.p->IndiceCNC = 1;
    b.p->TotalCNC = 1;
    b.p->TiempoCNC = 0;
    b.p->Memo1->Limpia();
    const QString error =
        QCoreApplication::applicationName() + QString("|I/O error %1.").arg(EISDIR);
    b.Recibe("linea1\rresto");
    b.p.Ticks(1);
    QCOMPARE(b.p.errores, QStringList{error});
    // The record waits whole; the next line starts as after a success; the tick went on.
    QCOMPARE(b.p.Log(), QStringList{" 9:05:07 linea1(13)"});
    QCOMPARE(b.p->Edit2->text(), "resto");
    QVERIFY(!b.p->HayDatosRx(1));
    QCOMPARE(b.p->TiempoCNC, 50); // the command phase ran
    QCOMPARE(b.p->RegistrosSinEscribir(), size_t(1));
    // While the failure lasts, every line is its own record with its own time stamp, shown
    // once, and each tick that could not write a new record says so again.
    b.reloj.Fija(20240305, 90508);
    b.Recibe("\r(ok)\r");
    b.p.Ticks(1);
    b.reloj.Fija(20240305, 90509);
    b.Recibe("linea3\r");
    b.p.Ticks(1);
    QCOMPARE(b.p.errores, QStringList(3, error));
    QCOMPARE(b.p.Log(), (QStringList{" 9:05:07 linea1(13)", " 9:05:08 resto(13)",
                                     " 9:05:08 (ok)(13)", " 9:05:09 linea3(13)"}));
    QCOMPARE(b.p->RegistrosSinEscribir(), size_t(4));
    // A tick with nothing new tries again without a new report.
    b.p.Ticks(1);
    QCOMPARE(b.p.errores.size(), 3);
    // The cause goes away: the next tick writes what waits, oldest first, and says so once.
    QVERIFY(QDir().rmdir("SAL_20240305.Txt"));
    b.p.Ticks(1);
    const QByteArray esperado(" 9:05:07 linea1(13)\r\n 9:05:08 resto(13)\r\n"
                              " 9:05:08 (ok)(13)\r\n 9:05:09 linea3(13)\r\n");
    QCOMPARE(b.Archivo(), esperado);
    QCOMPARE(b.p.Log().last(),
             " Archivo SAL_20240305.Txt disponible: 4 registros pendientes escritos");
    QCOMPARE(b.p->RegistrosSinEscribir(), size_t(0));
    // Later lines go straight in; nothing is written twice and the notice is not repeated.
    b.Recibe("linea5\r");
    b.p.Ticks(2);
    QCOMPARE(b.Archivo(), esperado + " 9:05:09 linea5(13)\r\n");
    QCOMPARE(b.p.Log().filter("disponible").size(), 1);
    QCOMPARE(b.p.errores.size(), 3);
}

void PruebaRx::registroGuardaSuDia() {
    // A record that could not be written keeps the file of the day it was received on; the
    // next day's records are not held back by it.
    Banco b;
    QVERIFY(QDir().mkdir("SAL_20240305.Txt"));
    CruzaMedianoche(b, 20240305, 20240306);
    QCOMPARE(b.Archivo("20240306"), QByteArray(" 0:00:00 primero(13)\r\n"));
    QCOMPARE(b.p.errores.size(), 1);
    QVERIFY(QDir().rmdir("SAL_20240305.Txt"));
    b.p.Ticks(1);
    QCOMPARE(b.Archivo("20240305"), QByteArray("23:59:59 ultimo(13)\r\n"));
    QCOMPARE(b.Archivo("20240306"), QByteArray(" 0:00:00 primero(13)\r\n"));
    QCOMPARE(b.p.Log().last(),
             " Archivo SAL_20240305.Txt disponible: 1 registros pendientes escritos");
}

void PruebaRx::archivoDelDiaNoRegular_data() { NoRegular::Filas(true); }

void PruebaRx::archivoDelDiaNoRegular() {
    // Only a regular file of our own is the day's file: whatever else stands at its name is a
    // file that cannot be written, at once and without waiting, and a link is never followed.
    QFETCH(int, clase);
    QFETCH(int, codigo);
    Banco b;
    QFile destino(NoRegular::DestinoEnlace());
    QVERIFY(destino.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(destino.write("ajeno\n"), 6);
    destino.close();
    QFile::remove(NoRegular::DestinoRoto());
    NoRegular cosa(NoRegular::Clase(clase), "SAL_20240305.Txt", NoRegular::Escritor);
    b.Recibe("linea1\r");
    b.p.Ticks(1);
    b.Recibe("linea2\rresto");
    b.p.Ticks(1);
    QVERIFY2(!cosa.Liberado(), "the tick waited in the open of the FIFO");
    QCOMPARE(b.p.errores, QStringList(2, QCoreApplication::applicationName() +
                                             QString("|I/O error %1.").arg(codigo)));
    QCOMPARE(b.p->RegistrosSinEscribir(), size_t(2));
    QCOMPARE(b.p->Edit2->text(), "resto");
    // What the links point at is left as it was.
    QCOMPARE(CarpetaTrabajo::LeeRuta(NoRegular::DestinoEnlace()), QByteArray("ajeno\n"));
    QVERIFY(!QFileInfo::exists(NoRegular::DestinoRoto()));
    // A regular file at the name takes the records that waited, whole and in order.
    cosa.Quita();
    b.p.Ticks(1);
    QCOMPARE(b.Archivo(), QByteArray(" 9:05:07 linea1(13)\r\n 9:05:07 linea2(13)\r\n"));
    QCOMPARE(b.p->RegistrosSinEscribir(), size_t(0));
    QCOMPARE(CarpetaTrabajo::LeeRuta(NoRegular::DestinoEnlace()), QByteArray("ajeno\n"));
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
    // Nothing received was lost meanwhile: every line waits as its own record.
    QCOMPARE(b.p->Edit2->text(), "");
    QCOMPARE(b.p->RegistrosSinEscribir(), size_t(6));
    // After OK a persisting failure is reported again.
    b.p->MuestraError = [&](const QString&, const QString&) { ++mostrados; };
    b.Recibe("x linea\r");
    b.p.Ticks(1);
    QCOMPARE(mostrados, 2);
    QVERIFY(QDir().rmdir("SAL_20240305.Txt"));
    b.p.Ticks(1);
    QCOMPARE(b.Archivo(), " 9:05:07 linea1(13)\r\n" +
                              QByteArray(" 9:05:07 otra linea(13)\r\n").repeated(5) +
                              " 9:05:07 x linea(13)\r\n");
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

void PruebaRx::lineaLargaCompletadaVaciaEdit2() {
    // Showing a very long line costs a layout of all of it, so the refreshes of the growing line
    // wait; the box emptied by the carriage return that completes it, and the next line, do not.
    Banco b;
    const QByteArray trozo(256 * 1024, 'x');
    for (int i = 0; i < 4; ++i) {
        b.Recibe(trozo);
        b.p.Ticks(1);
    }
    QVERIFY(!b.p->Edit2->text().isEmpty());
    b.Recibe("\r");
    b.p.Ticks(1);
    QCOMPARE(b.p->Edit2->text(), "");
    b.Recibe("(siguiente)");
    b.p.Ticks(1);
    QCOMPARE(b.p->Edit2->text(), "(siguiente)");
    QCOMPARE(b.Archivo().size(), qsizetype(9 + 4 * trozo.size() + 6));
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

void PruebaRx::finDeLineaLF_data() {
    QTest::addColumn<QByteArray>("linea13"); // null: a file of twelve lines
    QTest::addColumn<QByteArray>("datos");
    QTest::addColumn<QByteArray>("archivo");
    const QByteArray lf("T=21.5\nH=40.2\nV=12.01\r");
    QTest::newRow("twelve lines") << QByteArray() << lf
                                  << QByteArray(" 9:05:07 T=21.5(10)H=40.2(10)V=12.01(13)\r\n");
    QTest::newRow("line 13 is 0") << QByteArray("0") << lf
                                  << QByteArray(" 9:05:07 T=21.5(10)H=40.2(10)V=12.01(13)\r\n");
    const QByteArray porLinea(
        " 9:05:07 T=21.5(10)\r\n 9:05:07 H=40.2(10)\r\n 9:05:07 V=12.01(13)\r\n");
    const QByteArray unaLinea(" 9:05:07 T=21.5(10)H=40.2(10)V=12.01(13)\r\n");
    QTest::newRow("line 13 is 1") << QByteArray("1") << lf << porLinea;
    QTest::newRow("line 13 is 1 between blanks") << QByteArray(" 1\t ") << lf << porLinea;
    // Only a 1 is a setting: a note on line 13 leaves the twelve lines' behaviour.
    QTest::newRow("line 13 is a note") << QByteArray("Version 1.05") << lf << unaLinea;
    QTest::newRow("line 13 is 10") << QByteArray("10") << lf << unaLinea;
    QTest::newRow("line 13 is empty") << QByteArray("") << lf << unaLinea;
    // A CR LF device is recorded as before: the LF alone is a line too short to keep.
    QTest::newRow("line 13 is 1, CR LF device")
        << QByteArray("1") << QByteArray("T=21.5\r\nH=40.2\r\n")
        << QByteArray(" 9:05:07 T=21.5(13)\r\n 9:05:07 H=40.2(13)\r\n");
}

void PruebaRx::finDeLineaLF() {
    QFETCH(QByteArray, linea13);
    QFETCH(QByteArray, datos);
    QFETCH(QByteArray, archivo);
    Banco b;
    QByteArray ajustes = Ajustes({9600, 0, 8, 0, 0, 0, 5, 1100, 250, 0, 50, 1000});
    if (!linea13.isNull()) ajustes += linea13 + ",bare LF ends a line\r\n";
    b.p.carpeta.Escribe("Settings.Txt", ajustes);
    b.p.Inicializa(); // reads the settings again
    b.p->Memo1->Limpia();
    b.Recibe(datos);
    b.p.Ticks(1);
    QCOMPARE(b.Archivo(), archivo);
    QCOMPARE(b.p->Edit2->text(), "");
    QCOMPARE(b.p.Log().filter("Archivo Settings.Txt").size(), 0); // twelve lines are enough
}

void PruebaRx::lineaSinFinAvisaUnaVez() {
    // A line that passes 1 MB without a CR is told once; the box shows its end only, and the
    // line stays whole for the file.
    Banco b;
    const QString aviso = " Línea recibida de más de 1 MB sin fin de línea CR; ¿el equipo termina "
                          "sus líneas con LF?";
    const QByteArray trozo(200 * 1000, 'x');
    const auto envia = [&](int veces) {
        for (int i = 0; i < veces; ++i) {
            b.Recibe(trozo);
            b.p.Ticks(1);
        }
    };
    envia(5); // 1,000,000 bytes: not yet
    QCOMPARE(b.p.Log().filter(aviso).size(), 0);
    envia(2);
    QCOMPARE(b.p.Log(), QStringList{aviso});
    envia(3);
    QCOMPARE(b.p.Log(), QStringList{aviso});
    QTest::mouseClick(b.p->Edit2, Qt::LeftButton);
    QCOMPARE(b.p->Edit2->text(), QString(128 * 1024, 'x'));
    b.Recibe("yz\r");
    b.p.Ticks(1);
    QCOMPARE(b.Archivo(), " 9:05:07 " + trozo.repeated(10) + "yz(13)\r\n");
    QCOMPARE(b.p->Edit2->text(), "");
    // The next line is told again when it too gets that long.
    envia(6);
    QCOMPARE(b.p.Log().filter(aviso).size(), 2);
}

void PruebaRx::inundacionSinPerdidas() {
    // A device faster than the ticks: the port is held back while the backlog is large, and
    // every byte still arrives, in order.
    Banco b;
    QByteArray datos;
    for (int i = 0; datos.size() < 3 * 1024 * 1024; ++i)
        datos +=
            "L" + QByteArray::number(i).rightJustified(7, '0') + " abcdefghijklmnopqrstuvwxyz\r";
    const int escritor = ::dup(b.dev.Maestro());
    ::fcntl(escritor, F_SETFL, ::fcntl(escritor, F_GETFL) & ~O_NONBLOCK);
    std::thread hilo([&] {
        for (qsizetype hecho = 0; hecho < datos.size();) {
            const ssize_t n =
                ::write(escritor, datos.constData() + hecho, size_t(datos.size() - hecho));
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

// "Salir" with lines received that no tick has processed yet, stored at the port and waiting
// there: every complete line is recorded before the port closes; the line still being received
// is not.
void PruebaRx::salirRegistraLoRecibido() {
    Banco b;
    b.Recibe("primera\rsegunda\r");
    b.p->Serial1.SetRTOExtraDelayTime(60000);
    b.dev.Escribe("tercera\rsin fin");
    QTRY_COMPARE_WITH_TIMEOUT(b.p->Serial1.BytesEnEspera(), 15, 5000);
    QTest::mouseClick(b.p->BotSalir, Qt::LeftButton);
    QCOMPARE(b.Archivo(), QByteArray(" 9:05:07 primera(13)\r\n 9:05:07 segunda(13)\r\n"
                                     " 9:05:07 tercera(13)\r\n"));
    QVERIFY(!b.p->Serial1.Active());
}

QTEST_MAIN(PruebaRx)
#include "test_rx.moc"
