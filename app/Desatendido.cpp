#include "app/Desatendido.h"

#include "app/Memo.h"
#include "app/SerialModemUnidad.h"

#include <QCheckBox>
#include <QTextDocument>
#include <cstdio>

void Desatendido::EscribeLog(const QString& linea) {
    const QByteArray b = linea.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Desatendido::EscribeError(const QString& titulo, const QString& mensaje) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(titulo), qPrintable(mensaje));
    std::fflush(stderr);
}

Desatendido::Desatendido(TForm1& f, const OpcionesDesatendido& o) : f_(f) {
    // What the window logged while it was being created (settings warnings) comes first.
    const QString inicio = f_.Memo1->document()->toRawText();
    if (!inicio.isEmpty())
        for (const QString& l : inicio.split(QChar::ParagraphSeparator)) EscribeLog(l);
    f_.Memo1->Espejo = &Desatendido::EscribeLog;

    for (int i = 1; i < o.com; ++i) f_.Despacha([this] { f_.BotSelPuerto1Click(); });
    f_.ckDatalogger->setChecked(o.datalogger);
    f_.ckSoloArchivo->setChecked(o.soloArchivo);
    f_.Despacha([this] { f_.BotAbrirClick(); });

    reintento_.setInterval(ReintentoMs);
    connect(&reintento_, &QTimer::timeout, this, &Desatendido::Reintenta);
    reintento_.start();
}

// The log tells only the changes of state (the failure at start or the loss of the device,
// already logged by the window, and the open that ends it), not every try.
void Desatendido::Reintenta() {
    f_.Despacha([this] { f_.ReintentaPuerto(); });
}
