// SPDX-License-Identifier: GPL-3.0-or-later
// The once-per-line notice of a received line that grows past LargoAviso without a CR: such a
// line is most likely a device that ends its lines with LF only, and the log says so once, not
// at every character after.
#pragma once

#include <cstddef>

class AvisoLineaLarga {
  public:
    static constexpr size_t LargoAviso = 1024 * 1024;
    // Whether the line, now `largo` long, is to be told now; it is told once.
    bool Debido(size_t largo) {
        if (largo <= LargoAviso || avisada_) return false;
        avisada_ = true;
        return true;
    }
    // The line ended: the next one may be told again.
    void LineaTerminada() { avisada_ = false; }

  private:
    bool avisada_ = false; // the line being received has been told
};
