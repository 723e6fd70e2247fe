// SPDX-License-Identifier: GPL-3.0-or-later
// The activity log: a word-wrapping, editable multi-line box that receives whole lines at its
// end and loses its oldest displayed lines when trimmed.
//
// Lines appended during a batch (a tick) are gathered and go into the document in one
// insertion when the batch ends; trims are counted on a model of displayed lines per entry and
// applied as one cut at the front. The box ends up exactly as if every line had been appended
// and every trim done on its own, at a cost that does not depend on how long the box is.
//
// A very long entry (a device line of a megabyte) must not hold up the tick that records it:
// an entry wider than the box is not laid out when it is appended; it counts as a lower bound
// of its lines, which decides most trims by itself, and is laid out only when a trim needs its
// exact count. And a batch's entries go into the document LargoPorTurno characters at a time:
// what is left goes in on the next turns of the event loop, between ticks, in order, behind
// anything appended meanwhile.
#pragma once

#include "app/Bitacora.h"

#include <QPlainTextEdit>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

class TMemo : public QPlainTextEdit, public Bitacora {
    Q_OBJECT
  public:
    explicit TMemo(QWidget* parent = nullptr);

    static constexpr qsizetype LargoBloque = 2048;
    // Characters that go into the document in one turn of the event loop.
    static constexpr qsizetype LargoPorTurno = 32 * 1024;

    // Appends one line at the end (shown at once unless a batch is open).
    void Agrega(const QString& linea) override;
    // The same for a line of Latin-1 bytes (byte n is character U+00nn). Its characters are
    // made only when it goes into the document: under a flood most lines of a batch are
    // trimmed away again before the batch ends.
    void AgregaLatin1(std::string_view linea) override;
    // Displayed lines, as the box shows them with word wrap.
    int Lineas();
    // Whether there are more than `n` displayed lines: Lineas() > n, laying out no more entries
    // than it takes to tell.
    bool MasDe(int n) override;
    // Every entry appended is in the document (none waits for a later turn).
    bool AlDia() const { return entradas_.empty() || entradas_.back().enDocumento; }
    // Deletes the first (oldest) displayed line, `veces` times over.
    void BorraPrimeras(int veces) override;
    void Limpia();

    void IniciaLote() override {
        if (lote_++ == 0) anchoDelLote_ = false;
    }
    void TerminaLote() override;

    // Displayed lines of one entry at the box's current width (counts only, no widget).
    int LineasDeEntrada(const QString& texto) const;
    // Displayed lines of the whole document as Qt itself lays it out (slow; for checks).
    int LineasSegunQt();

  protected:
    void resizeEvent(QResizeEvent* e) override;
    // The box's own menu, and "Gráfica de datos": the chart of the day's file.
    void contextMenuEvent(QContextMenuEvent* e) override;

  private:
    struct Entrada {
        int lineas;       // displayed lines; while not `contada`, a lower bound of them
        int cortadas = 0; // leading displayed lines already deleted, not yet cut from the text
        bool enDocumento;
        bool contada = true;
        // Only while not yet in the document: the text, as characters, or as the largoLatin1
        // Latin-1 bytes at desdeLatin1 in latin1_ (desdeLatin1 is -1 when it is not).
        QString texto;
        qsizetype desdeLatin1 = -1;
        qsizetype largoLatin1 = 0;
    };
    template <class Texto> void AgregaEntradas(const Texto& linea);
    int LineasSegunLayout(const QString& texto) const;
    QString& TextoDe(Entrada& e);
    const int32_t* Avances() const;
    template <class Texto> bool CabeHolgado(const Texto& texto) const;
    template <class Texto> int CotaDeLineas(const Texto& texto) const;
    // Lays out entry `i` (of entradas_) if it is not counted yet.
    void Cuenta(size_t i);
    void CuentaTodas();
    // Brings the document up to the model; without `todo`, at most LargoPorTurno characters of
    // new entries go in now, the rest on the next turns.
    void Vuelca(bool todo = false);
    void Resincroniza();
    int AnchoLinea() const;
    int MideAnchoLinea() const;
    int InicioDeLinea(const QString& texto, int linea) const;

    std::deque<Entrada> entradas_;
    // The bytes of the entries given as Latin-1 that are not in the document yet, one after the
    // other: one buffer for a whole batch, emptied when the batch's entries go in.
    std::string latin1_;
    long long total_ = 0;       // displayed lines over all entries (bounds for those not counted)
    int sinContar_ = 0;         // entries not counted yet
    QTimer sigue_;              // the next turn of a batch's entries not in the document yet
    int borradasDocumento_ = 0; // whole document blocks deleted from the front, not yet cut
    int lote_ = 0;
    bool cambiandoYo_ = false;
    bool desincronizado_ = false;
    mutable int32_t avance_[256] = {}; // advance of each Latin-1 character (see Avances)
    mutable int ancho_ = 0;            // width lines are laid out at, for the viewport width below
    mutable int anchoVista_ = -1;
    mutable bool anchoDelLote_ = false; // ancho_ checked in this batch, nothing resizes during one
};
