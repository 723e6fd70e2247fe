// SPDX-License-Identifier: GPL-3.0-or-later
// The live chart's memory of the records taken from one topic (OrigenMqtt::Memoria), which
// tells a recorder's repeats: the heap it holds after a topic's first records, and once it
// holds as many as it keeps; and the cost of taking one more record.
#include "mqtt/OrigenMqtt.h"

#include <chrono>
#include <cstdio>
#include <malloc.h>

namespace {
size_t Ocupado() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}
} // namespace

int main() {
    for (const uint64_t registros : {1000ULL, 65536ULL, 1000000ULL}) {
        const size_t antes = Ocupado();
        auto* memoria = new OrigenMqtt::Memoria;
        const auto t0 = std::chrono::steady_clock::now();
        for (uint64_t k = 0; k < registros; ++k)
            if (!memoria->Contiene(OrigenMqtt::Clave(20240305, k * 30)))
                memoria->Agrega(OrigenMqtt::Clave(20240305, k * 30));
        const double ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0)
                .count() /
            double(registros);
        std::printf("%8llu records taken: %9zu bytes held, %5.1f ns a record\n",
                    static_cast<unsigned long long>(registros), Ocupado() - antes, ns);
        delete memoria;
    }
}
