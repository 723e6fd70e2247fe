// A fresh program for one test: its own working folder, the real window shown on the
// offscreen platform, the tick stopped so the test drives it, and the error dialog replaced by
// a recorder.
#pragma once

#include "tests/Banco.h"
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"

#include <QStringList>
#include <memory>

struct Programa {
    CarpetaTrabajo carpeta;
    std::unique_ptr<TForm1> form;
    QStringList errores; // "title|message" of every dialog shown

    // Files to put in the working folder before the window is created.
    explicit Programa(const QByteArray& settings = {}, bool tickManual = true) {
        if (!settings.isNull()) carpeta.Escribe(QStringLiteral("Settings.Txt"), settings);
        form = std::make_unique<TForm1>(
            [this](const QString& t, const QString& m) { errores << t + "|" + m; });
        if (tickManual) form->Timer1.stop();
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get())) qWarning("window not exposed");
    }
    TForm1& operator*() { return *form; }
    TForm1* operator->() { return form.get(); }

    // Entries of the activity log, oldest first.
    QStringList Log() const {
        // The raw text: toPlainText would turn a received no-break space into a blank.
        const QString t = form->Memo1->document()->toRawText();
        return t.isEmpty() ? QStringList() : t.split(QChar::ParagraphSeparator);
    }
    void Ticks(int n) {
        for (int i = 0; i < n; ++i) form->Despacha([this] { form->Timer1Timer(); });
    }
    // Opens the selected port with "Inicializa", clicked like the operator does.
    void Inicializa();
};

// Settings.Txt with the given twelve values, CR LF lines.
QByteArray Ajustes(const std::vector<long long>& valores);
