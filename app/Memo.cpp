// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Memo.h"

#include "grafica/VentanaGrafica.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <cmath>
#include <cstdint>
#include <type_traits>

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::ClickFocus);
    setUndoRedoEnabled(false);
    // Plain glyph advances, no kerning or shaping: the log's lines are counted as displayed
    // for every entry (trimming works on displayed lines), and without shaping that count is
    // a sum of advances for most entries and a cheap layout for the rest.
    QFont f = font();
    f.setKerning(false);
    f.setStyleStrategy(QFont::PreferNoShaping);
    setFont(f);
    // Anything that changes the text besides our own appends and cuts (the operator typing,
    // pasting) makes the count model stale; it is rebuilt from the document on next use.
    connect(document(), &QTextDocument::contentsChange, this, [this] {
        if (!cambiandoYo_) desincronizado_ = true;
    });
    sigue_.setSingleShot(true);
    sigue_.setInterval(0);
    connect(&sigue_, &QTimer::timeout, this, [this] {
        if (lote_ == 0) Vuelca();
    });
}

// A new width rewraps every entry: the counts are taken again from the document.
void TMemo::resizeEvent(QResizeEvent* e) {
    QPlainTextEdit::resizeEvent(e);
    if (anchoVista_ >= 0 && viewport()->width() != anchoVista_ && !entradas_.empty())
        desincronizado_ = true;
}

// A popup, not a modal exec(): the tick goes on while the menu is open.
void TMemo::contextMenuEvent(QContextMenuEvent* e) {
    QMenu* menu = createStandardContextMenu(e->pos());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Gráfica de datos"), this,
                    [this] { AbreGraficaDelDia(window()); });
    menu->popup(e->globalPos());
}

int TMemo::AnchoLinea() const {
    if (anchoDelLote_) return ancho_;
    if (ancho_ <= 0 || anchoVista_ != viewport()->width()) {
        anchoVista_ = viewport()->width();
        ancho_ = MideAnchoLinea();
    }
    anchoDelLote_ = lote_ > 0;
    return ancho_;
}

int TMemo::MideAnchoLinea() const {
    // The width Qt lays lines out at: the viewport less the document's margins. Read it off
    // Qt's own layout of the first block, so that our counts wrap exactly where the box does.
    const QTextBlock primero = document()->firstBlock();
    document()->documentLayout()->blockBoundingRect(primero);
    const QTextLayout* tl = primero.layout();
    if (tl && tl->lineCount() > 0) return static_cast<int>(tl->lineAt(0).width());
    return viewport()->width() - 2 * static_cast<int>(document()->documentMargin());
}

// An entry's text is either characters or Latin-1 bytes; these see both alike.
namespace {
unsigned Codigo(QChar c) { return c.unicode(); }
unsigned Codigo(char c) { return static_cast<unsigned char>(c); }

qsizetype BuscaSalto(const QString& texto, qsizetype desde) {
    return texto.indexOf(QChar('\n'), desde);
}
qsizetype BuscaSalto(std::string_view texto, qsizetype desde) {
    const size_t i = texto.find('\n', size_t(desde));
    return i == std::string_view::npos ? -1 : qsizetype(i);
}

// Advances are kept in 64ths of a pixel, rounded up. A character without a plain advance (a
// control character, one beyond Latin-1) weighs more than any box is wide, so a text holding
// one is always laid out by the toolkit.
constexpr int Fraccion = 64;
constexpr int32_t SinAvance = int32_t(1) << 30;

template <class Texto> int64_t SumaAvances(const int32_t* avance, const Texto& texto) {
    int64_t suma = 0;
    for (const auto c : texto) {
        const unsigned u = Codigo(c);
        suma += u < 256 ? avance[u] : SinAvance;
    }
    return suma;
}
} // namespace

const int32_t* TMemo::Avances() const {
    if (avance_[int('M')] == 0) {
        const QFontMetricsF fm(document()->defaultFont());
        for (int i = 0; i < 256; ++i) {
            const bool imprimible = i >= 32 && (i < 127 || i >= 160);
            avance_[i] = imprimible ? int32_t(std::ceil(fm.horizontalAdvance(QChar(i)) * Fraccion))
                                    : SinAvance;
        }
    }
    return avance_;
}

// Quick answer for the common short line: the plain sum of advances is far from the edge.
template <class Texto> bool TMemo::CabeHolgado(const Texto& texto) const {
    const int32_t* avance = Avances();
    const int64_t margen = 2 * int64_t(avance[int('W')]) + 8 * Fraccion;
    return SumaAvances(avance, texto) + margen < int64_t(AnchoLinea()) * Fraccion;
}

int TMemo::LineasDeEntrada(const QString& texto) const {
    return CabeHolgado(texto) ? 1 : LineasSegunLayout(texto);
}

// A lower bound of an entry's displayed lines, without laying it out: no displayed line holds
// more than the box's width of glyphs, but for a single glyph wider than the box, which has a
// line of its own. Blanks (which may hang past a line's end), the soft hyphen (drawn only where
// a line breaks) and characters without a plain advance count for nothing, and a tenth is taken
// off for the rounding of the advances.
template <class Texto> int TMemo::CotaDeLineas(const Texto& texto) const {
    const int64_t ancho = int64_t(AnchoLinea()) * Fraccion;
    if (ancho <= 0) return 1;
    const int32_t* avance = Avances();
    int64_t suma = 0;
    for (const auto c : texto) {
        const unsigned u = Codigo(c);
        if (u >= 256 || u == ' ' || u == 0xA0 || u == 0xAD || avance[u] == SinAvance) continue;
        suma += std::min<int64_t>(avance[u], ancho);
    }
    return int(std::max<int64_t>(1, suma * 9 / 10 / ancho));
}

void TMemo::Cuenta(size_t i) {
    Entrada& e = entradas_[i];
    if (e.contada) return;
    int n;
    if (e.enDocumento) // the entries in the document follow the blocks deleted but not cut yet
        n = LineasSegunLayout(
            document()->findBlockByNumber(borradasDocumento_ + static_cast<int>(i)).text());
    else if (e.desdeLatin1 >= 0)
        n = LineasSegunLayout(QString::fromLatin1(latin1_.data() + e.desdeLatin1, e.largoLatin1));
    else
        n = LineasSegunLayout(e.texto);
    Q_ASSERT(n >= e.lineas); // the bound is one
    total_ += n - e.lineas;
    e.lineas = n;
    e.contada = true;
    --sinContar_;
}

void TMemo::CuentaTodas() {
    for (size_t i = entradas_.size(); sinContar_ > 0 && i-- > 0;) Cuenta(i);
}

int TMemo::LineasSegunLayout(const QString& texto) const {
    const int ancho = AnchoLinea();
    QTextLayout tl(texto, document()->defaultFont());
    tl.setTextOption(document()->defaultTextOption());
    tl.beginLayout();
    int n = 0;
    for (QTextLine l = tl.createLine(); l.isValid(); l = tl.createLine()) {
        l.setLineWidth(ancho);
        ++n;
    }
    tl.endLayout();
    return n < 1 ? 1 : n;
}

int TMemo::InicioDeLinea(const QString& texto, int linea) const {
    QTextLayout tl(texto, document()->defaultFont());
    tl.setTextOption(document()->defaultTextOption());
    const int ancho = AnchoLinea();
    tl.beginLayout();
    int inicio = static_cast<int>(texto.size());
    int n = 0;
    for (QTextLine l = tl.createLine(); l.isValid(); l = tl.createLine()) {
        l.setLineWidth(ancho);
        if (n++ == linea) {
            inicio = l.textStart();
            break;
        }
    }
    tl.endLayout();
    return inicio;
}

void TMemo::Resincroniza() {
    desincronizado_ = false;
    Vuelca(true);
    entradas_.clear();
    total_ = 0;
    sinContar_ = 0;
    const QTextDocument* d = document();
    if (d->isEmpty() && d->blockCount() == 1) return;
    for (QTextBlock b = d->firstBlock(); b.isValid(); b = b.next()) {
        const QString texto = b.text();
        Entrada e{1, 0, true, true, {}};
        if (!CabeHolgado(texto)) {
            e.lineas = CotaDeLineas(texto);
            e.contada = false;
            ++sinContar_;
        }
        total_ += e.lineas;
        entradas_.push_back(std::move(e));
    }
}

// One entry is one block of the document: a line break inside a text starts another. A very
// long text goes in as blocks of LargoBloque characters: laying out one unbroken block costs
// Qt time quadratic in its length (a device that never sends a carriage return would freeze the
// window for minutes), while each piece wraps just as the whole would, but for one short line
// where two pieces meet.
template <class Texto> void TMemo::AgregaEntradas(const Texto& linea) {
    if (desincronizado_) Resincroniza();
    const auto largoTotal = static_cast<qsizetype>(linea.size());
    qsizetype inicio = 0;
    do {
        qsizetype fin = BuscaSalto(linea, inicio);
        if (fin < 0) fin = largoTotal;
        qsizetype desde = inicio;
        do {
            const qsizetype largo = std::min<qsizetype>(fin - desde, LargoBloque);
            Entrada e{1, 0, false, true, {}};
            // An entry wider than the box is laid out only once a trim needs its count.
            const auto cuenta = [&](const auto& texto) {
                if (CabeHolgado(texto)) return;
                e.lineas = CotaDeLineas(texto);
                e.contada = false;
                ++sinContar_;
            };
            if constexpr (std::is_same_v<Texto, QString>) {
                e.texto = linea.mid(desde, largo);
                cuenta(e.texto);
            } else {
                const std::string_view parte = linea.substr(size_t(desde), size_t(largo));
                e.desdeLatin1 = qsizetype(latin1_.size());
                e.largoLatin1 = largo;
                latin1_.append(parte);
                cuenta(parte);
            }
            total_ += e.lineas;
            entradas_.push_back(std::move(e));
            desde += largo;
        } while (desde < fin);
        inicio = fin + 1;
    } while (inicio <= largoTotal);
    if (lote_ == 0) Vuelca();
}

void TMemo::Agrega(const QString& linea) { AgregaEntradas(linea); }

void TMemo::AgregaLatin1(std::string_view linea) { AgregaEntradas(linea); }

int TMemo::Lineas() {
    if (desincronizado_) Resincroniza();
    CuentaTodas();
    return static_cast<int>(total_);
}

bool TMemo::MasDe(int n) {
    if (desincronizado_) Resincroniza();
    // Each entry not counted has at least its bound: the newest are counted first, and only
    // while the bounds leave the answer open.
    for (size_t i = entradas_.size(); total_ <= n && sinContar_ > 0 && i-- > 0;) Cuenta(i);
    return total_ > n;
}

void TMemo::BorraPrimeras(int veces) {
    if (desincronizado_) Resincroniza();
    while (veces > 0 && !entradas_.empty()) {
        Cuenta(0);
        Entrada& e = entradas_.front();
        const int quedan = e.lineas - e.cortadas;
        if (quedan <= veces) {
            veces -= quedan;
            total_ -= quedan;
            if (e.enDocumento) ++borradasDocumento_;
            entradas_.pop_front();
        } else {
            e.cortadas += veces;
            total_ -= veces;
            veces = 0;
        }
    }
    if (lote_ == 0) Vuelca();
}

void TMemo::Limpia() {
    entradas_.clear();
    latin1_.clear();
    total_ = 0;
    sinContar_ = 0;
    sigue_.stop();
    borradasDocumento_ = 0;
    cambiandoYo_ = true;
    clear();
    cambiandoYo_ = false;
    desincronizado_ = false;
}

void TMemo::TerminaLote() {
    if (lote_ > 0 && --lote_ == 0) {
        Vuelca();
        anchoDelLote_ = false;
    }
}

// The characters of an entry not yet in the document, as they will go in.
QString& TMemo::TextoDe(Entrada& e) {
    if (e.desdeLatin1 >= 0) {
        e.texto = QString::fromLatin1(latin1_.data() + e.desdeLatin1, e.largoLatin1);
        e.desdeLatin1 = -1;
    }
    return e.texto;
}

void TMemo::Vuelca(bool todo) {
    // Nothing changed (an idle tick): the document is not touched at all.
    const bool hayNuevas = !entradas_.empty() && !entradas_.back().enDocumento;
    const bool hayCorte = !entradas_.empty() && entradas_.front().cortadas > 0;
    if (borradasDocumento_ == 0 && !hayCorte && !hayNuevas) {
        latin1_.clear(); // only entries trimmed before they went in can have left bytes
        return;
    }
    QTextDocument* d = document();
    const bool alFinal = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    cambiandoYo_ = true;
    QTextCursor c(d);
    c.beginEditBlock();
    // 1. Whole entries deleted from the front.
    if (borradasDocumento_ > 0) {
        const QTextBlock hasta = d->findBlockByNumber(borradasDocumento_);
        c.setPosition(0);
        if (hasta.isValid())
            c.setPosition(hasta.position(), QTextCursor::KeepAnchor);
        else
            c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        c.removeSelectedText();
        borradasDocumento_ = 0;
    }
    // 2. Leading displayed lines deleted from the first entry: cut at the line's text start.
    //    What remains starts on a line boundary, so it wraps into exactly the lines left.
    if (!entradas_.empty() && entradas_.front().cortadas > 0) {
        Entrada& e = entradas_.front();
        if (e.enDocumento) {
            const QString texto = d->firstBlock().text();
            c.setPosition(0);
            c.setPosition(InicioDeLinea(texto, e.cortadas), QTextCursor::KeepAnchor);
            c.removeSelectedText();
        } else {
            QString& texto = TextoDe(e);
            texto.remove(0, InicioDeLinea(texto, e.cortadas));
        }
        e.lineas -= e.cortadas;
        e.cortadas = 0;
    }
    // 3. New entries, in one insertion at the end. They always stand at the back of the model.
    //    Up to LargoPorTurno characters of them (whole entries, one at least) unless `todo`.
    auto primeraNueva = entradas_.end();
    while (primeraNueva != entradas_.begin() && !std::prev(primeraNueva)->enDocumento)
        --primeraNueva;
    auto hasta = primeraNueva;
    if (primeraNueva != entradas_.end()) {
        const bool hayDocumento = primeraNueva != entradas_.begin();
        qsizetype largo = 0;
        while (hasta != entradas_.end() &&
               (todo || hasta == primeraNueva || largo < LargoPorTurno)) {
            largo += 1 + (hasta->desdeLatin1 >= 0 ? hasta->largoLatin1 : hasta->texto.size());
            ++hasta;
        }
        QString nuevo;
        nuevo.reserve(largo);
        for (auto it = primeraNueva; it != hasta; ++it) {
            if (hayDocumento || it != primeraNueva) nuevo += QChar('\n');
            if (it->desdeLatin1 < 0)
                nuevo += it->texto;
            else
                nuevo += QLatin1StringView(latin1_.data() + it->desdeLatin1, it->largoLatin1);
            it->texto = QString();
            it->desdeLatin1 = -1;
            it->enDocumento = true;
        }
        c.movePosition(QTextCursor::End);
        c.insertText(nuevo);
    }
    c.endEditBlock();
    if (hasta == entradas_.end()) {
        latin1_.clear(); // every entry is in the document now
    } else {
        // The entries still waiting keep their bytes, which follow those of the entries gone
        // before them: the bytes before are dropped once they are the larger part, so a very
        // long line costs its length, not its length times its turns.
        qsizetype vivos = qsizetype(latin1_.size());
        for (auto it = hasta; it != entradas_.end(); ++it)
            if (it->desdeLatin1 >= 0) {
                vivos = it->desdeLatin1;
                break;
            }
        if (vivos > qsizetype(latin1_.size()) / 2) {
            latin1_.erase(0, size_t(vivos));
            for (auto it = hasta; it != entradas_.end(); ++it)
                if (it->desdeLatin1 >= 0) it->desdeLatin1 -= vivos;
        }
        sigue_.start();
    }
    cambiandoYo_ = false;
    if (alFinal) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

int TMemo::LineasSegunQt() {
    Vuelca(true);
    QTextDocument* d = document();
    if (d->isEmpty() && d->blockCount() == 1) return 0;
    int n = 0;
    for (QTextBlock b = d->firstBlock(); b.isValid(); b = b.next()) {
        d->documentLayout()->blockBoundingRect(b);
        n += b.layout()->lineCount();
    }
    return n;
}
