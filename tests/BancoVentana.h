// SPDX-License-Identifier: GPL-3.0-or-later
// A fresh program for one test: its own working folder, the real window shown on the
// offscreen platform, the tick stopped so the test drives it, and the error dialog replaced by
// a recorder.
#pragma once

#include "app/Memo.h"
#include "app/SerialModemUnidad.h"
#include "tests/Banco.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <functional>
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

    // Entries of the activity log, oldest first, once every entry appended is in it (a long
    // batch goes in over a few turns of the event loop).
    QStringList Log() const {
        QDeadlineTimer limite(10000);
        while (!form->Memo1->AlDia() && !limite.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The raw text: toPlainText would turn a received no-break space into a blank.
        const QString t = form->Memo1->document()->toRawText();
        return t.isEmpty() ? QStringList() : t.split(QChar::ParagraphSeparator);
    }
    // n ticks, each as the timer delivers it: a whole interval after the one before, so a write
    // whose frames take less than the interval is over when the tick looks at the port. The
    // test does not sit out the interval: it goes on once the port is free, or when the
    // interval has passed (a port still busy then is busy at that tick too).
    void Ticks(int n);
    // Opens the selected port with "Inicializa", clicked like the operator does.
    void Inicializa();
    // Right-clicks "Iniciar CNC" and answers the job menu as the operator does: clicks the
    // entry `elige` (with no such entry enabled, Escape closes the menu); when the entry opens
    // the dialog of "Iniciar desde el comando…", types `desde` into it and presses Return
    // (`desde` "Esc", "Cancelar" or "cerrar": Escape, the Cancel button, or the dialog closed).
    // `antes` runs just before the click (or, with the dialog, before the Return). Returns the
    // menu's entries, a disabled one followed by " (no)".
    QStringList MenuCNC(const QString& elige = {}, const QString& desde = {},
                        const std::function<void()>& antes = {});
};

// Holds a key down as the keyboard does: the press, `repeticiones` repeats (each a release and
// a press marked as the keyboard's auto-repeat, as the window system delivers them), then the
// release. Each event goes to the window that has the focus at that moment, as a key does: a
// press that opens a menu or a dialog sends the next ones there. Returns once the key is up.
// Unmarked (`marcadas` false), each repeat is a release and a press of one moment that nothing
// marks as a repeat, as X11 delivers them on a busy machine; those go to the focused widget.
void SostieneTecla(Qt::Key tecla, int repeticiones, Qt::KeyboardModifiers mods = Qt::NoModifier,
                   bool marcadas = true);
// The same, without waiting: for a key held over a menu or a dialog, whose event loop runs until
// something closes it. The flag turns true once the key is up.
std::shared_ptr<bool> EmpiezaTeclaSostenida(Qt::Key tecla, int repeticiones,
                                            Qt::KeyboardModifiers mods = Qt::NoModifier,
                                            bool marcadas = true);

// Settings.Txt with the given twelve values, CR LF lines.
QByteArray Ajustes(const std::vector<long long>& valores);

// A program with its port open on a pseudo-terminal device, short receive times (clusters
// follow the device's writes closely), a command period of 1000 ms, ticks of 50 ms driven by
// the test, the clock fixed at 5 March 2024 9:05:07 and an empty log.
struct ProgramaConDispositivo {
    DispositivoPty dev;
    Programa p{Ajustes({9600, 0, 8, 0, 0, 0, 5, 1100, 250, 0, 50, 1000})};
    RelojFijo reloj{20240305, 90507};
    ProgramaConDispositivo() {
        p.Inicializa();
        p->Memo1->Limpia();
    }
    // The device writes; returns once every byte is pending in the program.
    void Recibe(const QByteArray& datos);
    // The day's data file of the given date.
    QByteArray Archivo(const char* fecha = "20240305") const;
};
