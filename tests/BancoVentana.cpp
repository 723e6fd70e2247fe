#include "tests/BancoVentana.h"

#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>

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
        while (form->Serial1.SendInProgress() && intervalo.elapsed() < form->Timer1.interval())
            QTest::qWait(1);
        form->Despacha([this] { form->Timer1Timer(); });
    }
}

void ProgramaConDispositivo::Recibe(const QByteArray& datos) {
    const size_t antes = p->PendienteRx[1].Tamano();
    dev.Escribe(datos);
    QTRY_COMPARE_WITH_TIMEOUT(p->PendienteRx[1].Tamano(), antes + size_t(datos.size()), 5000);
}

QByteArray ProgramaConDispositivo::Archivo(const char* fecha) const {
    return p.carpeta.Lee(QString("SAL_%1.Txt").arg(fecha));
}

QByteArray Ajustes(const std::vector<long long>& valores) {
    QByteArray s;
    for (long long v : valores) s += QByteArray::number(v) + "\r\n";
    return s;
}
