// SPDX-License-Identifier: GPL-3.0-or-later
#include "rx/FrenoRx.h"

#include <algorithm>

void FrenoRx::Mide(size_t bytes, long long nanosegundos) {
    if (bytes < MedidaMinima) return;
    // Half the old limit and half the new one: one phase slowed by the rest of the machine
    // does not throttle the port at once.
    const double porMs = double(bytes) * 1e6 / double(std::max(nanosegundos, 1LL));
    const size_t maximo = sinVentana_ ? LimiteSinVentana : LimiteMaximo;
    const double objetivoMs = double(sinVentana_ ? FaseSinVentanaMs : FaseObjetivoMs);
    const auto medido = static_cast<size_t>(std::min(porMs * objetivoMs, double(maximo)));
    limite_ = std::clamp((limite_ + medido) / 2, LimiteMinimo, maximo);
}
