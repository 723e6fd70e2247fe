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

// A repeated key that would press something again. The key reaches the window first and then
// the widget with the focus (and its parents, while they pass it on): only the widgets are
// judged, where it is known what the key does.
bool PulsaDeNuevo(const QObject* o, const QKeyEvent* k) {
    if (!k->isAutoRepeat() || !o->isWidgetType()) return false;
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
        if (e->type() != QEvent::KeyPress) return false;
        auto* k = static_cast<QKeyEvent*>(e);
        if (!PulsaDeNuevo(o, k)) return false;
        k->accept(); // taken here: no parent acts on it either
        return true;
    }
};
} // namespace

void InstalaUnaPulsacion() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->findChild<QObject*>(QLatin1String(NombreFiltro), Qt::FindDirectChildrenOnly))
        return;
    app->installEventFilter(new FiltroUnaPulsacion(app));
}
