// SPDX-License-Identifier: GPL-3.0-or-later
// The serial component against a pseudo-terminal playing the device: line settings, exclusive
// open, sending, the receive grouping rule and what happens when the device goes away.
#include "port/Dispositivo.h"
#include "port/SerialPortNG.h"
#include "tests/Banco.h"

#include <QSignalSpy>
#include <QtTest>
#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {
// Collects clusters as the window would: one read per event.
struct Receptor {
    TSerialPortNG& s;
    QList<QByteArray> clusters;
    QList<qint64> horas;
    QElapsedTimer reloj;
    explicit Receptor(TSerialPortNG& p) : s(p) {
        reloj.start();
        QObject::connect(&s, &TSerialPortNG::OnRxClusterEvent, &s, [this] {
            clusters << s.ReadNextCluster();
            horas << reloj.elapsed();
        });
    }
};
} // namespace

class PruebaPuerto : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { DispositivoPty::CarpetaEnlaces(); }

    void ajustesLleganAlDispositivo_data();
    void ajustesLleganAlDispositivo();
    void comprobacionDeParidad_data();
    void comprobacionDeParidad();
    void marcasDeError_data();
    void marcasDeError();
    void valorRechazadoNoImpideAbrir();
    void cambioConPuertoAbiertoSeAplica();
    void tablaAutomatica();
    void aperturaExclusiva();
    void nombreInvalidoNoAbre();

    void rafagaEsUnCluster();
    void entradaQuietaCierraCluster_data();
    void entradaQuietaCierraCluster();
    void pedidoDeLecturaEntregaEnseguida();
    void reglaCambiadaConBytesEnEspera_data();
    void reglaCambiadaConBytesEnEspera();
    void agrupaDiferida();
    void umbralSinEspera();
    void clustersEnOrdenUnAvisoCadaUno();
    void cierreConservaClusters();
    void dispositivoDesaparece();

    void duracionTrama_data();
    void duracionTrama();
    void ocupadoMientrasDuraLaTrama();
    void limiteDeEscrituraPurga();
    void envioConPuertoCerradoSeDescarta();
};

void PruebaPuerto::ajustesLleganAlDispositivo_data() {
    QTest::addColumn<int>("paridad");
    QTest::addColumn<int>("datos");
    QTest::addColumn<int>("paro");
    QTest::addColumn<uint>("cflagPuesto");
    QTest::addColumn<uint>("cflagQuitado");
    // A pseudo-terminal's driver forces CS8 and clears PARENB whatever is asked, so data bits
    // and parity-on cannot be read back from it; odd/mark/space and stop bits can.
    QTest::newRow("8N1") << 0 << 8 << 0 << 0u << uint(PARODD | CMSPAR | CSTOPB);
    QTest::newRow("7O2") << 1 << 7 << 2 << uint(PARODD | CSTOPB) << uint(CMSPAR);
    QTest::newRow("7E1") << 2 << 7 << 0 << 0u << uint(PARODD | CMSPAR | CSTOPB);
    QTest::newRow("8M1") << 3 << 8 << 0 << uint(CMSPAR | PARODD) << uint(CSTOPB);
    QTest::newRow("8S1") << 4 << 8 << 0 << uint(CMSPAR) << uint(PARODD | CSTOPB);
    QTest::newRow("5N2") << 0 << 5 << 2 << uint(CSTOPB) << uint(PARODD | CMSPAR);
}

void PruebaPuerto::ajustesLleganAlDispositivo() {
    QFETCH(int, paridad);
    QFETCH(int, datos);
    QFETCH(int, paro);
    QFETCH(uint, cflagPuesto);
    QFETCH(uint, cflagQuitado);
    DispositivoPty dev;
    TSerialPortNG s;
    s.SetCommPort("COM1");
    s.SetBaudRate(19200);
    s.SetParityType(uint8_t(paridad));
    s.SetDataBits(uint8_t(datos));
    s.SetStopBits(uint8_t(paro));
    s.SetActive(true);
    QVERIFY(s.Active());
    const termios t = dev.Termios();
    QCOMPARE(cfgetospeed(&t), speed_t(B19200));
    QCOMPARE(t.c_cflag & cflagPuesto, cflagPuesto);
    QCOMPARE(t.c_cflag & cflagQuitado, 0u);
    // Binary mode, no flow control.
    QCOMPARE(t.c_cflag & CRTSCTS, 0u);
    QCOMPARE(t.c_iflag & (IXON | IXOFF | ICRNL | IGNCR | INLCR | ISTRIP), 0u);
    QCOMPARE(t.c_oflag & OPOST, 0u);
    QCOMPARE(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
}

void PruebaPuerto::comprobacionDeParidad_data() {
    QTest::addColumn<int>("paridad");
    QTest::addColumn<uint>("iflagPuesto");
    QTest::addColumn<uint>("iflagQuitado");
    // Without parity nothing is checked and nothing marked, as the serial library leaves it.
    QTest::newRow("none") << 0 << uint(IGNPAR) << uint(INPCK | PARMRK);
    // With parity the driver checks it and marks an error instead of dropping the character.
    for (int p = 1; p <= 4; ++p)
        QTest::newRow(qPrintable(QString("parity %1").arg(p)))
            << p << uint(INPCK | PARMRK) << uint(IGNPAR | ISTRIP);
}

// The input flags as the device's driver has them, read back, and the bytes that cross: a
// byte 255, which the driver doubles while it marks errors, arrives once, and data that look
// like a mark are data.
void PruebaPuerto::comprobacionDeParidad() {
    QFETCH(int, paridad);
    QFETCH(uint, iflagPuesto);
    QFETCH(uint, iflagQuitado);
    DispositivoPty dev;
    TSerialPortNG s;
    s.SetCommPort("COM1");
    s.SetParityType(uint8_t(paridad));
    s.SetRTOCharDelayTime(0);
    s.SetRTOExtraDelayTime(20);
    s.SetActive(true);
    QVERIFY(s.Active());
    const termios t = dev.Termios();
    QCOMPARE(t.c_iflag & iflagPuesto, iflagPuesto);
    QCOMPARE(t.c_iflag & iflagQuitado, 0u);
    Receptor r(s);
    const QByteArray datos("a\xff\x00X\xff\xff"
                           "b\xff",
                           8);
    dev.Escribe(datos);
    QTRY_COMPARE_WITH_TIMEOUT(r.clusters.join(), datos, 3000);
    // A change of parity on the open port changes the checking with it.
    s.SetParityType(uint8_t(paridad == 0 ? 2 : 0));
    QCOMPARE(dev.Termios().c_iflag & INPCK, paridad == 0 ? uint(INPCK) : 0u);
}

void PruebaPuerto::marcasDeError_data() {
    QTest::addColumn<QList<QByteArray>>("lecturas"); // as the driver hands them over, in turn
    QTest::addColumn<QByteArray>("datos");
    QTest::addColumn<QList<bool>>("errores"); // whether each read held a marked error
    using L = QList<QByteArray>;
    using E = QList<bool>;
    const QByteArray ff(1, '\xff'), cero(1, '\0');
    QTest::newRow("plain") << L{"abc"} << QByteArray("abc") << E{false};
    QTest::newRow("a 255 of the data") << L{"a" + ff + ff + "b"} << "a" + ff + "b" << E{false};
    QTest::newRow("a parity error") << L{"a" + ff + cero + "Xb"} << QByteArray("aXb") << E{true};
    QTest::newRow("a break") << L{"a" + ff + cero + cero} << "a" + cero << E{true};
    QTest::newRow("a 255 with an error") << L{ff + cero + ff} << ff << E{true};
    QTest::newRow("a mark cut after 255")
        << L{"a" + ff, cero + "X"} << QByteArray("aX") << E{false, true};
    QTest::newRow("a mark cut after 255 0")
        << L{"a" + ff + cero, "X"} << QByteArray("aX") << E{false, true};
    QTest::newRow("a doubled 255 cut")
        << L{"a" + ff, ff + "b"} << "a" + ff + "b" << E{false, false};
    QTest::newRow("a lone 255 at the end") << L{"a" + ff} << "a" + ff << E{false};
}

// The driver's marks taken out of what it hands over, read by read.
void PruebaPuerto::marcasDeError() {
    QFETCH(QList<QByteArray>, lecturas);
    QFETCH(QByteArray, datos);
    QFETCH(QList<bool>, errores);
    MarcasLinea marcas;
    QByteArray todo;
    QList<bool> vistos;
    for (QByteArray l : lecturas) {
        vistos << marcas.Quita(l);
        todo += l;
    }
    marcas.Termina(todo);
    QCOMPARE(todo, datos);
    QCOMPARE(vistos, errores);
}

void PruebaPuerto::valorRechazadoNoImpideAbrir() {
    DispositivoPty dev;
    TSerialPortNG s;
    s.SetCommPort("COM1");
    s.SetStopBits(2);
    s.SetDataBits(9);
    s.SetParityType(7);
    s.SetStopBits(5);
    s.SetBaudRate(0);
    s.SetActive(true);
    QVERIFY(s.Active());
    QCOMPARE(s.DataBits(), 9);
    QCOMPARE(s.ParityType(), 7);
    QCOMPARE(s.StopBits(), 5);
    QCOMPARE(s.BaudRate(), 0u);
    // The device keeps what it had: the settings of a fresh open.
    const termios t = dev.Termios();
    QCOMPARE(t.c_cflag & (CSTOPB | PARODD | CMSPAR), 0u);
    QCOMPARE(cfgetospeed(&t), speed_t(B9600));
}

void PruebaPuerto::cambioConPuertoAbiertoSeAplica() {
    DispositivoPty dev;
    TSerialPortNG s;
    s.SetCommPort("COM1");
    s.SetActive(true);
    QVERIFY(s.Active());
    QCOMPARE(cfgetospeed(&static_cast<const termios&>(dev.Termios())), speed_t(B9600));
    s.SetBaudRate(115200);
    s.SetStopBits(2);
    const termios t = dev.Termios();
    QCOMPARE(cfgetospeed(&t), speed_t(B115200));
    QCOMPARE(t.c_cflag & CSTOPB, tcflag_t(CSTOPB));
    // A value the driver refuses now leaves the previous one in force.
    s.SetStopBits(9);
    QCOMPARE(dev.Termios().c_cflag & CSTOPB, tcflag_t(CSTOPB));
    QVERIFY(s.Active());
}

void PruebaPuerto::tablaAutomatica() {
    TSerialPortNG s;
    QCOMPARE(s.RTOCharDelayTime(), 1100u);
    QCOMPARE(s.RTOExtraDelayTime(), 250);
    QCOMPARE(s.WTOCharDelayTime(), 1100u);
    QCOMPARE(s.WTOExtraDelayTime(), 250);
    const std::pair<uint32_t, uint32_t> casos[] = {{115200, 95}, {100, 1100},  {110, 100000},
                                                   {19199, 760}, {19200, 570}, {1000000, 43},
                                                   {9600, 1100}, {300, 37000}};
    for (auto [baudios, us] : casos) {
        s.SetBaudRate(baudios);
        QCOMPARE(s.RTOCharDelayTime(), us);
        QCOMPARE(s.WTOCharDelayTime(), us);
    }
    QCOMPARE(s.RTOExtraDelayTime(), 250); // extra times are never derived
    // Explicit times stay until the baud rate changes or automatic times are switched on.
    s.SetRTOCharDelayTime(5);
    s.SetWTOCharDelayTime(6);
    s.SetBaudRate(300);
    QCOMPARE(s.RTOCharDelayTime(), 5u);
    s.SetXTOAuto(false);
    s.SetBaudRate(600);
    QCOMPARE(s.RTOCharDelayTime(), 5u);
    QCOMPARE(s.WTOCharDelayTime(), 6u);
    s.SetXTOAuto(true);
    QCOMPARE(s.RTOCharDelayTime(), 18000u);
    QCOMPARE(s.WTOCharDelayTime(), 18000u);
}

void PruebaPuerto::aperturaExclusiva() {
    DispositivoPty dev(1);
    // COM2 is a second name for the same device.
    const QString com2 = DispositivoPty::CarpetaEnlaces() + "/COM2";
    QFile::remove(com2);
    QVERIFY(QFile::link(dev.RutaEsclavo(), com2));
    TSerialPortNG a, b, c;
    a.SetCommPort("COM1");
    b.SetCommPort("COM1");
    c.SetCommPort("COM2");
    a.SetActive(true);
    QVERIFY(a.Active());
    // Nothing of the open may outlive the process: the terminal's exclusive-use flag, which a
    // killed process would leave set on a pseudo-terminal, is off; the lock that keeps others
    // out goes with the process.
    QVERIFY(!dev.UsoExclusivo());
    b.SetActive(true);
    QVERIFY(!b.Active());
    QCOMPARE(b.UltimaFalla().codigo, EBUSY);
    c.SetActive(true);
    QVERIFY(!c.Active());
    a.SetActive(false);
    b.SetActive(true);
    QVERIFY(b.Active());
    QFile::remove(com2);
}

void PruebaPuerto::nombreInvalidoNoAbre() {
    TSerialPortNG s;
    for (const char* nombre : {"COM0", "COM", "COM1x", "/dev/ptmx", "COM99"}) {
        s.SetCommPort(nombre);
        s.SetActive(true);
        QVERIFY2(!s.Active(), nombre);
    }
}

void PruebaPuerto::rafagaEsUnCluster() {
    DispositivoPty dev;
    TSerialPortNG s;
    s.SetCommPort("COM1");
    s.SetRTOCharDelayTime(0);
    // The second write follows once the port holds the first: well within the extra time, even
    // on a machine busy with other work.
    s.SetRTOExtraDelayTime(1500);
    s.SetActive(true);
    Receptor r(s);
    dev.Escribe("T=21.5");
    const qint64 escrito = r.reloj.elapsed();
    QTRY_COMPARE_WITH_TIMEOUT(s.BytesEnEspera(), 6, 1000);
    dev.Escribe("\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(r.clusters.size(), 1, 6000);
    QCOMPARE(r.clusters[0], QByteArray("T=21.5\r\n"));
    // Delivered a little over the extra time after the input was last seen empty.
    QVERIFY2(r.horas[0] - escrito >= 1500, qPrintable(QString::number(r.horas[0] - escrito)));
    QTest::qWait(300); // time for a second cluster that must not come
    QCOMPARE(r.clusters.size(), 1);
}

void PruebaPuerto::entradaQuietaCierraCluster_data() {
    QTest::addColumn<uint>("porCaracterUs");
    QTest::addColumn<int>("extraMs");
    QTest::addColumn<QByteArray>("trozo");
    QTest::addColumn<int>("veces");
    QTest::addColumn<int>("pausaMs");
    // A fast device (a pseudo-terminal, a USB board) hands over 600 bytes at once: the limit
    // for that many characters at 5 ms each would be 3.15 s, but the input has been quiet.
    QTest::newRow("ráfaga de golpe") << 5000u << 150 << QByteArray(600, 'r') << 1 << 0;
    // One character every 20 ms, the line's nominal rate: the input is never quiet for the
    // extra time until the device stops, so every byte still waits for the others. The extra
    // time is far above the pause, so a machine busy with other work does not end the cluster.
    QTest::newRow("goteo al ritmo nominal") << 20000u << 1500 << QByteArray("g") << 10 << 20;
}

void PruebaPuerto::entradaQuietaCierraCluster() {
    QFETCH(uint, porCaracterUs);
    QFETCH(int, extraMs);
    QFETCH(QByteArray, trozo);
    QFETCH(int, veces);
    QFETCH(int, pausaMs);
    DispositivoPty dev;
    TSerialPortNG s;
    s.SetCommPort("COM1");
    s.SetRTOCharDelayTime(porCaracterUs);
    s.SetRTOExtraDelayTime(uint16_t(extraMs));
    s.SetActive(true);
    Receptor r(s);
    QByteArray enviado;
    for (int i = 0; i < veces; ++i) {
        if (i > 0) QTest::qWait(pausaMs); // the device's own pace
        dev.Escribe(trozo);
        enviado += trozo;
    }
    const qint64 ultimo = r.reloj.elapsed();
    QTRY_COMPARE_WITH_TIMEOUT(r.clusters.size(), 1, 6000);
    QCOMPARE(r.clusters[0], enviado);
    // A little over the extra time after the device stopped, not before; the test's clock and
    // the port's are read in whole milliseconds, each cut short by up to one.
    QVERIFY2(r.horas[0] - ultimo >= extraMs - 2, qPrintable(QString::number(r.horas[0] - ultimo)));
    QTest::qWait(200); // time for a second cluster that must not come
    QCOMPARE(r.clusters.size(), 1);
}

void PruebaPuerto::pedidoDeLecturaEntregaEnseguida() {
    DispositivoPty dev;
    TSerialPortNG s;
    s.SetCommPort("COM1");
    s.SetRTOExtraDelayTime(5000);
    s.SetReadRequest(true);
    s.SetActive(true);
    Receptor r(s);
    dev.Escribe("uno");
    QTRY_COMPARE_WITH_TIMEOUT(r.clusters.size(), 1, 1000); // far less than the 5 s extra time
    QCOMPARE(r.clusters[0], QByteArray("uno"));
    QVERIFY(!s.ReadRequest()); // one shot
    dev.Escribe("dos");
    QTRY_COMPARE_WITH_TIMEOUT(s.BytesEnEspera(), 3, 3000);
    QCOMPARE(r.clusters.size(), 1);
}

void PruebaPuerto::reglaCambiadaConBytesEnEspera_data() {
    QTest::addColumn<QString>("cambio");
    QTest::newRow("tiempo extra más corto") << "extra";
    QTest::newRow("pedido de lectura") << "pedido";
}

void PruebaPuerto::reglaCambiadaConBytesEnEspera() {
    // Bytes that wait under a long extra time go by the new rule once a setting changes, not at
    // the moment the old one gave them.
    QFETCH(QString, cambio);
    DispositivoPty dev;
    TSerialPortNG s;
    s.SetCommPort("COM1");
    s.SetRTOCharDelayTime(0);
    s.SetRTOExtraDelayTime(60000);
    s.SetActive(true);
    Receptor r(s);
    dev.Escribe("espera");
    QTRY_COMPARE_WITH_TIMEOUT(s.BytesEnEspera(), 6, 3000);
    if (cambio == "extra") s.SetRTOExtraDelayTime(5);
    if (cambio == "pedido") s.SetReadRequest(true);
    QTRY_COMPARE_WITH_TIMEOUT(r.clusters.size(), 1, 5000); // far less than the old 60 s
    QCOMPARE(r.clusters[0], QByteArray("espera"));
}

void PruebaPuerto::agrupaDiferida() {
    // Deferred, the waiting bytes become a cluster only when the owner asks, after their
    // moment, with the bytes that had come by then; a read of the component makes it too.
    DispositivoPty dev;
    TSerialPortNG s;
    s.SetCommPort("COM1");
    s.SetRTOCharDelayTime(0);
    s.SetRTOExtraDelayTime(5);
    s.SetAgrupaDiferida(true);
    s.SetActive(true);
    Receptor r(s);
    QSignalSpy plazos(&s, &TSerialPortNG::PlazoAgrupa);
    QCOMPARE(s.MsHastaAgrupar(), -1);
    dev.Escribe("uno");
    QTRY_COMPARE_WITH_TIMEOUT(s.BytesEnEspera(), 3, 3000);
    QVERIFY(plazos.size() >= 1);
    QTRY_COMPARE_WITH_TIMEOUT(s.MsHastaAgrupar(), 0, 3000); // its moment has passed
    QTest::qWait(50);               // time for a cluster of its own timer, which must not come
    QCOMPARE(r.clusters.size(), 0); // no timer of its own
    s.AgrupaVencido(true);
    QCOMPARE(r.clusters, QList<QByteArray>{"uno"}); // its event raised at once
    QCOMPARE(s.MsHastaAgrupar(), -1);
    // Bytes that came after the moment start a cluster of their own.
    dev.Escribe("dos");
    QTRY_COMPARE_WITH_TIMEOUT(s.BytesEnEspera(), 3, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(s.MsHastaAgrupar(), 0, 3000);
    dev.Escribe("tres");
    QTRY_COMPARE_WITH_TIMEOUT(s.ClustersGuardados() + r.clusters.size(), 2, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(s.BytesEnEspera(), 4, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(r.clusters, (QList<QByteArray>{"uno", "dos"}), 3000);
}

void PruebaPuerto::umbralSinEspera() {
    DispositivoPty dev;
    TSerialPortNG s;
    s.SetCommPort("COM1");
    s.SetRTOExtraDelayTime(60000);
    s.SetActive(true);
    Receptor r(s);
    QByteArray bloque;
    for (int i = 0; i < TSerialPortNG::UmbralCluster; ++i) bloque += char(i % 256);
    dev.Escribe(bloque);
    QTRY_VERIFY_WITH_TIMEOUT(!r.clusters.isEmpty(), 2000);
    QByteArray junto;
    for (const auto& c : r.clusters) junto += c;
    QTRY_COMPARE_WITH_TIMEOUT(junto.size() + s.BytesEnEspera(), bloque.size(), 2000);
    QVERIFY(junto.size() >= TSerialPortNG::UmbralCluster - 1024);
    QCOMPARE(junto, bloque.left(junto.size())); // NUL bytes and all, in order
}

void PruebaPuerto::clustersEnOrdenUnAvisoCadaUno() {
    DispositivoPty dev;
    TSerialPortNG s;
    s.SetCommPort("COM1");
    s.SetRTOCharDelayTime(0);
    s.SetRTOExtraDelayTime(1);
    s.SetActive(true);
    int dentro = 0, maximo = 0, avisos = 0;
    QByteArray todo;
    connect(&s, &TSerialPortNG::OnRxClusterEvent, &s, [&] {
        ++avisos;
        maximo = std::max(maximo, ++dentro);
        todo += s.ReadNextCluster();
        // A slow handler that lets the event loop run must not be re-entered.
        QTest::qWait(15);
        --dentro;
    });
    QByteArray enviado;
    for (int i = 0; i < 20; ++i) {
        const QByteArray trozo = QByteArray::number(i) + QByteArray(1, '\0') + ",";
        enviado += trozo;
        dev.Escribe(trozo);
        QTest::qWait(5); // the device's pace: the pieces come apart, some during the handler
    }
    QTRY_COMPARE_WITH_TIMEOUT(todo, enviado, 5000);
    QCOMPARE(maximo, 1);
    QCOMPARE(s.ClustersGuardados(), 0);
    QVERIFY(avisos > 1);
    QCOMPARE(s.ReadNextCluster(), QByteArray()); // nothing stored reads empty
}

// A close keeps the clusters already stored; what the device sent and the component had not yet
// taken stays in the driver, and comes at the next open.
void PruebaPuerto::cierreConservaClusters() {
    DispositivoPty dev;
    TSerialPortNG s;
    s.SetCommPort("COM1");
    s.SetRTOCharDelayTime(0);
    s.SetRTOExtraDelayTime(20);
    s.SetActive(true);
    dev.Escribe("guardado");
    QTRY_COMPARE_WITH_TIMEOUT(s.ClustersGuardados(), 1, 2000);
    s.SetRTOExtraDelayTime(60000);
    dev.Escribe("en espera");
    QTRY_COMPARE_WITH_TIMEOUT(s.BytesEnEspera(), 9, 2000);
    dev.Escribe("en el dispositivo\r"); // the event loop does not run: nothing is read
    s.SetActive(false);
    QVERIFY(!s.Active());
    QCOMPARE(s.BytesEnEspera(), 0); // not yet a cluster: discarded by the close
    QCOMPARE(dev.SinLeer(), 18);
    QCOMPARE(s.ReadNextCluster(), QByteArray("guardado"));
    s.SetActive(false); // already closed: nothing happens
    s.SetRTOExtraDelayTime(20);
    s.SetActive(true);
    Receptor r(s);
    QTRY_COMPARE_WITH_TIMEOUT(r.clusters.join(), QByteArray("en el dispositivo\r"), 3000);
}

void PruebaPuerto::dispositivoDesaparece() {
    auto dev = std::make_unique<DispositivoPty>();
    TSerialPortNG s;
    s.SetCommPort("COM1");
    s.SetRTOExtraDelayTime(60000);
    s.SetActive(true);
    QSignalSpy perdido(&s, &TSerialPortNG::DispositivoPerdido);
    dev->Escribe("ultimo");
    QTRY_COMPARE_WITH_TIMEOUT(s.BytesEnEspera(), 6, 2000);
    dev.reset(); // the far side closes and the link goes
    QTRY_COMPARE_WITH_TIMEOUT(perdido.size(), 1, 3000);
    QVERIFY(!s.Active());
    QCOMPARE(s.ReadNextCluster(), QByteArray("ultimo"));
    s.SendString("x"); // discarded, no crash
    QVERIFY(!s.SendInProgress());
    QTest::qWait(100); // time for a second loss, which must not be told
    QCOMPARE(perdido.size(), 1);
    // The device comes back: the same name opens again.
    DispositivoPty otro;
    s.SetActive(true);
    QVERIFY(s.Active());
    s.SendString("y");
    QCOMPARE(otro.LeeHasta(1), QByteArray("y"));
}

void PruebaPuerto::duracionTrama_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("baudios");
    QTest::addColumn<int>("datos");
    QTest::addColumn<int>("paridad");
    QTest::addColumn<int>("paro");
    QTest::addColumn<qint64>("ns");
    // n x (start + data + parity + stop bits) / baud, rounded up to the nanosecond.
    QTest::newRow("8N1 9600") << 1 << 9600 << 8 << 0 << 0 << qint64(1041667);
    QTest::newRow("8N1 9600, 3 chars") << 3 << 9600 << 8 << 0 << 0 << qint64(3125000);
    QTest::newRow("7E2 300") << 1 << 300 << 7 << 2 << 2 << qint64(36666667);
    QTest::newRow("8O1 115200") << 10 << 115200 << 8 << 1 << 0 << qint64(954862);
    QTest::newRow("5N1.5 110") << 1 << 110 << 5 << 0 << 1 << qint64(68181819);
    QTest::newRow("mark parity counts a bit") << 1 << 1000 << 8 << 3 << 0 << qint64(11000000);
    QTest::newRow("baud 0: unknown") << 1 << 0 << 8 << 0 << 0 << qint64(0);
}

void PruebaPuerto::duracionTrama() {
    QFETCH(int, n);
    QFETCH(int, baudios);
    QFETCH(int, datos);
    QFETCH(int, paridad);
    QFETCH(int, paro);
    QFETCH(qint64, ns);
    QCOMPARE(TSerialPortNG::DuracionTramaNs(n, baudios, datos, paridad, paro), ns);
}

void PruebaPuerto::ocupadoMientrasDuraLaTrama() {
    // A pseudo-terminal takes the byte at once and its output count is always 0; the port is
    // still sending until the byte can have left the wire at 300 baud, then it is free again.
    DispositivoPty dev;
    TSerialPortNG s;
    s.SetCommPort("COM1");
    s.SetBaudRate(300);
    s.SetActive(true);
    s.SendString("x");
    QVERIFY(s.SendInProgress());
    s.SendString("y"); // refused while busy
    QTRY_VERIFY_WITH_TIMEOUT(!s.SendInProgress(), 3000);
    QCOMPARE(dev.LeeHasta(2, 200), QByteArray("x"));
    // The write limit still ends a write early: 100 characters at 110 baud take 9 s on the
    // line, the limit is 1 ms.
    s.SetBaudRate(110);
    s.SetWTOCharDelayTime(0);
    s.SetWTOExtraDelayTime(1);
    s.SendString(QByteArray(100, 'z'));
    QVERIFY(s.SendInProgress());
    QTRY_VERIFY_WITH_TIMEOUT(!s.SendInProgress(), 3000);
}

void PruebaPuerto::limiteDeEscrituraPurga() {
    DispositivoPty dev;
    TSerialPortNG s;
    s.SetCommPort("COM1");
    s.SetWTOCharDelayTime(0);
    s.SetWTOExtraDelayTime(100);
    s.SetActive(true);
    s.SendString(QByteArray(1 << 20, 'x')); // the device does not read
    QVERIFY(s.SendInProgress());
    s.SendString("refused");
    QTRY_VERIFY_WITH_TIMEOUT(!s.SendInProgress(), 3000);
    const QByteArray llegado = dev.LeeHasta(1 << 20, 300);
    QVERIFY(llegado.size() < (1 << 20)); // the rest was purged
    QVERIFY(!llegado.contains("refused"));
    s.SendString("z");
    QVERIFY(dev.LeeHasta(1, 1000).endsWith("z"));
}

void PruebaPuerto::envioConPuertoCerradoSeDescarta() {
    DispositivoPty dev;
    TSerialPortNG s;
    s.SetCommPort("COM1");
    s.SendString("abc");
    QVERIFY(!s.SendInProgress());
    s.SetActive(true);
    QCOMPARE(dev.LeeHasta(1, 200), QByteArray());
}

QTEST_GUILESS_MAIN(PruebaPuerto)
#include "test_puerto.moc"
