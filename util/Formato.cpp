// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/Formato.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {
// s with `relleno` added at the front up to width w; longer texts stay whole.
std::string RellenaIzquierda(std::string s, int w, char relleno) {
    if (static_cast<int>(s.size()) >= w) return s;
    return std::string(static_cast<size_t>(w) - s.size(), relleno) + s;
}
} // namespace

std::string EnteroATexto(long long v) { return std::to_string(v); }

std::string EnteroConCeros(long long v, int w) {
    return RellenaIzquierda(std::to_string(v), w, '0');
}

std::string RealATexto(int w, int d, double x) {
    // Whole numbers without decimals are the program's only use (the hour of every time stamp,
    // the command numbers of the streamed-command log line): plain integer formatting, the same
    // text as the general case below.
    if (d == 0 && x == static_cast<double>(static_cast<long long>(x)) && std::abs(x) < 1e15)
        return RellenaIzquierda(std::to_string(static_cast<long long>(x)), w, ' ');
    char buf[400];
    std::snprintf(buf, sizeof buf, "%*.*f", w < 0 ? 0 : (w > 255 ? 255 : w),
                  d < 0 ? 0 : (d > 64 ? 64 : d), x);
    return buf;
}

std::string EligeTexto(bool bandera, const std::string& a, const std::string& b) {
    return bandera ? a : b;
}

namespace {
// A clock set by a test, read by every thread that asks the time (the chart's worker too): it is
// replaced under the lock and called from a copy.
std::function<Momento()>& RelojActual() {
    static std::function<Momento()> reloj;
    return reloj;
}
std::mutex& CerrojoReloj() {
    static std::mutex cerrojo;
    return cerrojo;
}
std::atomic<bool> conRelojFijado{false};
std::function<long long()>& RelojUtc() {
    static std::function<long long()> reloj;
    return reloj;
}
std::atomic<bool> conRelojUtc{false};

// The local date and time of a moment, converted once per second and thread as LeeReloj does.
MomentoExacto LocalDe(long long ms) {
    const auto t = std::time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    thread_local std::time_t ultimo = -1;
    thread_local MomentoExacto convertido{};
    if (t != ultimo) {
        std::tm tm{};
        localtime_r(&t, &tm);
        convertido = {(tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday,
                      tm.tm_hour * 10000 + tm.tm_min * 100 + tm.tm_sec, 0, int(tm.tm_gmtoff)};
        ultimo = t;
    }
    MomentoExacto m = convertido;
    m.ms = ms;
    return m;
}

Momento LeeReloj() {
    if (conRelojFijado.load(std::memory_order_acquire)) {
        std::function<Momento()> r;
        {
            std::lock_guard<std::mutex> l(CerrojoReloj());
            r = RelojActual();
        }
        if (r) return r();
    }
    // The conversion to local time is done once per second: the same second converts to the
    // same date and time, and a busy receive phase reads the clock for every line. Each thread
    // keeps its own (the chart's worker reads the day too), so no reading is ever torn.
    thread_local std::time_t ultimo = -1;
    thread_local Momento convertido{};
    const std::time_t t = std::time(nullptr);
    if (t != ultimo) {
        std::tm tm{};
        localtime_r(&t, &tm);
        convertido = {(tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday,
                      tm.tm_hour * 10000 + tm.tm_min * 100 + tm.tm_sec};
        ultimo = t;
    }
    return convertido;
}

void PonReloj(std::function<Momento()> reloj) {
    std::lock_guard<std::mutex> l(CerrojoReloj());
    RelojActual() = std::move(reloj);
    conRelojFijado.store(static_cast<bool>(RelojActual()), std::memory_order_release);
}
} // namespace

int64_t SegundosLocales(int fecha, int hora, int* desfase) {
    std::tm tm{};
    tm.tm_year = fecha / 10000 - 1900;
    tm.tm_mon = fecha / 100 % 100 - 1;
    tm.tm_mday = fecha % 100;
    tm.tm_hour = hora / 10000;
    tm.tm_min = hora / 100 % 100;
    tm.tm_sec = hora % 100;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (desfase) *desfase = int(tm.tm_gmtoff);
    return int64_t(t);
}

MomentoExacto LeeMomento() {
    if (conRelojUtc.load(std::memory_order_acquire)) {
        std::function<long long()> r;
        {
            std::lock_guard<std::mutex> l(CerrojoReloj());
            r = RelojUtc();
        }
        if (r) return LocalDe(r());
    }
    if (conRelojFijado.load(std::memory_order_acquire)) {
        const Momento m = LeeReloj();
        int desfase = 0;
        const int64_t t = SegundosLocales(m.fecha, m.hora, &desfase);
        return {m.fecha, m.hora, (long long)t * 1000, desfase};
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return LocalDe((long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

void FijaRelojUtc(std::function<long long()> reloj) {
    std::function<Momento()> local;
    if (reloj)
        local = [reloj] {
            const MomentoExacto m = LocalDe(reloj());
            return Momento{m.fecha, m.hora};
        };
    {
        std::lock_guard<std::mutex> l(CerrojoReloj());
        RelojUtc() = std::move(reloj);
        conRelojUtc.store(static_cast<bool>(RelojUtc()), std::memory_order_release);
    }
    PonReloj(std::move(local));
}

void FijaReloj(std::function<Momento()> reloj) {
    {
        std::lock_guard<std::mutex> l(CerrojoReloj());
        RelojUtc() = {};
        conRelojUtc.store(false, std::memory_order_release);
    }
    PonReloj(std::move(reloj));
}

int FechaEntera() { return LeeReloj().fecha; }
int HoraEntera() { return LeeReloj().hora; }

std::string MarcaHora(int hora) { return FormatoHora(hora, 3); }

std::string FormatoHora(int v, int estilo) {
    const int hh = v / 10000;
    const int ss = v % 100;
    const int mm = (v - hh * 10000 - ss) / 100;
    const std::string hora = (estilo == 3 || estilo == 4) ? RealATexto(2, 0, hh) : EnteroATexto(hh);
    std::string s = hora;
    s += ':';
    s += EnteroConCeros(mm, 2);
    if (estilo == 1 || estilo == 3) {
        s += ':';
        s += EnteroConCeros(ss, 2);
    }
    return s;
}
