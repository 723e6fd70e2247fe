// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/UnaPulsacion.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {
const char* const NombreFiltro = "UnaPulsacion";

bool EditaVariasLineas(const QObject* o) {
    if (const auto* t = qobject_cast<const QTextEdit*>(o)) return !t->isReadOnly();
    if (const auto* t = qobject_cast<const QPlainTextEdit*>(o)) return !t->isReadOnly();
    return false;
}

bool TeclaQuePulsa(int tecla) {
    return tecla == Qt::Key_Return || tecla == Qt::Key_Enter || tecla == Qt::Key_Space ||
           tecla == Qt::Key_Select;
}

// A repeated key that would press something again. The key reaches the window first and then
// the widget with the focus (and its parents, while they pass it on): only the widgets are
// judged, where it is known what the key does.
bool PulsaDeNuevo(const QObject* o, const QKeyEvent* k, bool repetida) {
    if (!repetida || !o->isWidgetType()) return false;
    switch (k->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return !EditaVariasLineas(o);
    case Qt::Key_Space:
    case Qt::Key_Select:
        return qobject_cast<const QAbstractButton*>(o) || qobject_cast<const QMenu*>(o);
    default:
        return false;
    }
}

class FiltroUnaPulsacion : public QObject {
  public:
    explicit FiltroUnaPulsacion(QObject* padre) : QObject(padre) {
        setObjectName(QLatin1String(NombreFiltro));
    }

  protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
        auto* k = static_cast<QKeyEvent*>(e);
        if (!TeclaQuePulsa(k->key())) return false;
        if (e->type() == QEvent::KeyRelease) {
            if (!k->isAutoRepeat()) {
                teclaSoltada_ = k->key();
                soltadaEn_ = k->timestamp();
            }
            return false;
        }
        // The X11 keyboard repeats a held key as a release and a press of one moment, and the
        // toolkit marks them as a repeat only when it finds the press already queued behind
        // the release: on a busy machine it may not, and the pair looks like a new press. A key
        // is never released and pressed again within one millisecond, so a press of the same
        // moment as the release before it is that repeat.
        const bool repetida =
            k->isAutoRepeat() ||
            (k->timestamp() != 0 && k->key() == teclaSoltada_ && k->timestamp() == soltadaEn_);
        if (!PulsaDeNuevo(o, k, repetida)) return false;
        k->accept(); // taken here: no parent acts on it either
        return true;
    }

  private:
    int teclaSoltada_ = 0;
    quint64 soltadaEn_ = 0;
};
} // namespace

void InstalaUnaPulsacion() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->findChild<QObject*>(QLatin1String(NombreFiltro), Qt::FindDirectChildrenOnly))
        return;
    app->installEventFilter(new FiltroUnaPulsacion(app));
}
