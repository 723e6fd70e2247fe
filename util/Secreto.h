// SPDX-License-Identifier: GPL-3.0-or-later
// A secret (the broker's password) held in one buffer of the process only: copies of a Secreto
// share that buffer, and the last one to go wipes it before it is freed, so no stale copy of it
// stays behind in freed memory. While any secret is held the process is not dumpable
// (PR_SET_DUMPABLE 0): no core file is written of it, and no other process of the same user
// may read its memory (a debugger's attach, /proc/PID/mem); the state it had before comes back
// when the last secret is wiped.
#pragma once

#include <memory>
#include <string>

class Secreto {
  public:
    Secreto() = default;
    // Takes the bytes of `texto`, and wipes `texto` (all of its storage).
    explicit Secreto(std::string& texto);

    explicit operator bool() const { return bool(p_); }
    const std::string& operator*() const { return *p_; }
    const std::string* operator->() const { return p_.get(); }
    void reset() { p_.reset(); }

  private:
    std::shared_ptr<const std::string> p_;
};

// Overwrites every byte of the string's storage, beyond its end too, with zeros.
void BorraTexto(std::string& texto);
