// SPDX-License-Identifier: GPL-3.0-or-later
#include "datos/AlmacenDatos.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <numeric>
#include <sys/mman.h>
#include <thread>

namespace {
constexpr int RegistrosPagina = 1 << 14;
constexpr int Cubetas = 512;
constexpr size_t TamanoLosa = 2 << 20;

constexpr double Potencias[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
constexpr int64_t PotenciasEnteras[] = {1,      10,      100,      1000,      10000,
                                        100000, 1000000, 10000000, 100000000, 1000000000};
constexpr int DecimalesMaximos = 9;

// v as a whole number of 10^-decimales, when that gives v back exactly.
bool Codifica(double v, int decimales, int32_t& m) {
    const double escalado = v * Potencias[decimales];
    if (!(std::abs(escalado) <= 2147483647.0)) return false;
    const double entero = std::nearbyint(escalado);
    m = static_cast<int32_t>(entero);
    return entero / Potencias[decimales] == v;
}

bool CabeEnEntero(int64_t x) {
    return x >= std::numeric_limits<int32_t>::min() && x <= std::numeric_limits<int32_t>::max();
}

// The histogram of a field's intervals: a bucket per eighth of a power of two of milliseconds.
int Cubeta(qint64 ms) {
    if (ms <= 0) return 0;
    const auto u = static_cast<uint64_t>(ms);
    const int e = 63 - std::countl_zero(u);
    const int fraccion = static_cast<int>(e >= 3 ? (u >> (e - 3)) & 7 : (u << (3 - e)) & 7);
    return 1 + e * 8 + fraccion;
}

// The first place in [desde, hasta) where `cumple` stops holding (it holds for a first stretch
// and not after): a binary search that stays within the range whatever the values.
template <class F> int Particion(int desde, int hasta, F&& cumple) {
    while (desde < hasta) {
        const int medio = desde + (hasta - desde) / 2;
        if (cumple(medio))
            desde = medio + 1;
        else
            hasta = medio;
    }
    return desde;
}
} // namespace

// Memory for the store's arrays, carved out of 2 MB pieces that go only with the store: a
// day's values take a hundred thousand arrays, each of which would otherwise cost an allocation
// of its own, and its pages a fault each. The pieces are offered to the system's large pages,
// and once the store grows, a thread of its own makes the next pieces ready (the system clears
// a page when it is first touched: a whole day's worth of clearing, done beside the reading
// instead of in its way).
class AlmacenDatos::Parcelas {
  public:
    ~Parcelas() {
        if (preparador_.joinable()) {
            {
                std::lock_guard<std::mutex> l(mutex_);
                fin_ = true;
            }
            aviso_.notify_all();
            preparador_.join();
        }
        for (char* p : listas_) std::free(p);
    }

    template <class T> T* Toma(size_t cuantos) {
        const size_t bytes = (cuantos * sizeof(T) + 7) & ~size_t{7};
        if (losas_.empty() || usado_ + bytes > TamanoLosa) {
            losas_.emplace_back(Losa());
            usado_ = 0;
        }
        T* p = reinterpret_cast<T*>(losas_.back().get() + usado_);
        usado_ += bytes;
        return p;
    }
    size_t Bytes() const { return losas_.size() * TamanoLosa; }

  private:
    static constexpr size_t Adelantadas = 2;
    static char* Nueva() {
        void* losa = std::aligned_alloc(TamanoLosa, TamanoLosa);
        if (!losa) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        madvise(losa, TamanoLosa, MADV_HUGEPAGE);
#endif
        return static_cast<char*>(losa);
    }
    char* Losa() {
        if (losas_.empty()) return Nueva(); // a small chart needs no thread
        if (!preparador_.joinable()) preparador_ = std::thread([this] { Prepara(); });
        char* losa = nullptr;
        {
            std::lock_guard<std::mutex> l(mutex_);
            if (!listas_.empty()) {
                losa = listas_.front();
                listas_.erase(listas_.begin());
            }
        }
        aviso_.notify_one();
        return losa ? losa : Nueva();
    }
    void Prepara() {
        std::unique_lock<std::mutex> l(mutex_);
        for (;;) {
            aviso_.wait(l, [this] { return fin_ || listas_.size() < Adelantadas; });
            if (fin_) return;
            l.unlock();
            char* losa = Nueva();
            for (size_t i = 0; i < TamanoLosa; i += 4096) losa[i] = 0;
            l.lock();
            listas_.push_back(losa);
        }
    }
    struct Libera {
        void operator()(char* p) const { std::free(p); }
    };
    std::vector<std::unique_ptr<char, Libera>> losas_;
    size_t usado_ = 0;
    std::mutex mutex_;
    std::condition_variable aviso_;
    std::vector<char*> listas_; // made ready, not yet taken
    bool fin_ = false;
    std::thread preparador_;
};

// The moments of RegistrosPagina records: counted from the page's first while they fit in 4
// bytes (24 days either side), all of them in 8 bytes once one does not.
struct AlmacenDatos::Pagina {
    qint64 base = 0;
    int32_t* relativos = nullptr;
    qint64* absolutos = nullptr;
    uint32_t n = 0;
    qint64 Momento(size_t i) const { return absolutos ? absolutos[i] : base + relativos[i]; }
};

// Up to ValoresBloque values of one field.
struct AlmacenDatos::Bloque {
    uint64_t registro0 = 0; // the record of the first value
    qint64 t0 = 0, t1 = 0;  // moments of the first and last value
    double menor = 0, mayor = 0, suma = 0;
    qint64 intervaloInterno = 0; // longest time between two of its values
    uint16_t n = 0;
    uint8_t iMenor = 0, iMayor = 0;
    int8_t decimales = 0; // of the whole numbers; -1: the values are doubles
    int32_t* mantisas = nullptr;
    double* dobles = nullptr;
    // Records from one value to the next, when not all 1; 0 means the step is a long one.
    uint8_t* pasos = nullptr;
    // What few blocks have: steps over 255, and the values a cut comes before (the first one:
    // a cut between the block before and this one).
    struct Raros {
        std::vector<std::pair<uint16_t, uint64_t>> largos;
        std::vector<uint16_t> cortes;
    };
    std::unique_ptr<Raros> raros;
    Raros& Extra() {
        if (!raros) raros = std::make_unique<Raros>();
        return *raros;
    }
};

struct AlmacenDatos::Serie {
    std::vector<Bloque> bloques;
    std::vector<size_t> tandas; // the first block of each run after the first
    ResumenCampo resumen;
    uint64_t ultimoRegistro = 0;
    qint64 ultimoMs = 0;
    // The intervals between the field's values: how many fall in each bucket, and the shortest
    // of each (a logger's intervals are mostly one same value, which the median then is).
    std::array<long long, Cubetas> cuenta{};
    std::array<qint64, Cubetas> menorDe{};
    long long intervalos = 0;
};

AlmacenDatos::AlmacenDatos(int camposMaximos)
    : camposMaximos_(camposMaximos), parcelas_(std::make_unique<Parcelas>()) {}
AlmacenDatos::~AlmacenDatos() = default;

int AlmacenDatos::Campos() const { return static_cast<int>(series_.size()); }

qint64 AlmacenDatos::Momento(uint64_t registro) const {
    return paginas_[registro / RegistrosPagina].Momento(registro % RegistrosPagina);
}

void AlmacenDatos::Corta() { ultimoCorte_ = registros_; }

void AlmacenDatos::Agrega(qint64 ms, std::span<const ValorCampo> valores) {
    if (std::none_of(valores.begin(), valores.end(),
                     [this](const ValorCampo& v) { return v.campo < camposMaximos_; }))
        return;
    const auto registro = static_cast<uint64_t>(registros_++);
    if (paginas_.empty() || paginas_.back().n == RegistrosPagina) {
        Pagina& p = paginas_.emplace_back();
        p.base = ms;
        p.relativos = parcelas_->Toma<int32_t>(RegistrosPagina);
    }
    Pagina& p = paginas_.back();
    const qint64 d = ms - p.base;
    if (!p.absolutos && !CabeEnEntero(d)) {
        p.absolutos = parcelas_->Toma<qint64>(RegistrosPagina);
        for (uint32_t i = 0; i < p.n; ++i) p.absolutos[i] = p.base + p.relativos[i];
    }
    if (p.absolutos)
        p.absolutos[p.n] = ms;
    else
        p.relativos[p.n] = static_cast<int32_t>(d);
    ++p.n;
    for (const ValorCampo& v : valores) {
        if (v.campo >= camposMaximos_) continue;
        if (v.campo >= Campos()) series_.resize(v.campo + 1);
        AgregaValor(series_[v.campo], registro, ms, v);
    }
}

void AlmacenDatos::AgregaValor(Serie& s, uint64_t registro, qint64 ms, const ValorCampo& v) {
    const double valor = v.valor;
    ResumenCampo& r = s.resumen;
    const bool primero = r.valores == 0;
    const bool atras = !primero && ms < s.ultimoMs;
    if (atras) {
        if (s.tandas.size() + 1 >= TandasMaximas) return;
        s.tandas.push_back(s.bloques.size());
    }
    const bool corte =
        atras || (!primero && ultimoCorte_ > static_cast<long long>(s.ultimoRegistro));
    if (atras || s.bloques.empty() || s.bloques.back().n == ValoresBloque) {
        Bloque& nuevo = s.bloques.emplace_back();
        nuevo.registro0 = registro;
        nuevo.t0 = ms;
        nuevo.mantisas = parcelas_->Toma<int32_t>(ValoresBloque);
    }
    Bloque& b = s.bloques.back();
    const int i = b.n;
    if (i > 0) {
        const uint64_t paso = registro - s.ultimoRegistro;
        if (paso != 1 && !b.pasos) {
            b.pasos = parcelas_->Toma<uint8_t>(ValoresBloque);
            std::fill_n(b.pasos, ValoresBloque, uint8_t{1});
        }
        if (b.pasos) {
            b.pasos[i] = paso <= 255 ? static_cast<uint8_t>(paso) : 0;
            if (paso > 255) b.Extra().largos.emplace_back(static_cast<uint16_t>(i), paso);
        }
        if (!corte) b.intervaloInterno = std::max(b.intervaloInterno, ms - s.ultimoMs);
    }
    if (corte) {
        b.Extra().cortes.push_back(static_cast<uint16_t>(i));
    } else if (!primero) {
        const qint64 intervalo = std::max<qint64>(ms - s.ultimoMs, 0);
        const int c = Cubeta(intervalo);
        if (s.cuenta[c] == 0 || intervalo < s.menorDe[c]) s.menorDe[c] = intervalo;
        ++s.cuenta[c];
        ++s.intervalos;
    }

    // The value: as a whole number of the block's decimals, with more decimals if it needs
    // them (the values before rescaled, while they fit), else the block goes over to doubles.
    // A number read from a file comes with its digits, and takes no division to check.
    if (b.decimales >= 0) {
        int32_t m = 0;
        int decimales = -1;
        if (v.decimal.decimales >= 0) {
            decimales = std::max<int>(v.decimal.decimales, b.decimales);
            const int64_t escalada =
                int64_t{v.decimal.mantisa} * PotenciasEnteras[decimales - v.decimal.decimales];
            if (CabeEnEntero(escalada))
                m = static_cast<int32_t>(escalada);
            else
                decimales = -1;
        } else {
            for (int d = b.decimales; d <= DecimalesMaximos && decimales < 0; ++d)
                if (Codifica(valor, d, m)) decimales = d;
        }
        if (decimales > b.decimales) {
            const int64_t factor = PotenciasEnteras[decimales - b.decimales];
            if (std::all_of(b.mantisas, b.mantisas + i,
                            [factor](int32_t x) { return CabeEnEntero(int64_t{x} * factor); })) {
                for (int k = 0; k < i; ++k)
                    b.mantisas[k] = static_cast<int32_t>(b.mantisas[k] * factor);
                b.decimales = static_cast<int8_t>(decimales);
            } else {
                decimales = -1;
            }
        }
        if (decimales >= 0) {
            b.mantisas[i] = m;
        } else {
            b.dobles = parcelas_->Toma<double>(ValoresBloque);
            for (int k = 0; k < i; ++k) b.dobles[k] = b.mantisas[k] / Potencias[b.decimales];
            b.mantisas = nullptr;
            b.decimales = -1;
        }
    }
    if (b.decimales < 0) b.dobles[i] = valor;

    if (i == 0) {
        b.menor = b.mayor = b.suma = valor;
    } else {
        b.suma += valor;
        if (valor < b.menor) {
            b.menor = valor;
            b.iMenor = static_cast<uint8_t>(i);
        }
        if (valor > b.mayor) {
            b.mayor = valor;
            b.iMayor = static_cast<uint8_t>(i);
        }
    }
    b.t1 = ms;
    ++b.n;
    s.ultimoRegistro = registro;
    s.ultimoMs = ms;
    const auto x = static_cast<double>(ms);
    if (primero) {
        r.menor = r.mayor = valor;
        r.primero = r.ultimo = x;
    }
    r.menor = std::min(r.menor, valor);
    r.mayor = std::max(r.mayor, valor);
    r.primero = std::min(r.primero, x);
    r.ultimo = std::max(r.ultimo, x);
    ++r.valores;
}

const ResumenCampo& AlmacenDatos::Resumen(int campo) const { return series_[campo].resumen; }

double AlmacenDatos::Umbral(int campo) const {
    const Serie& s = series_[campo];
    double mediana = 0;
    long long acumulado = 0;
    for (int c = 0; c < Cubetas && s.intervalos > 0; ++c) {
        acumulado += s.cuenta[c];
        if (2 * acumulado >= s.intervalos) {
            mediana = static_cast<double>(s.menorDe[c]);
            break;
        }
    }
    return std::max(10 * mediana, static_cast<double>(HuecoMinimo));
}

double AlmacenDatos::Valor(const Bloque& b, int i) const {
    return b.decimales < 0 ? b.dobles[i] : b.mantisas[i] / Potencias[b.decimales];
}

qint64 AlmacenDatos::MomentoDe(const Bloque& b, int i) const {
    if (!b.pasos) return Momento(b.registro0 + static_cast<uint64_t>(i));
    uint64_t registro = b.registro0;
    for (int k = 1; k <= i; ++k) {
        if (b.pasos[k] != 0) {
            registro += b.pasos[k];
        } else {
            for (const auto& [lugar, paso] : b.raros->largos)
                if (lugar == k) registro += paso;
        }
    }
    return Momento(registro);
}

void AlmacenDatos::Momentos(const Bloque& b, qint64* momentos) const {
    if (!b.pasos) {
        // Every value in the next record: the records' moments one after another.
        for (int k = 0; k < b.n; ++k) momentos[k] = Momento(b.registro0 + static_cast<uint64_t>(k));
        return;
    }
    uint64_t registro = b.registro0;
    size_t largo = 0;
    for (int k = 0; k < b.n; ++k) {
        if (k > 0) {
            if (b.pasos[k] != 0) {
                registro += b.pasos[k];
            } else {
                while (b.raros->largos[largo].first != k) ++largo;
                registro += b.raros->largos[largo].second;
            }
        }
        momentos[k] = Momento(registro);
    }
}

std::pair<int, int> AlmacenDatos::Extremos(const Bloque& b, int i, int j) const {
    int menor = i, mayor = i;
    if (b.decimales < 0) {
        for (int k = i + 1; k < j; ++k) {
            if (b.dobles[k] < b.dobles[menor]) menor = k;
            if (b.dobles[k] > b.dobles[mayor]) mayor = k;
        }
    } else {
        for (int k = i + 1; k < j; ++k) {
            if (b.mantisas[k] < b.mantisas[menor]) menor = k;
            if (b.mantisas[k] > b.mantisas[mayor]) mayor = k;
        }
    }
    return {menor, mayor};
}

double AlmacenDatos::Suma(const Bloque& b, int i, int j) const {
    if (b.decimales < 0) return std::accumulate(b.dobles + i, b.dobles + j, 0.0);
    return static_cast<double>(std::accumulate(b.mantisas + i, b.mantisas + j, int64_t{0})) /
           Potencias[b.decimales];
}

bool AlmacenDatos::CorteAntes(const Bloque& b, int i) const {
    return b.raros && std::binary_search(b.raros->cortes.begin(), b.raros->cortes.end(), i);
}

// No gap between two of the block's own values.
bool AlmacenDatos::SinHuecos(const Bloque& b, double umbral) const {
    return b.intervaloInterno <= umbral &&
           (!b.raros || b.raros->cortes.empty() ||
            (b.raros->cortes.size() == 1 && b.raros->cortes[0] == 0));
}

std::pair<size_t, size_t> AlmacenDatos::Tanda(const Serie& s, size_t t) const {
    return {t == 0 ? 0 : s.tandas[t - 1], t < s.tandas.size() ? s.tandas[t] : s.bloques.size()};
}

std::pair<size_t, int> AlmacenDatos::Busca(const Serie& s, double x, size_t desde,
                                           size_t hasta) const {
    const int bloque = Particion(static_cast<int>(desde), static_cast<int>(hasta),
                                 [&](int k) { return s.bloques[k].t1 < x; });
    if (bloque == static_cast<int>(hasta)) return {hasta, 0};
    const Bloque& b = s.bloques[bloque];
    qint64 momentos[ValoresBloque];
    Momentos(b, momentos);
    const int i = Particion(0, b.n, [&](int k) { return momentos[k] < x; });
    return {static_cast<size_t>(bloque), std::min<int>(i, b.n - 1)};
}

namespace {
// A value met while thinning: its moment, value, and its place among the field's values.
struct Punto {
    double t, v;
    uint64_t k;
};

// The points of one pixel column and the stretch they belong to.
class Trazador {
  public:
    explicit Trazador(std::vector<QList<QPointF>>& tramos) : tramos_(tramos) {}
    // A value of column c (after the ones given before it).
    void Agrega(int c, const Punto& p) {
        if (c != columna_) Vacia(), columna_ = c;
        if (!conPuntos_) {
            primero_ = menor_ = mayor_ = ultimo_ = p;
            conPuntos_ = true;
            return;
        }
        if (p.v < menor_.v) menor_ = p;
        if (p.v > mayor_.v) mayor_ = p;
        ultimo_ = p;
    }
    // A whole block of column c, by its summary.
    void AgregaResumen(int c, const Punto& primero, const Punto& menor, const Punto& mayor,
                       const Punto& ultimo) {
        Agrega(c, primero);
        if (menor.v < menor_.v) menor_ = menor;
        if (mayor.v > mayor_.v) mayor_ = mayor;
        ultimo_ = ultimo;
    }
    // A gap: the stretch ends here.
    void Corta() {
        Vacia();
        if (!actual_.isEmpty()) tramos_.push_back(std::move(actual_));
        actual_ = QList<QPointF>();
        columna_ = std::numeric_limits<int>::min();
    }

  private:
    void Vacia() {
        if (!conPuntos_) return;
        conPuntos_ = false;
        Punto orden[4] = {primero_, menor_.k < mayor_.k ? menor_ : mayor_,
                          menor_.k < mayor_.k ? mayor_ : menor_, ultimo_};
        for (int i = 0; i < 4; ++i)
            if (i == 0 || orden[i].k != orden[i - 1].k)
                actual_.append(QPointF(orden[i].t, orden[i].v));
    }
    std::vector<QList<QPointF>>& tramos_;
    QList<QPointF> actual_;
    int columna_ = std::numeric_limits<int>::min();
    bool conPuntos_ = false;
    Punto primero_{}, menor_{}, mayor_{}, ultimo_{};
};
} // namespace

void AlmacenDatos::Diezma(int campo, double x0, double x1, int columnas,
                          std::vector<QList<QPointF>>& tramos) const {
    tramos.clear();
    const Serie& s = series_[campo];
    if (s.bloques.empty()) return;
    columnas = std::max(columnas, 1);
    const double umbral = Umbral(campo);
    const double escala = x1 > x0 ? columnas / (x1 - x0) : 0.0;
    // Before the range: column -1; after it: `columnas`.
    const auto columna = [&](double t) {
        if (t < x0) return -1;
        if (t > x1) return columnas;
        return std::min(columnas - 1, static_cast<int>((t - x0) * escala));
    };
    Trazador trazador(tramos);
    qint64 momentos[ValoresBloque];
    // One run, blocks [desde, hasta), into the stretches.
    const auto tanda = [&](size_t desde, size_t hasta) {
        // From the value before the range, so the line reaches the left edge.
        auto [bloque, lugar] = Busca(s, x0, desde, hasta);
        if (bloque == hasta) {
            bloque = hasta - 1;
            lugar = s.bloques[bloque].n - 1;
        } else if (lugar > 0) {
            --lugar;
        } else if (bloque > desde) {
            --bloque;
            lugar = s.bloques[bloque].n - 1;
        }
        bool conAnterior = false;
        double anterior = 0;
        uint64_t k = static_cast<uint64_t>(bloque) * ValoresBloque;
        const auto punto = [&](const Bloque& b, int i) {
            return Punto{static_cast<double>(momentos[i]), Valor(b, i), k + i};
        };
        for (; bloque < hasta; ++bloque, lugar = 0, k = bloque * uint64_t{ValoresBloque}) {
            const Bloque& b = s.bloques[bloque];
            const int c0 = columna(static_cast<double>(b.t0)),
                      c1 = columna(static_cast<double>(b.t1));
            // A whole block within the range, without a gap inside, over a few columns: for each
            // column, its first, last, lowest and highest value, found among its whole numbers.
            if (lugar == 0 && c0 >= 0 && c1 < columnas && c1 - c0 < 16 && SinHuecos(b, umbral)) {
                if (conAnterior && (CorteAntes(b, 0) || b.t0 - anterior > umbral)) trazador.Corta();
                if (c0 == c1) {
                    // One column: the block's summary stands for it.
                    const Punto primero{static_cast<double>(b.t0), Valor(b, 0), k};
                    const Punto ultimo{static_cast<double>(b.t1), Valor(b, b.n - 1), k + b.n - 1};
                    trazador.AgregaResumen(
                        c0, primero,
                        {static_cast<double>(MomentoDe(b, b.iMenor)), b.menor, k + b.iMenor},
                        {static_cast<double>(MomentoDe(b, b.iMayor)), b.mayor, k + b.iMayor},
                        ultimo);
                } else {
                    Momentos(b, momentos);
                    for (int i = 0; i < b.n;) {
                        const int c = columna(static_cast<double>(momentos[i]));
                        const int j = Particion(i + 1, b.n, [&](int m) {
                            return columna(static_cast<double>(momentos[m])) <= c;
                        });
                        const auto [menor, mayor] = Extremos(b, i, j);
                        trazador.AgregaResumen(c, punto(b, i), punto(b, menor), punto(b, mayor),
                                               punto(b, j - 1));
                        i = j;
                    }
                }
                anterior = static_cast<double>(b.t1);
                conAnterior = true;
                continue;
            }
            Momentos(b, momentos);
            bool alFinal = false;
            for (int i = lugar; i < b.n; ++i) {
                const auto t = static_cast<double>(momentos[i]);
                if (conAnterior && (CorteAntes(b, i) || t - anterior > umbral)) trazador.Corta();
                const int c = columna(t);
                trazador.Agrega(c, punto(b, i));
                anterior = t;
                conAnterior = true;
                if (c == columnas) { // the value after the range: the line reaches the right edge
                    alFinal = true;
                    break;
                }
            }
            if (alFinal) break;
        }
    };
    for (size_t t = 0; t <= s.tandas.size(); ++t) {
        const auto [desde, hasta] = Tanda(s, t);
        tanda(desde, hasta);
        trazador.Corta();
    }
    // A stretch wholly outside the range (a value beyond a gap at its edge) is not drawn.
    std::erase_if(tramos, [&](const QList<QPointF>& p) {
        return std::all_of(p.begin(), p.end(), [&](const QPointF& q) { return q.x() < x0; }) ||
               std::all_of(p.begin(), p.end(), [&](const QPointF& q) { return q.x() > x1; });
    });
}

EstadisticaCampo AlmacenDatos::Estadistica(int campo, double x0, double x1) const {
    EstadisticaCampo e;
    const Serie& s = series_[campo];
    double suma = 0;
    qint64 ultimoMs = std::numeric_limits<qint64>::min(); // of the last value, the latest
    const auto agrega = [&](double menor, double mayor, double sumaParte, qsizetype n,
                            double ultimo, qint64 ms) {
        if (e.valores == 0) {
            e.menor = menor;
            e.mayor = mayor;
        }
        e.menor = std::min(e.menor, menor);
        e.mayor = std::max(e.mayor, mayor);
        suma += sumaParte;
        e.valores += n;
        if (ms >= ultimoMs) {
            e.ultimo = ultimo;
            ultimoMs = ms;
        }
    };
    qint64 momentos[ValoresBloque];
    for (size_t t = 0; t <= s.tandas.size(); ++t) {
        const auto [desde, hasta] = Tanda(s, t);
        for (size_t bloque = Busca(s, x0, desde, hasta).first; bloque < hasta; ++bloque) {
            const Bloque& b = s.bloques[bloque];
            if (b.t0 > x1) break;
            if (b.t0 >= x0 && b.t1 <= x1) {
                agrega(b.menor, b.mayor, b.suma, b.n, Valor(b, b.n - 1), b.t1);
                continue;
            }
            Momentos(b, momentos);
            const int i = Particion(0, b.n, [&](int k) { return momentos[k] < x0; });
            const int j = Particion(i, b.n, [&](int k) { return momentos[k] <= x1; });
            if (i >= j) continue;
            const auto [menor, mayor] = Extremos(b, i, j);
            agrega(Valor(b, menor), Valor(b, mayor), Suma(b, i, j), j - i, Valor(b, j - 1),
                   momentos[j - 1]);
        }
    }
    if (e.valores > 0) e.media = suma / static_cast<double>(e.valores);
    return e;
}

std::optional<PuntoCampo> AlmacenDatos::Cercano(int campo, double x) const {
    const Serie& s = series_[campo];
    if (s.bloques.empty() || x < s.resumen.primero || x > s.resumen.ultimo) return std::nullopt;
    // Within each run that spans x; the nearest of them.
    std::optional<PuntoCampo> cercano;
    const auto ofrece = [&](const PuntoCampo& p) {
        if (!cercano || std::abs(p.ms - x) < std::abs(cercano->ms - x)) cercano = p;
    };
    for (size_t t = 0; t <= s.tandas.size(); ++t) {
        const auto [desde, hasta] = Tanda(s, t);
        if (x < s.bloques[desde].t0 || x > s.bloques[hasta - 1].t1) continue;
        const auto [bloque, lugar] = Busca(s, x, desde, hasta);
        if (bloque == hasta) continue;
        const Bloque& b = s.bloques[bloque];
        const PuntoCampo despues{static_cast<double>(MomentoDe(b, lugar)), Valor(b, lugar)};
        if (despues.ms == x || (bloque == desde && lugar == 0)) {
            ofrece(despues);
            continue;
        }
        const Bloque& a = lugar > 0 ? b : s.bloques[bloque - 1];
        const int i = lugar > 0 ? lugar - 1 : a.n - 1;
        const PuntoCampo antes{static_cast<double>(MomentoDe(a, i)), Valor(a, i)};
        // Between two values a gap separates, the field has no value.
        if (CorteAntes(b, lugar) || despues.ms - antes.ms > Umbral(campo)) continue;
        ofrece(x - antes.ms <= despues.ms - x ? antes : despues);
    }
    return cercano;
}

size_t AlmacenDatos::Bytes() const {
    size_t bytes = parcelas_->Bytes() + paginas_.capacity() * sizeof(Pagina) +
                   series_.capacity() * sizeof(Serie);
    for (const Serie& s : series_) {
        bytes += s.bloques.capacity() * sizeof(Bloque);
        for (const Bloque& b : s.bloques)
            if (b.raros)
                bytes += sizeof(Bloque::Raros) +
                         b.raros->largos.capacity() * sizeof(b.raros->largos[0]) +
                         b.raros->cortes.capacity() * sizeof(uint16_t);
    }
    return bytes;
}
