// SPDX-License-Identifier: GPL-3.0-or-later
#include "dias/MomentosDia.h"

#include "dias/NombreDia.h"

#include <QDate>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {
// Lines looked ahead for the one of a record when the next one is not: a crash may have left a
// tick's moments without their records.
constexpr size_t Vistazo = 64;
// A record stamped earlier than the one before by more than this, in an hour the clock goes
// through twice, is of the second time through.
constexpr long long VueltaAtras = 600;
constexpr size_t TrozoLectura = 64 * 1024;

int DesfaseEn(long long segundosUtc) {
    const auto t = std::time_t(segundosUtc);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return 0;
    return static_cast<int>(tm.tm_gmtoff);
}

long long DivSuelo(long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

bool LeeEntero(std::string_view& s, long long& v) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr == s.data()) return false;
    s.remove_prefix(size_t(r.ptr - s.data()));
    return true;
}
} // namespace

MomentosDia::MomentosDia(const std::string& rutaDia, int fecha) {
    const QDate dia(fecha / 10000, fecha / 100 % 100, fecha % 100);
    inicioDia_ = dia.isValid() ? (dia.toJulianDay() - 2440588) * 86400 : 0;
    const size_t barra = rutaDia.rfind('/');
    const std::string nombre = barra == std::string::npos ? rutaDia : rutaDia.substr(barra + 1);
    if (FechaArchivoDia(nombre) == fecha && fecha != 0)
        ruta_ = (barra == std::string::npos ? std::string() : rutaDia.substr(0, barra + 1)) +
                NombreArchivoDia(fecha, PrefijoMomentos);
    // The hours of the day, each in UTC: with the offsets of a day before and a day after, the
    // one or two moments whose local time is that hour, or none in the hour spring skips.
    const long long antes = DesfaseEn(inicioDia_ - 86400),
                    despues = DesfaseEn(inicioDia_ + 2 * 86400);
    for (int h = 0; h < 24; ++h) {
        const long long local = inicioDia_ + h * 3600LL;
        const long long a = local - antes, b = local - despues;
        const bool valeA = DesfaseEn(a) == antes, valeB = DesfaseEn(b) == despues;
        Hora& hora = horas_[h];
        if (valeA && valeB && a != b) {
            hora = {std::min(a, b), std::max(a, b), int(a < b ? antes : despues),
                    int(a < b ? despues : antes)};
        } else if (valeB && !valeA) {
            hora = {b, b, int(despues), int(despues)};
        } else {
            // Once, or not at all (a stamp in the hour spring skips): the offset before.
            hora = {a, a, int(antes), int(antes)};
        }
    }
}

void MomentosDia::Reinicia() {
    reparto_.reset();
    saltar_ = 0;
    lectura_.Cierra();
    abierto_ = agotado_ = false;
    faltaHasta_ = 0;
    resto_.clear();
    lineas_.clear();
    primera_ = 0;
    ultimaPos_ = -1;
    conUltimo_ = false;
}

namespace {
// The line at `s` as the recorder writes it, plain digits ("81 1709593200010 +0100\n"), read
// without a look at its end first; false for anything else (another form, a line cut short, a
// number too long to be sure of), which is then read the careful way. `fin` is the text's end.
bool LineaLlana(const char*& s, const char* fin, long long& pos, long long& ms, int& desfase) {
    const auto digitos = [&](long long& v) {
        const char* inicio = s;
        v = 0;
        // Eight at a time while eight digits follow (a moment has thirteen), on a machine that
        // keeps the first byte lowest.
        constexpr bool Ocho = std::endian::native == std::endian::little;
        for (uint64_t x; Ocho && fin - s >= 8 && s - inicio < 16; s += 8) {
            std::memcpy(&x, s, 8);
            if (((x & 0xF0F0F0F0F0F0F0F0) |
                 (((x + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) != 0x3333333333333333)
                break;
            x = (x & 0x0F0F0F0F0F0F0F0F) * 2561 >> 8;
            x = (x & 0x00FF00FF00FF00FF) * 6553601 >> 16;
            v = v * 100000000 +
                static_cast<long long>((x & 0x0000FFFF0000FFFF) * 42949672960001 >> 32);
        }
        while (s < fin && unsigned(*s - '0') < 10 && s - inicio < 18) v = v * 10 + (*s++ - '0');
        return s > inicio && (s == fin || unsigned(*s - '0') >= 10);
    };
    if (!digitos(pos) || s == fin || *s++ != ' ' || !digitos(ms)) return false;
    if (fin - s < 7 || s[0] != ' ' || (s[1] != '+' && s[1] != '-') || s[6] != '\n') return false;
    int hhmm = 0;
    for (int i = 2; i < 6; ++i) {
        if (unsigned(s[i] - '0') >= 10) return false;
        hhmm = hhmm * 10 + (s[i] - '0');
    }
    if (hhmm % 100 > 59 || hhmm / 100 > 23) return false;
    desfase = (hhmm / 100 * 3600 + hhmm % 100 * 60) * (s[1] == '-' ? -1 : 1);
    s += 7;
    return true;
}
} // namespace

void MomentosDia::AnalizaTexto(std::string_view texto, std::vector<Linea>& lineas) {
    const char* const fin = texto.data() + texto.size();
    for (const char* linea = texto.data(); linea < fin;) {
        const char* s = linea;
        long long pos, ms, hhmm;
        int desfase;
        if (LineaLlana(s, fin, pos, ms, desfase)) {
            lineas.push_back({pos, ms, desfase});
            linea = s;
            continue;
        }
        const void* lf = std::memchr(linea, '\n', size_t(fin - linea));
        if (!lf) break;
        const char* finLinea = static_cast<const char*>(lf);
        std::string_view v(linea, size_t(finLinea - linea));
        linea = finLinea + 1;
        if (!LeeEntero(v, pos) || v.empty() || v[0] != ' ') continue;
        v.remove_prefix(1);
        if (!LeeEntero(v, ms) || v.size() != 6 || v[0] != ' ' || (v[1] != '+' && v[1] != '-'))
            continue;
        const char signo = v[1];
        v.remove_prefix(2);
        if (!LeeEntero(v, hhmm) || !v.empty() || hhmm % 100 > 59 || hhmm / 100 > 23) continue;
        desfase = int(hhmm / 100 * 3600 + hhmm % 100 * 60) * (signo == '-' ? -1 : 1);
        lineas.push_back({pos, ms, desfase});
    }
}

void MomentosDia::Reparte(std::unique_ptr<Reparto> reparto) {
    if (SinEmpezar()) reparto_ = std::move(reparto);
}

void MomentosDia::Suelta() {
    if (!reparto_) return;
    saltar_ = reparto_->Tomado();
    reparto_.reset();
}

bool MomentosDia::Carga() {
    if (ruta_.empty() || agotado_) return false;
    while (reparto_) {
        if (primera_ >= lineas_.size()) {
            // Everything taken: the piece's lines take the place of those (no copy).
            lineas_.clear();
            primera_ = 0;
            if (!reparto_->Siguiente(lineas_)) break;
            if (!lineas_.empty()) return true;
        } else {
            if (!reparto_->Siguiente(otras_)) break;
            if (otras_.empty()) continue;
            lineas_.erase(lineas_.begin(), lineas_.begin() + std::ptrdiff_t(primera_));
            primera_ = 0;
            lineas_.insert(lineas_.end(), otras_.begin(), otras_.end());
            return true;
        }
    }
    Suelta();
    if (!abierto_) {
        // A day without its moments file is looked for again once a second at most: a reader
        // of an old day asks for every record.
        const long long ahora = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
        if (ahora < faltaHasta_ || !lectura_.Abre(ruta_)) {
            if (ahora >= faltaHasta_) faltaHasta_ = ahora + 1000;
            agotado_ = true;
            return false;
        }
        abierto_ = true;
        // What a reparto handed on is not read again.
        for (long long n; saltar_ > lectura_.Posicion() &&
                          (n = lectura_.Salta(saltar_ - lectura_.Posicion())) > 0;) {
        }
    }
    const size_t antes = lineas_.size();
    std::string trozo(TrozoLectura, '\0');
    while (lineas_.size() == antes) {
        const long long n = lectura_.Lee(trozo.data(), trozo.size());
        if (n <= 0) {
            agotado_ = true;
            break;
        }
        resto_.append(trozo.data(), size_t(n));
        const size_t fin = resto_.rfind('\n');
        if (fin == std::string::npos) continue;
        AnalizaTexto(std::string_view(resto_).substr(0, fin + 1), lineas_);
        resto_.erase(0, fin + 1);
    }
    return lineas_.size() > antes;
}

const MomentosDia::Linea* MomentosDia::Entrada(size_t i) {
    while (primera_ + i >= lineas_.size())
        if (!Carga()) return nullptr;
    return &lineas_[primera_ + i];
}

void MomentosDia::Consume(size_t hasta) {
    primera_ += hasta;
    // What was taken goes, so a long day keeps only what lies ahead.
    if (primera_ > 4096 && primera_ * 2 > lineas_.size()) {
        lineas_.erase(lineas_.begin(), lineas_.begin() + std::ptrdiff_t(primera_));
        primera_ = 0;
    }
}

bool MomentosDia::Coincide(const Linea& l, int segundos) const {
    return DivSuelo(l.ms, 1000) + l.desfase - inicioDia_ == segundos;
}

MomentosDia::Instante MomentosDia::PorOrden(int segundos) {
    if (segundos < 0 || segundos >= 86400) segundos = 0;
    const Hora& h = horas_[segundos / 3600];
    const long long resto = segundos % 3600;
    long long s = h.primera + resto;
    int desfase = h.desfase1;
    if (h.segunda != h.primera && conUltimo_ && (s + VueltaAtras) * 1000 < ultimoMs_) {
        s = h.segunda + resto;
        desfase = h.desfase2;
    }
    return {s * 1000, desfase, false};
}

MomentosDia::Instante MomentosDia::Registro(int segundos, long long pos) {
    Instante r{0, 0, false};
    bool hallado = false;
    if (pos >= 0) {
        if (pos < ultimaPos_) {
            Reinicia();
        }
        ultimaPos_ = pos;
        for (const Linea* l; (l = Entrada(0)) && l->pos <= pos; Consume(1)) {
            if (l->pos == pos && Coincide(*l, segundos)) {
                r = {l->ms, l->desfase, true};
                hallado = true;
                Consume(1);
                break;
            }
        }
    } else {
        for (size_t i = 0; i < Vistazo; ++i) {
            const Linea* l = Entrada(i);
            if (!l) break;
            if (Coincide(*l, segundos)) {
                r = {l->ms, l->desfase, true};
                hallado = true;
                Consume(i + 1);
                break;
            }
        }
    }
    if (!hallado) r = PorOrden(segundos);
    ultimoMs_ = r.ms;
    conUltimo_ = true;
    return r;
}

std::string MomentosDia::TextoIso(long long ms, int desfase) {
    const long long local = DivSuelo(ms, 1000) + desfase;
    const long long dias = DivSuelo(local, 86400);
    const int segundos = int(local - dias * 86400);
    const QDate d = QDate::fromJulianDay(dias + 2440588);
    const int minutos = (desfase < 0 ? -desfase : desfase) / 60;
    char b[64];
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", d.year(), d.month(),
                  d.day(), segundos / 3600, segundos / 60 % 60, segundos % 60,
                  int(ms - DivSuelo(ms, 1000) * 1000), desfase < 0 ? '-' : '+', minutos / 60,
                  minutos % 60);
    return b;
}

void MomentosDia::AgregaLinea(std::string& texto, long long pos, long long ms, int desfase) {
    // By hand rather than with printf: the recorder writes one such line per record.
    const int minutos = (desfase < 0 ? -desfase : desfase) / 60;
    char linea[64];
    char* p = std::to_chars(linea, linea + 24, pos).ptr;
    *p++ = ' ';
    p = std::to_chars(p, p + 24, ms).ptr;
    *p++ = ' ';
    *p++ = desfase < 0 ? '-' : '+';
    const int horas = minutos / 60 % 100, resto = minutos % 60;
    *p++ = char('0' + horas / 10);
    *p++ = char('0' + horas % 10);
    *p++ = char('0' + resto / 10);
    *p++ = char('0' + resto % 10);
    *p++ = '\n';
    texto.append(linea, size_t(p - linea));
}
