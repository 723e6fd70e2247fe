// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/Secreto.h"

#include <mutex>
#include <string.h>
#include <sys/prctl.h>

namespace {
std::mutex mutex;
int vivos = 0;    // secrets held
int anterior = 1; // the process's dumpable state before the first of them

void Retiene() {
    const std::lock_guard<std::mutex> guarda(mutex);
    if (vivos++ == 0) {
        anterior = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    }
}

void Suelta() {
    const std::lock_guard<std::mutex> guarda(mutex);
    if (--vivos == 0 && anterior > 0) ::prctl(PR_SET_DUMPABLE, anterior, 0, 0, 0);
}
} // namespace

void BorraTexto(std::string& texto) {
    // The whole storage, also what a shorter string left past its end.
    ::explicit_bzero(texto.data(), texto.capacity());
    texto.clear();
}

Secreto::Secreto(std::string& texto) {
    Retiene();
    auto* copia = new std::string(texto.data(), texto.size());
    BorraTexto(texto);
    p_ = std::shared_ptr<const std::string>(copia, [](const std::string* s) {
        BorraTexto(*const_cast<std::string*>(s));
        delete s;
        Suelta();
    });
}
