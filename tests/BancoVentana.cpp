// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/BancoVentana.h"

#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QWindow>

void Programa::Inicializa() { QTest::mouseClick(form->BotAbrir, Qt::LeftButton); }

QStringList Programa::MenuCNC(const QString& elige, const QString& desde,
                              const std::function<void()>& antes) {
    QStringList entradas;
    bool menuVisto = false;
    bool dialogoVisto = false;
    // The menu and the dialog run their own event loops inside the right-click; this looks for
    // them from within. The click on the entry is queued, so that this timer, not re-entered
    // while it runs, is free to find the dialog the entry opens.
    QTimer vigia;
    QObject::connect(&vigia, &QTimer::timeout, [&] {
        if (!menuVisto) {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible()) return;
            menuVisto = true;
            QAction* elegida = nullptr;
            for (QAction* a : menu->actions()) {
                entradas << a->text() + (a->isEnabled() ? "" : " (no)");
                if (a->isEnabled() && a->text() == elige) elegida = a;
            }
            QTimer::singleShot(0, menu, [&, menu, elegida] {
                if (!elegida) {
                    QTest::keyClick(menu, Qt::Key_Escape);
                    return;
                }
                if (desde.isEmpty() && antes) antes();
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(elegida).center());
            });
            return;
        }
        auto* dialogo = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (dialogoVisto || !dialogo || !dialogo->isVisible()) return;
        dialogoVisto = true;
        QSpinBox* caja = dialogo->findChild<QSpinBox*>();
        if (desde == "Esc" || desde == "Cancelar" || desde == "cerrar") {
            if (antes) antes();
            if (desde == "Esc")
                QTest::keyClick(caja, Qt::Key_Escape);
            else if (desde == "Cancelar")
                QTest::mouseClick(
                    dialogo->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel),
                    Qt::LeftButton);
            else
                dialogo->close(); // as the window's close button closes it
            return;
        }
        caja->selectAll();
        QTest::keyClicks(caja, desde);
        if (antes) antes();
        QTest::keyClick(caja, Qt::Key_Return);
    });
    vigia.start(5);
    const QPoint punto(5, 5);
    QContextMenuEvent clic(QContextMenuEvent::Mouse, punto,
                           form->BotIniciarCNC->mapToGlobal(punto));
    QApplication::sendEvent(form->BotIniciarCNC, &clic);
    vigia.stop();
    if (!menuVisto) qWarning("the job menu did not open");
    return entradas;
}

void Programa::Ticks(int n) {
    for (int i = 0; i < n; ++i) {
        QElapsedTimer intervalo;
        intervalo.start();
        // Waits for the serial output to finish, but no longer than one timer interval, then calls
        // the handler directly.
        while (form->Serial1.SendInProgress() && intervalo.elapsed() < form->Timer1.interval())
            QTest::qWait(1);
        form->Despacha([this] { form->Timer1Timer(); });
    }
}

void ProgramaConDispositivo::Recibe(const QByteArray& datos) {
    // Taken before writing, or bytes already received would be counted twice: with 3 waiting and 5
    // written, the wait is for 8.
    const size_t antes = p->PendienteRx[1].Tamano();
    dev.Escribe(datos);
    QTRY_COMPARE_WITH_TIMEOUT(p->PendienteRx[1].Tamano(), antes + size_t(datos.size()), 5000);
}

QByteArray ProgramaConDispositivo::Archivo(const char* fecha) const {
    return p.carpeta.Lee(QString("SAL_%1.Txt").arg(fecha));
}

void SostieneTecla(Qt::Key tecla, int repeticiones, Qt::KeyboardModifiers mods, bool marcadas) {
    const std::shared_ptr<bool> arriba = EmpiezaTeclaSostenida(tecla, repeticiones, mods, marcadas);
    QTRY_VERIFY_WITH_TIMEOUT(*arriba, 20000);
}

std::shared_ptr<bool> EmpiezaTeclaSostenida(Qt::Key tecla, int repeticiones,
                                            Qt::KeyboardModifiers mods, bool marcadas) {
    const QString texto = tecla == Qt::Key_Return || tecla == Qt::Key_Enter ? QStringLiteral("\r")
                          : tecla == Qt::Key_Space                          ? QStringLiteral(" ")
                          : tecla >= Qt::Key_A && tecla <= Qt::Key_Z
                              ? QString(QChar('a' + (tecla - Qt::Key_A)))
                              : QString();
    const int eventos = 2 * repeticiones + 2;
    const auto arriba = std::make_shared<bool>(false);
    // Each event is sent from a timer of its own, armed before the event goes: an event that
    // opens a menu or a dialog runs its event loop, and the next event comes from within it.
    auto paso = std::make_shared<std::function<void(int)>>();
    *paso = [=](int i) {
        if (i == eventos) {
            *arriba = true;
            QTimer::singleShot(0, [paso] { *paso = nullptr; });
            return;
        }
        QTimer::singleShot(1, [paso, i] {
            if (*paso) (*paso)(i + 1);
        });
        // The offscreen platform gives the focus back to no window when a menu or a dialog
        // closes, where a desktop gives it to the window under it: that window is activated
        // here, as the desktop would.
        QWindow* ventana = QGuiApplication::focusWindow();
        if (!ventana) {
            QWidget* w = QApplication::activeModalWidget();
            for (QWidget* t : QApplication::topLevelWidgets())
                if (!w && t->isVisible() &&
                    (t->windowType() == Qt::Window || t->windowType() == Qt::Dialog))
                    w = t;
            if (w) {
                w->activateWindow();
                ventana = w->windowHandle();
            }
        }
        if (!ventana) return; // the window closed (Salir): the key falls on nothing
        const bool pulsa = i % 2 == 0;
        const bool repite = i > 0 && i < eventos - 1;
        if (marcadas) {
            qt_handleKeyEvent(ventana, pulsa ? QEvent::KeyPress : QEvent::KeyRelease, tecla, mods,
                              texto, repite);
            return;
        }
        QWidget* foco = QApplication::focusWidget();
        if (!foco) return;
        // The window system's clock, far from the test's own events' (milliseconds since the
        // start): a repeat's release (odd i) and its press share a moment.
        QKeyEvent k(pulsa ? QEvent::KeyPress : QEvent::KeyRelease, tecla, mods, texto);
        k.setTimestamp(4'000'000'000ULL + quint64(40 * ((i + 1) / 2)));
        QCoreApplication::sendEvent(foco, &k);
    };
    QTimer::singleShot(0, [paso] { (*paso)(0); });
    return arriba;
}

// One number to a line with CRLF: {5, -1} gives "5\r\n-1\r\n".
QByteArray Ajustes(const std::vector<long long>& valores) {
    QByteArray s;
    for (long long v : valores) s += QByteArray::number(v) + "\r\n";
    return s;
}
