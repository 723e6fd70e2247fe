// SPDX-License-Identifier: GPL-3.0-or-later
// A clock for a real program under test, loaded before the C library (LD_PRELOAD): the time of
// day starts at KIVO_RELOJ_FALSO ("<ms since the epoch, UTC>[:<speed>]") when the program first
// asks it and runs on at `speed` times the real rate. The monotonic clock, and so every timer,
// is left alone. Without the variable the system's clock answers.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <sys/time.h>

namespace {
using RelojSistema = int (*)(clockid_t, timespec*);

RelojSistema Sistema() {
    static const auto real = reinterpret_cast<RelojSistema>(dlsym(RTLD_NEXT, "clock_gettime"));
    return real;
}

int64_t Monotono() {
    timespec t{};
    Sistema()(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The faked time of day in nanoseconds since the epoch; false without the variable.
bool Falso(int64_t& ns) {
    static const struct Ajuste {
        bool activo = false;
        int64_t inicio = 0, base = 0, velocidad = 1;
        Ajuste() {
            const char* v = std::getenv("KIVO_RELOJ_FALSO");
            if (!v || !*v) return;
            char* fin = nullptr;
            inicio = std::strtoll(v, &fin, 10) * 1000000;
            if (fin && *fin == ':')
                velocidad = std::max<long long>(1, std::strtoll(fin + 1, nullptr, 10));
            base = Monotono();
            activo = true;
        }
    } ajuste;
    if (!ajuste.activo) return false;
    ns = ajuste.inicio + (Monotono() - ajuste.base) * ajuste.velocidad;
    return true;
}
} // namespace

extern "C" {
int clock_gettime(clockid_t reloj, timespec* t) {
    int64_t ns;
    if ((reloj == CLOCK_REALTIME || reloj == CLOCK_REALTIME_COARSE) && t && Falso(ns)) {
        t->tv_sec = time_t(ns / 1000000000);
        t->tv_nsec = long(ns % 1000000000);
        return 0;
    }
    return Sistema()(reloj, t);
}

time_t time(time_t* t) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (t) *t = ts.tv_sec;
    return ts.tv_sec;
}

int gettimeofday(timeval* tv, void*) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (tv) {
        tv->tv_sec = ts.tv_sec;
        tv->tv_usec = ts.tv_nsec / 1000;
    }
    return 0;
}
}
