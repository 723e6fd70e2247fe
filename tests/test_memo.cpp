// SPDX-License-Identifier: GPL-3.0-or-later
// The activity log: trimming counted in displayed lines, a tick's entries inserted at once,
// very long entries in blocks; checked against the toolkit's own layout.
#include "grafica/VentanaGrafica.h"
#include "tests/BancoVentana.h"

#include <QTextBlock>
#include <QtTest>

class PruebaMemo : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { DispositivoPty::CarpetaEnlaces(); }

    void recorteDelLogCuentaLineasMostradas();
    void recorteEnLoteIgualQueUnoAUno();
    void entradaMuyLargaEnBloques();
    void bytesComoCaracteres_data();
    void bytesComoCaracteres();
    void registrosAntesQueElLog_data();
    void registrosAntesQueElLog();
};

void PruebaMemo::recorteDelLogCuentaLineasMostradas() {
    ProgramaConDispositivo b;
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

void PruebaMemo::recorteEnLoteIgualQueUnoAUno() {
    // Thousands of lines in one tick give the same log as if each had been handled alone. The
    // device plays no part here: the text is put straight into the receive channel.
    RelojFijo reloj(20240305, 90507);
    Programa uno, lote;
    QByteArray datos;
    for (int i = 0; i < 5000; ++i)
        datos +=
            "registro " + QByteArray::number(i) + (i % 7 == 0 ? QByteArray(300, 'w') : "") + "\r";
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

void PruebaMemo::entradaMuyLargaEnBloques() {
    Programa p;
    TMemo& m = *p->Memo1;
    const QString larga = QString("0123456789").repeated(500); // 5000 characters, no break
    m.Agrega(larga);
    QCOMPARE(p.Log().join(""), larga); // all of it is shown
    QCOMPARE(p.Log().size(), 3);       // as blocks of 2048 characters
    QCOMPARE(m.Lineas(), m.LineasSegunQt());
    m.BorraPrimeras(7);
    QCOMPARE(m.Lineas(), m.LineasSegunQt());
}

void PruebaMemo::bytesComoCaracteres_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("corta") << QByteArray(" 9:05:07 T=21.5(13)");
    QTest::newRow("latin-1 alto") << QByteArray("ni\xf1o \xe9t\xe9 \xff\xa0\xbf fin");
    QTest::newRow("de control C1") << QByteArray("a\x80\x85\x9f b");
    QTest::newRow("salto de linea") << QByteArray("uno\ndos\n\ntres");
    QTest::newRow("envuelve") << QByteArray("palabra \xe9 ").repeated(30);
    QTest::newRow("sin espacios") << QByteArray("\xd1").repeated(3000);
    QTest::newRow("guiones blandos") << QByteArray("ab\xad").repeated(1000);
    QTest::newRow("no separables") << QByteArray("\xa0").repeated(3000);
}

void PruebaMemo::bytesComoCaracteres() {
    // An entry given as Latin-1 bytes shows and counts exactly as its characters would,
    // whether it goes into the document whole, is cut while still waiting in a batch, or after.
    QFETCH(QByteArray, bytes);
    Programa caracteres, latin1;
    TMemo& c = *caracteres->Memo1;
    TMemo& l = *latin1->Memo1;
    const std::string_view vista(bytes.constData(), size_t(bytes.size()));
    for (int corte : {0, 1, 2}) {
        c.Limpia();
        l.Limpia();
        c.IniciaLote();
        l.IniciaLote();
        c.Agrega(QString::fromLatin1(bytes));
        l.AgregaLatin1(vista);
        c.Agrega(QString::fromLatin1(bytes));
        l.AgregaLatin1(vista);
        if (corte == 1) {
            c.BorraPrimeras(1);
            l.BorraPrimeras(1);
        }
        c.TerminaLote();
        l.TerminaLote();
        if (corte == 2) {
            c.BorraPrimeras(1);
            l.BorraPrimeras(1);
        }
        QCOMPARE(latin1.Log(), caracteres.Log());
        QCOMPARE(l.Lineas(), c.Lineas());
        QCOMPARE(l.Lineas(), l.LineasSegunQt());
    }
}

void PruebaMemo::registrosAntesQueElLog_data() {
    QTest::addColumn<int>("largo"); // bytes of the long line
    QTest::addColumn<bool>("grafica");
    QTest::newRow("80 KB, chart closed") << 80 * 1000 << false;
    QTest::newRow("1 MB, chart closed") << 1000 * 1000 << false;
    QTest::newRow("80 KB, chart open") << 80 * 1000 << true;
    QTest::newRow("1 MB, chart open") << 1000 * 1000 << true;
}

// A device sends one line of many numbers, then a short line. The tick that completes them puts
// both records in the day's file while the long one is still going into the log (turn by turn,
// between ticks); the log then holds exactly what it would have, trimmed as every line handled
// on its own would have trimmed it.
void PruebaMemo::registrosAntesQueElLog() {
    QFETCH(int, largo);
    QFETCH(bool, grafica);
    ProgramaConDispositivo b;
    TMemo& m = *b.p->Memo1;
    QByteArray archivo;
    QList<QByteArray> registros;
    if (grafica) {
        b.Recibe("T=0 primera\r\n");
        b.p.Ticks(1);
        registros << " 9:05:07 T=0 primera(13)";
        QVERIFY(AbreGraficaDelDia(b.p.form.get()));
    }
    QByteArray larga;
    for (int i = 0; larga.size() < largo; ++i) larga += QByteArray::number(i % 1000) + ' ';
    larga.truncate(largo);
    registros << " 9:05:07 " + QByteArray(grafica ? "(10)" : "") + larga + "(13)"
              << " 9:05:07 (10)CORTA T=21.5(13)";
    // The long line comes over several ticks (the port holds a large backlog back), the line
    // box showing it as it grows; its end and the short line come in the last.
    constexpr int Trozo = 256 * 1024;
    for (int desde = 0; desde < larga.size(); desde += Trozo) {
        QByteArray trozo = larga.mid(desde, Trozo);
        if (desde + Trozo >= larga.size()) trozo += "\r\nCORTA T=21.5\r\n";
        b.Recibe(trozo);
        b.p.Ticks(1);
    }
    for (const QByteArray& r : registros) archivo += r + "\r\n";
    QCOMPARE(b.Archivo(), archivo);
    QVERIFY(!m.document()->toRawText().endsWith(QString::fromLatin1(registros.back())));
    QTRY_VERIFY_WITH_TIMEOUT(m.AlDia(), 10000);

    // The same records appended one by one, each after the trim its completion makes.
    Programa referencia;
    TMemo& r = *referencia->Memo1;
    r.Limpia();
    for (const QByteArray& registro : registros) {
        if (r.Lineas() > 2000) r.BorraPrimeras(50);
        r.AgregaLatin1(std::string_view(registro.constData(), size_t(registro.size())));
    }
    QCOMPARE(b.p.Log(), referencia.Log());
    QCOMPARE(m.Lineas(), m.LineasSegunQt());
    QCOMPARE(b.p.Log().last(), QString::fromLatin1(registros.back()));
}

QTEST_MAIN(PruebaMemo)
#include "test_memo.moc"
