// SPDX-License-Identifier: GPL-3.0-or-later
// The brake on the port under a flood from a fast device.
//
// The port is held back while more received text waits for the tick than the receive phase
// works off in FaseObjetivoMs, at the rate the last phases showed; otherwise each tick's work
// (and the window's pause) would grow without bound. The limit starts at LimiteInicial and
// stays between LimiteMinimo and LimiteMaximo; a serial line never comes near it between two
// ticks. Phases with less than MedidaMinima to do are too short to tell the rate.
#pragma once

#include <cstddef>

class FrenoRx {
  public:
    static constexpr long long FaseObjetivoMs = 30;
    static constexpr size_t LimiteInicial = 512 * 1024;
    static constexpr size_t LimiteMinimo = 128 * 1024;
    static constexpr size_t LimiteMaximo = 2 * 1024 * 1024;
    static constexpr size_t MedidaMinima = 64 * 1024;

    // Whether a backlog of `pendiente` bytes holds the port back.
    bool Retiene(size_t pendiente) const { return pendiente >= limite_; }
    // Without a window nobody waits for a tick to end: a phase may work longer and the
    // backlog grow further (FaseSinVentanaMs, LimiteSinVentana), so a flood costs fewer ticks.
    static constexpr long long FaseSinVentanaMs = 150;
    static constexpr size_t LimiteSinVentana = 8 * 1024 * 1024;
    void FijaSinVentana(bool sinVentana) { sinVentana_ = sinVentana; }
    // A receive phase worked off `bytes` in `nanosegundos`.
    void Mide(size_t bytes, long long nanosegundos);
    size_t Limite() const { return limite_; }

  private:
    size_t limite_ = LimiteInicial;
    bool sinVentana_ = false;
};
