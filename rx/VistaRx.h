// SPDX-License-Identifier: GPL-3.0-or-later
// What the window shows of the reception, and when: the line box (Edit2) shows the line being
// received, the banner (Letrero) the last recorded one. Both are refreshed once per tick and
// only when they changed, so a flood of data costs one update per tick, not one per character
// or per line. A line box holding a very long line (a device that never sends a carriage
// return) costs a full text layout per refresh; such refreshes are spaced by ten times their
// own cost, so showing the line never takes more than a tenth of the time and the work stays
// linear in the line's length. Only the growing line waits: the box emptied when a line ends,
// or a new line begun, shows at the tick that made it. Of a line longer than LargoMostrado the
// box shows the end only, so that a line that never ends does not cost many times its length
// in the box's text and layout; the line itself stays whole in the program.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <optional>
#include <string>
#include <string_view>

class VistaRx {
  public:
    // A line recorded at `hora`: the banner's next caption is kept as its parts (the time and
    // the line's first characters) and put together when the tick ends. Only the last line of
    // a tick could be seen anyway, and sizing a label costs a text layout.
    void AnotaBanner(int hora, std::string_view linea);
    // The banner's caption due since the last call, if a line was recorded meanwhile.
    std::optional<QString> TomaBanner();
    // The characters at the end of a line that the box shows.
    static constexpr size_t LargoMostrado = 128 * 1024;
    // Where in `linea` what the box shows of it starts.
    static size_t InicioVisible(const std::string& linea) {
        return linea.size() > LargoMostrado ? linea.size() - LargoMostrado : 0;
    }
    // Where in the line what the box shows now starts: the operator's edits replace the line
    // from there on.
    size_t InicioMostrado() const { return inicioMostrado_; }
    // Whether the line box is to show `linea` now; `forzar` when the operator is about to act
    // on the box, which must hold the whole, current line.
    bool MuestraLinea(const std::string& linea, bool forzar) const;
    // The box shows `linea` now; putting it there took `costoMs`.
    void LineaMostrada(const std::string& linea, long long costoMs);
    // The operator edited the box: what it shows is the line now.
    void LineaEditada(const std::string& linea) { lineaMostrada_.assign(linea, inicioMostrado_); }
    // Nothing left to show: no banner due and the box shows `linea`.
    bool AlDia(const std::string& linea) const { return !bannerPendiente_ && YaMostrada(linea); }

  private:
    // The box shows `linea` as it is now.
    bool YaMostrada(const std::string& linea) const;
    bool bannerPendiente_ = false;
    int horaBanner_ = 0;
    std::string lineaBanner_;
    std::string lineaMostrada_; // what the box shows, to skip needless repaints
    size_t inicioMostrado_ = 0; // where in the line that starts
    QElapsedTimer ultimaMuestra_;
    long long esperaMuestraMs_ = 0; // how long the next refresh waits (long lines only)
};
