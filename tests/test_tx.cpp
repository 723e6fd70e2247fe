// SPDX-License-Identifier: GPL-3.0-or-later
// The paced transmit channel and the operator's sends, driven like the operator does, with a
// pseudo-terminal as the device reading exactly what went on the line.
#include "tests/BancoVentana.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {
// What reaches the device: the character a send hands over at once, then what each of `ticks`
// ticks hands over, read after each tick.
QByteArray TicksYLee(Programa& p, DispositivoPty& dev, int ticks) {
    QByteArray linea = dev.LeeHasta(1);
    for (int i = 0; i < ticks; ++i) {
        p.Ticks(1);
        linea += dev.LeeHasta(1, 300);
    }
    return linea;
}

// A program on its default settings (no settings file) with the port opened by "Inicializa"
// on a pseudo-terminal device, the tick driven by the test, the clock fixed on 5 March 2024.
struct Abierto {
    DispositivoPty dev;
    RelojFijo reloj;
    Programa p;
    explicit Abierto(int hora = 90507) : reloj(20240305, hora) { p.Inicializa(); }
};
} // namespace

class PruebaTx : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { DispositivoPty::CarpetaEnlaces(); }

    void encolaAbcUnoPorTick();
    void unCaracterPorTick_data();
    void unCaracterPorTick();
    void unCaracterPorTickConTimerReal();
    void parametroConZyEnter();
    void enterEnBotonEnfocado();
    void dosBotonesSeguidos();
    void puertoCerradoDrenaEnSilencio();
    void puertoOcupadoEsperaAlTick();
    void intervaloCeroDetieneElTick();
    void enterEnParametroEnviaEdit1();
    void enterConEdit1Vacio();
    void bytesLatin1();
};

void PruebaTx::encolaAbcUnoPorTick() {
    Abierto a;
    auto& [dev, reloj, p] = a;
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

namespace {
enum class Envio { Parametro1ConZyEnter, EncolaAbc, TextoYEnter };
}

void PruebaTx::unCaracterPorTick_data() {
    QTest::addColumn<int>("envio");
    QTest::addColumn<QByteArray>("linea");
    QTest::newRow("Parámetro 1 with Z and Enter #13")
        << int(Envio::Parametro1ConZyEnter) << QByteArray("AZ\r");
    QTest::newRow("[ABC] queued") << int(Envio::EncolaAbc) << QByteArray("ABC");
    QTest::newRow("M3 typed, Enter, Enter #13") << int(Envio::TextoYEnter) << QByteArray("M3\r");
}

void PruebaTx::unCaracterPorTick() {
    // Every character leaves on its own tick: the first at once, each further one exactly one
    // tick later, with no separation between the texts and none of them together. The port's
    // frame time at 9600 baud is far shorter than a tick, so the test ticks as soon as the
    // port is free.
    QFETCH(int, envio);
    QFETCH(QByteArray, linea);
    Abierto a;
    auto& [dev, reloj, p] = a;
    p->ckConEnter->setChecked(true);
    switch (Envio(envio)) {
    case Envio::Parametro1ConZyEnter:
        QTest::mouseClick(p->Boton[1], Qt::LeftButton);
        break;
    case Envio::EncolaAbc:
        p->EncolaTx(1, "ABC");
        break;
    case Envio::TextoYEnter:
        QTest::keyClicks(p->Edit1, "M3");
        QTest::keyClick(p->Edit1, Qt::Key_Return);
        break;
    }
    // What a tick hands over, read until the line has been quiet for a while.
    QList<QByteArray> porTick{dev.LeeHasta(linea.size(), 200)};
    for (int t = 0; t < linea.size(); ++t) {
        p.Ticks(1);
        porTick << dev.LeeHasta(linea.size(), 150);
    }
    QList<QByteArray> esperado;
    for (char c : linea) esperado << QByteArray(1, c);
    esperado << QByteArray(); // and nothing after the last
    QCOMPARE(porTick, esperado);
}

void PruebaTx::unCaracterPorTickConTimerReal() {
    // The same with the timer running (every 50 ms): the bytes come in order, each in a later
    // tick than the one before. Ticks are counted as the timer fires; no time is measured.
    DispositivoPty dev;
    Programa p(Ajustes({9600, 0, 8, 0, 1, 1100, 250, 1100, 250, 0, 50, 1000}), false);
    int ticks = 0;
    QObject::connect(&p->Timer1, &QTimer::timeout, [&] { ++ticks; });
    p.Inicializa();
    p->ckConEnter->setChecked(true);
    p->EditP[4]->setText("G01");
    QTest::mouseClick(p->Boton[4], Qt::LeftButton);
    QByteArray linea;
    QList<int> tickDeLlegada;
    QElapsedTimer espera;
    espera.start();
    while (linea.size() < 5 && espera.elapsed() < 10000) {
        QTest::qWait(1);
        for (char c : dev.Lee()) {
            linea += c;
            tickDeLlegada << ticks;
        }
    }
    QCOMPARE(linea, QByteArray("G01Z\r"));
    for (int i = 1; i < tickDeLlegada.size(); ++i)
        QVERIFY2(tickDeLlegada[i] > tickDeLlegada[i - 1],
                 qPrintable(QString("byte %1 came in the same tick as the one before").arg(i)));
}

void PruebaTx::parametroConZyEnter() {
    Abierto a;
    auto& [dev, reloj, p] = a;
    p->ckConEnter->setChecked(true);
    QTest::mouseClick(p->Boton[3], Qt::LeftButton);
    QCOMPARE(p.Log().last(), " 9:05:07 Envió CZ");
    QCOMPARE(p->EditP[3]->text(), "C");
    QByteArray linea = TicksYLee(p, dev, 4);
    QCOMPARE(linea, QByteArray("CZ\r"));
}

void PruebaTx::enterEnBotonEnfocado() {
    // "Parámetro 2" clicked, then Return and Enter on it while it has the focus: three sends.
    Abierto a;
    auto& [dev, reloj, p] = a;
    QTest::mouseClick(p->Boton[2], Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), p->Boton[2]);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(p.Log().filter(" 9:05:07 Envió BZ").size(), 3);
    QCOMPARE(TicksYLee(p, dev, 6), QByteArray("BZBZBZ"));
}

void PruebaTx::dosBotonesSeguidos() {
    Abierto a;
    auto& [dev, reloj, p] = a;
    p->EditP[1]->setText("G1");
    QTest::mouseClick(p->Boton[1], Qt::LeftButton);
    QTest::mouseClick(p->Boton[2], Qt::LeftButton);
    p->ckAgregarZ->setChecked(false);
    QTest::mouseClick(p->Boton[8], Qt::LeftButton);
    QByteArray linea = TicksYLee(p, dev, 8);
    QCOMPARE(linea, QByteArray("G1ZBZH"));
    QCOMPARE(p.Log().mid(1).size(), 3);
    QVERIFY(p.Log().last().endsWith(" Envió H"));
}

void PruebaTx::puertoCerradoDrenaEnSilencio() {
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

void PruebaTx::puertoOcupadoEsperaAlTick() {
    DispositivoPty dev;
    // At the fastest line the block's frames are soon over; what keeps the port busy is the
    // output the device does not read.
    Programa p(Ajustes({4000000, 0, 8, 0, 1, 1100, 250, 1100, 250, 0, 50, 1000}));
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

void PruebaTx::intervaloCeroDetieneElTick() {
    DispositivoPty dev;
    Programa p(Ajustes({9600, 0, 8, 0, 1, 1100, 250, 1100, 250, 0}), false);
    QCOMPARE(p->IntervaloTick, 0);
    QVERIFY(!p->Timer1.isActive());
    p.Inicializa();
    p->EncolaTx(1, "AB");
    QCOMPARE(dev.LeeHasta(1), QByteArray("A"));
    QTest::qWait(200); // time for a tick, which must not come, to send "B"
    QCOMPARE(dev.Lee(), QByteArray());
    QCOMPARE(p->PendienteTx[1].Texto(), "B");
}

void PruebaTx::enterEnParametroEnviaEdit1() {
    Abierto a;
    auto& [dev, reloj, p] = a;
    QTest::keyClicks(p->Edit1, "M3");
    QTest::keyClick(p->EditP[5], Qt::Key_Return);
    QCOMPARE(p->Edit1->text(), "");
    QCOMPARE(p->EditP[5]->text(), "E");
    QCOMPARE(p.Log().last(), " 9:05:07 Envió M3");
    QCOMPARE(p.Log().size(), 2); // the report of "Inicializa", then this send: no button pressed
    QByteArray linea = TicksYLee(p, dev, 3);
    QCOMPARE(linea, QByteArray("M3")); // no "Z" on this path, and no CR unless asked for

    p->ckConEnter->setChecked(true);
    QTest::keyClicks(p->Edit1, "G0");
    QTest::keyClick(p->Edit1, Qt::Key_Enter);
    linea = TicksYLee(p, dev, 3);
    QCOMPARE(linea, QByteArray("G0\r"));
}

void PruebaTx::enterConEdit1Vacio() {
    Abierto a(235959);
    auto& [dev, reloj, p] = a;
    QTest::keyClick(p->Edit1, Qt::Key_Return);
    QCOMPARE(p.Log().last(), "23:59:59 Envió ");
    p.Ticks(2);
    QCOMPARE(dev.LeeHasta(1, 200), QByteArray());
}

void PruebaTx::bytesLatin1() {
    Abierto a;
    auto& [dev, reloj, p] = a;
    p->ckAgregarZ->setChecked(false);
    QByteArray todos;
    for (int b = 0; b < 256; ++b) todos += char(b);
    p->EditP[1]->setText(QString::fromLatin1(todos));
    QTest::mouseClick(p->Boton[1], Qt::LeftButton);
    QByteArray linea = TicksYLee(p, dev, 255);
    QCOMPARE(linea, todos);

    // Typed text: Latin-1 characters go as their byte; others as "?".
    for (QChar c : QString::fromUtf8("ñé€"))
        QTest::sendKeyEvent(QTest::Click, p->Edit1, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::keyClick(p->Edit1, Qt::Key_Return);
    linea = TicksYLee(p, dev, 3);
    QCOMPARE(linea, QByteArray("\xf1\xe9?"));
}

QTEST_MAIN(PruebaTx)
#include "test_tx.moc"
