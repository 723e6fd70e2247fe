// The activity log: trimming counted in displayed lines, a tick's entries inserted at once,
// very long entries in blocks; checked against the toolkit's own layout.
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

QTEST_MAIN(PruebaMemo)
#include "test_memo.moc"
