#include "Formato.h"

#include <cstdio>
#include <ctime>

std::string EnteroATexto(long long v) { return std::to_string(v); }

std::string EnteroConCeros(long long v, int w) {
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) < w) s.insert(0, static_cast<size_t>(w) - s.size(), '0');
    return s;
}

std::string RealATexto(int w, int d, double x) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%*.*f", w < 0 ? 0 : (w > 255 ? 255 : w),
                  d < 0 ? 0 : (d > 64 ? 64 : d), x);
    return buf;
}

std::string EligeTexto(bool bandera, const std::string& a, const std::string& b) {
    return bandera ? a : b;
}

namespace {
std::function<Momento()>& RelojActual() {
    static std::function<Momento()> reloj;
    return reloj;
}

Momento LeeReloj() {
    if (auto& r = RelojActual()) return r();
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return {(tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday,
            tm.tm_hour * 10000 + tm.tm_min * 100 + tm.tm_sec};
}
} // namespace

void FijaReloj(std::function<Momento()> reloj) { RelojActual() = std::move(reloj); }

int FechaEntera() { return LeeReloj().fecha; }
int HoraEntera() { return LeeReloj().hora; }

std::string FormatoHora(int v, int estilo) {
    const int hh = v / 10000;
    const int ss = v % 100;
    const int mm = (v - hh * 10000 - ss) / 100;
    const std::string hora = (estilo == 3 || estilo == 4) ? RealATexto(2, 0, hh) : EnteroATexto(hh);
    std::string s = hora + ":" + EnteroConCeros(mm, 2);
    if (estilo == 1 || estilo == 3) s += ":" + EnteroConCeros(ss, 2);
    return s;
}
