// The main window, the tick and the paced transmit channel, driven like the operator does,
// with a pseudo-terminal as the device.
#include "util/Archivos.h"
#include "util/Formato.h"
#include "tests/BancoVentana.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QtTest>

class PruebaVentana : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { DispositivoPty::CarpetaEnlaces(); }

    void controles_data();
    void controles();
    void ventanaAlInicio();
    void alturaDelLog();
    void ordenDeTabulacion();
    void limpiarYSalir();

    void encolaAbcUnoPorTick();
    void parametroConZyEnter();
    void dosBotonesSeguidos();
    void puertoCerradoDrenaEnSilencio();
    void puertoOcupadoEsperaAlTick();
    void intervaloCeroDetieneElTick();
    void tickLargoNoCambiaElIntervalo();

    void enterEnParametroEnviaEdit1();
    void enterConEdit1Vacio();
    void bytesLatin1();
    void errorEnManejadorVaAlDialogo();
};

void PruebaVentana::controles_data() {
    QTest::addColumn<QString>("nombre");
    QTest::addColumn<QRect>("geometria");
    QTest::addColumn<QString>("texto");
    QTest::addColumn<int>("pixeles");
    QTest::addColumn<bool>("negrita");
    QTest::newRow("Label4") << "Label4" << QRect(16, 216, 73, 20) << "A Enviar:" << 16 << true;
    QTest::newRow("Label1") << "Label1" << QRect(16, 248, 81, 20) << "Recibido :" << 16 << true;
    QTest::newRow("LetAbierto") << "LetAbierto" << QRect(432, 8, 101, 16) << "Puerto 1 Cerrado" << 13 << false;
    QTest::newRow("BotAbrir") << "BotAbrir" << QRect(8, 3, 97, 33) << "Inicializa" << 11 << false;
    QTest::newRow("BotSelPuerto1") << "BotSelPuerto1" << QRect(112, 3, 105, 33) << "Puerto : 1" << 11 << false;
    QTest::newRow("BotCerrar") << "BotCerrar" << QRect(224, 3, 97, 33) << "Cerrar Puerto" << 11 << false;
    QTest::newRow("BotSalir") << "BotSalir" << QRect(328, 3, 98, 33) << "Salir" << 11 << false;
    QTest::newRow("Edit2") << "Edit2" << QRect(120, 245, 385, 28) << "" << 16 << true;
    QTest::newRow("Edit1") << "Edit1" << QRect(120, 213, 385, 28) << "" << 16 << true;
    const char* letras = "ABCDEFGH";
    for (int i = 1; i <= 8; ++i) {
        const int x = i <= 4 ? 8 : 312, y = 50 + 40 * ((i - 1) % 4);
        QTest::addRow("Boton%d", i) << QString("Boton%1").arg(i) << QRect(x, y, 97, 33)
                                    << QString("Parámetro %1").arg(i) << 11 << false;
        QTest::addRow("EditP%d", i) << QString("EditP%1").arg(i)
                                    << QRect(i <= 4 ? 120 : 416, y + 3, 177, 28)
                                    << QString(QChar(letras[i - 1])) << 16 << true;
    }
    QTest::newRow("BotLimpiar") << "BotLimpiar" << QRect(512, 210, 81, 33) << "Limpiar" << 11 << false;
    QTest::newRow("BotIniciarCNC") << "BotIniciarCNC" << QRect(512, 247, 81, 31) << "Iniciar CNC" << 11 << false;
    QTest::newRow("ckAgregarZ") << "ckAgregarZ" << QRect(472, 280, 129, 17) << "Agregar Z" << 13 << false;
    QTest::newRow("ckConEnter") << "ckConEnter" << QRect(472, 304, 129, 17) << "Agregar Enter #13" << 13 << false;
    QTest::newRow("ckModoCNC") << "ckModoCNC" << QRect(472, 328, 129, 17) << "Modo CNC" << 13 << false;
    QTest::newRow("ckDatalogger") << "ckDatalogger" << QRect(320, 280, 129, 17) << "Modo Datalogger" << 13 << false;
    QTest::newRow("ckSoloArchivo") << "ckSoloArchivo" << QRect(320, 304, 151, 17) << "Solamente a Archivo" << 13 << false;
}

void PruebaVentana::controles() {
    QFETCH(QString, nombre);
    QFETCH(QRect, geometria);
    QFETCH(QString, texto);
    QFETCH(int, pixeles);
    QFETCH(bool, negrita);
    Programa p;
    QWidget* w = p->findChild<QWidget*>(nombre);
    QVERIFY2(w, qPrintable(nombre));
    if (nombre != "LetAbierto") QCOMPARE(w->geometry(), geometria);
    QCOMPARE(w->font().pixelSize(), pixeles);
    QCOMPARE(w->font().bold(), negrita);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) QCOMPARE(b->text(), texto);
    if (auto* l = qobject_cast<QLabel*>(w)) QCOMPARE(l->text(), texto);
    if (auto* e = qobject_cast<QLineEdit*>(w)) QCOMPARE(e->text(), texto);
}

void PruebaVentana::ventanaAlInicio() {
    Programa p;
    QCOMPARE(p->windowTitle(), "Zavivudez Serial KIVO Ver 1.05");
    QCOMPARE(p->width(), 620);
    QCOMPARE(p->height(), 588);
    QCOMPARE(p->Memo1->height(), 188);
    QCOMPARE(p->Memo1->geometry().topLeft(), QPoint(13, 352));
    QCOMPARE(p->Memo1->width(), 532);
    QVERIFY(p->Memo1->toPlainText().isEmpty());
    QCOMPARE(p->Letrero->text(), "....");
    QCOMPARE(p->Letrero->font().family(), "Courier New");
    QCOMPARE(p->Letrero->font().pixelSize(), 19);
    QVERIFY(p->ckAgregarZ->isChecked());
    for (QCheckBox* c : {p->ckConEnter, p->ckModoCNC, p->ckDatalogger, p->ckSoloArchivo})
        QVERIFY(!c->isChecked());
    QCOMPARE(p->Serial1.CommPort(), "COM1");
    QCOMPARE(p->NumPuerto, 1);
    QCOMPARE(p->Timer1.interval(), 50);
    QVERIFY(!p->Serial1.Active());
    QCOMPARE(p->PeriodoCNC, 15000);
}

void PruebaVentana::alturaDelLog() {
    Programa p;
    p->resize(620, 451);
    QCOMPARE(p->Memo1->height(), 51);
    p->resize(620, 450);
    QCOMPARE(p->Memo1->height(), 51);
    p->resize(620, 700);
    QCOMPARE(p->Memo1->height(), 300);
    p->resize(620, 300);
    QCOMPARE(p->Memo1->height(), 300);
}

void PruebaVentana::ordenDeTabulacion() {
    Programa p;
    const QStringList esperado = {
        "BotAbrir", "BotSelPuerto1", "BotCerrar", "BotSalir",   "Edit2",      "Edit1",
        "Boton2",   "Boton3",        "Boton4",    "BotLimpiar", "ckConEnter", "Boton1",
        "EditP1",   "EditP2",        "EditP3",    "EditP4",     "Boton5",     "Boton6",
        "Boton7",   "Boton8",        "EditP5",    "EditP6",     "EditP7",     "EditP8",
        "ckAgregarZ", "ckModoCNC",   "BotIniciarCNC", "ckDatalogger", "ckSoloArchivo"};
    p->BotAbrir->setFocus();
    QStringList visto;
    for (int i = 0; i < esperado.size(); ++i) {
        visto << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(visto, esperado);
    QVERIFY(!visto.contains("Memo1"));
}

void PruebaVentana::limpiarYSalir() {
    Programa p;
    p->Memo1->Agrega("uno");
    p->LineaRx = "abc";
    QTest::mouseClick(p->BotLimpiar, Qt::LeftButton);
    QVERIFY(p->Memo1->toPlainText().isEmpty());
    QCOMPARE(p->LineaRx, "abc");
    QVERIFY(p->isVisible());
    QTest::mouseClick(p->BotSalir, Qt::LeftButton);
    QVERIFY(!p->isVisible());
}

// --- Paced transmit ---

void PruebaVentana::encolaAbcUnoPorTick() {
    DispositivoPty dev;
    Programa p;
    p.Inicializa();
    QVERIFY(p->PuertoAbierto);
    p->EncolaTx(1, "ABC");
    QCOMPARE(dev.LeeHasta(1), QByteArray("A"));
    QCOMPARE(dev.LeeHasta(1, 100), QByteArray());
    p.Ticks(1);
    QCOMPARE(dev.LeeHasta(1), QByteArray("B"));
    p.Ticks(1);
    QCOMPARE(dev.LeeHasta(1), QByteArray("C"));
    QCOMPARE(p->TrozoTx[1], "C");
    QVERIFY(p->PendienteTx[1].Vacia());
    p.Ticks(5);
    QCOMPARE(dev.LeeHasta(1, 200), QByteArray());
    // An empty text changes nothing on the line.
    p->EncolaTx(1, "");
    p.Ticks(2);
    QCOMPARE(dev.LeeHasta(1, 100), QByteArray());
}

void PruebaVentana::parametroConZyEnter() {
    DispositivoPty dev;
    Programa p;
    RelojFijo reloj(20240305, 90507);
    p.Inicializa();
    p->ckConEnter->setChecked(true);
    QTest::mouseClick(p->Boton[3], Qt::LeftButton);
    QCOMPARE(p.Log().last(), " 9:05:07 Envió CZ");
    QCOMPARE(p->EditP[3]->text(), "C");
    QByteArray linea = dev.LeeHasta(1);
    for (int i = 0; i < 4; ++i) {
        p.Ticks(1);
        linea += dev.LeeHasta(linea.size() + 1, 300);
    }
    QCOMPARE(linea, QByteArray("CZ\r"));
}

void PruebaVentana::dosBotonesSeguidos() {
    DispositivoPty dev;
    Programa p;
    p.Inicializa();
    p->EditP[1]->setText("G1");
    QTest::mouseClick(p->Boton[1], Qt::LeftButton);
    QTest::mouseClick(p->Boton[2], Qt::LeftButton);
    p->ckAgregarZ->setChecked(false);
    QTest::mouseClick(p->Boton[8], Qt::LeftButton);
    QByteArray linea = dev.LeeHasta(1);
    for (int i = 0; i < 8; ++i) {
        p.Ticks(1);
        linea += dev.LeeHasta(linea.size() + 1, 300);
    }
    QCOMPARE(linea, QByteArray("G1ZBZH"));
    QCOMPARE(p.Log().mid(1).size(), 3);
    QVERIFY(p.Log().last().endsWith(" Envió H"));
}

void PruebaVentana::puertoCerradoDrenaEnSilencio() {
    DispositivoPty dev;
    Programa p;
    p->EncolaTx(1, "ABC");
    QCOMPARE(p->PendienteTx[1].Texto(), "BC");
    p.Ticks(1);
    QCOMPARE(p->PendienteTx[1].Texto(), "C");
    p.Ticks(1);
    QVERIFY(p->PendienteTx[1].Vacia());
    QCOMPARE(p->TrozoTx[1], "C");
    QCOMPARE(dev.LeeHasta(1, 200), QByteArray());
}

void PruebaVentana::puertoOcupadoEsperaAlTick() {
    DispositivoPty dev;
    Programa p;
    p.Inicializa();
    // The device does not read: a large block stays in the output, and the port is busy.
    p->Serial1.SendString(QByteArray(256 * 1024, 'x'));
    QVERIFY(p->Serial1.SendInProgress());
    p->EncolaTx(1, "AB");
    QCOMPARE(p->PendienteTx[1].Texto(), "AB");
    p.Ticks(3);
    QCOMPARE(p->PendienteTx[1].Texto(), "AB");
    QVERIFY(p->OcupadoTx[1]);
    // The device reads everything; the first tick at which the port is free hands "A".
    QByteArray recibido;
    QTRY_VERIFY_WITH_TIMEOUT((recibido += dev.Lee(), !p->Serial1.SendInProgress()), 10000);
    recibido += dev.LeeHasta(256 * 1024 - recibido.size(), 2000);
    QCOMPARE(recibido, QByteArray(256 * 1024, 'x'));
    p.Ticks(1);
    QCOMPARE(dev.LeeHasta(1), QByteArray("A"));
    p.Ticks(1);
    QCOMPARE(dev.LeeHasta(1), QByteArray("B"));
}

void PruebaVentana::intervaloCeroDetieneElTick() {
    DispositivoPty dev;
    Programa p(Ajustes({9600, 0, 8, 0, 1, 1100, 250, 1100, 250, 0}), false);
    QCOMPARE(p->IntervaloTick, 0);
    QVERIFY(!p->Timer1.isActive());
    p.Inicializa();
    p->EncolaTx(1, "AB");
    QCOMPARE(dev.LeeHasta(1), QByteArray("A"));
    QTest::qWait(200);
    QCOMPARE(dev.Lee(), QByteArray());
    QCOMPARE(p->PendienteTx[1].Texto(), "B");
}

void PruebaVentana::tickLargoNoCambiaElIntervalo() {
    // Ticks that overrun their interval (a slow error dialog here) keep coming, and the timer
    // keeps its interval: the command clock counts by it.
    Programa p({}, false);
    QDir().mkdir(QString::fromStdString(TForm1::NombreArchivoDia()));
    int llamadas = 0;
    p->MuestraError = [&](const QString&, const QString&) {
        ++llamadas;
        QThread::msleep(80);
    };
    p->PendienteRx[1].Agrega("linea 1\rlinea 2\rlinea 3\rlinea 4\rlinea 5\r");
    QTRY_VERIFY_WITH_TIMEOUT(llamadas >= 3, 5000);
    QCOMPARE(p->Timer1.interval(), 50);
    QTest::qWait(200);
    QCOMPARE(p->Timer1.interval(), 50);
    QVERIFY(p->Timer1.isActive() || llamadas > 3);
}

// --- Operator sends ---

void PruebaVentana::enterEnParametroEnviaEdit1() {
    DispositivoPty dev;
    Programa p;
    RelojFijo reloj(20240305, 90507);
    p.Inicializa();
    QTest::keyClicks(p->Edit1, "M3");
    QTest::keyClick(p->EditP[5], Qt::Key_Return);
    QCOMPARE(p->Edit1->text(), "");
    QCOMPARE(p->EditP[5]->text(), "E");
    QCOMPARE(p.Log().last(), " 9:05:07 Envió M3");
    QByteArray linea = dev.LeeHasta(1);
    p.Ticks(3);
    linea += dev.LeeHasta(1, 300);
    QCOMPARE(linea, QByteArray("M3")); // no "Z" on this path, and no CR unless asked for

    p->ckConEnter->setChecked(true);
    QTest::keyClicks(p->Edit1, "G0");
    QTest::keyClick(p->Edit1, Qt::Key_Enter);
    linea = dev.LeeHasta(1);
    for (int i = 0; i < 3; ++i) {
        p.Ticks(1);
        linea += dev.LeeHasta(linea.size() + 1, 300);
    }
    QCOMPARE(linea, QByteArray("G0\r"));
}

void PruebaVentana::enterConEdit1Vacio() {
    DispositivoPty dev;
    Programa p;
    RelojFijo reloj(20240305, 235959);
    p.Inicializa();
    QTest::keyClick(p->Edit1, Qt::Key_Return);
    QCOMPARE(p.Log().last(), "23:59:59 Envió ");
    p.Ticks(2);
    QCOMPARE(dev.LeeHasta(1, 200), QByteArray());
}

void PruebaVentana::bytesLatin1() {
    DispositivoPty dev;
    Programa p;
    p.Inicializa();
    p->ckAgregarZ->setChecked(false);
    QByteArray todos;
    for (int b = 0; b < 256; ++b) todos += char(b);
    p->EditP[1]->setText(QString::fromLatin1(todos));
    QTest::mouseClick(p->Boton[1], Qt::LeftButton);
    QByteArray linea = dev.LeeHasta(1);
    for (int i = 0; i < 256; ++i) {
        p.Ticks(1);
        linea += dev.Lee();
    }
    linea += dev.LeeHasta(256 - linea.size(), 1000);
    QCOMPARE(linea, todos);

    // Typed text: Latin-1 characters go as their byte; others as "?".
    for (QChar c : QString::fromUtf8("ñé€"))
        QTest::sendKeyEvent(QTest::Click, p->Edit1, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::keyClick(p->Edit1, Qt::Key_Return);
    linea = dev.LeeHasta(1);
    for (int i = 0; i < 3; ++i) {
        p.Ticks(1);
        linea += dev.LeeHasta(linea.size() + 1, 300);
    }
    QCOMPARE(linea, QByteArray("\xf1\xe9?"));
}

void PruebaVentana::errorEnManejadorVaAlDialogo() {
    Programa p;
    p->Despacha([] { throw ErrorES(ENOENT); });
    p->Despacha([] { throw ErrorES(28); });
    // Titled with the application's title: the executable's name.
    const QString t = QCoreApplication::applicationName() + "|";
    QCOMPARE(p.errores, (QStringList{t + "File not found.", t + "I/O error 28."}));
}

QTEST_MAIN(PruebaVentana)
#include "test_ventana.moc"
