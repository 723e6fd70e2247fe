// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/OrigenMqtt.h"

#include "mqtt/CargaRegistro.h"
#include "util/Formato.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {
std::string Latin1(const QString& texto) { return texto.toLatin1().toStdString(); }

// The reasons a message is dropped, as the tooltip of the chart's status line says them, in
// the order of OrigenMqtt::Descarte.
constexpr const char* TextosDescarte[] = {"no es un registro", "valor fuera de escala",
                                          "día lejano a hoy", "posición demasiado adelantada"};

QDate Dia(int fecha) { return QDate(fecha / 10000, fecha / 100 % 100, fecha % 100); }

// Where the JSON value that starts at `i` ends (`j` is a whole document the JSON reader took).
qsizetype FinValor(QByteArrayView j, qsizetype i) {
    int hondo = 0;
    for (bool cadena = false; i < j.size(); ++i) {
        const char c = j[i];
        if (cadena) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                cadena = false;
            else
                continue;
            if (!cadena && hondo == 0) return i + 1;
            continue;
        }
        if (c == '"') {
            cadena = true;
        } else if (c == '{' || c == '[') {
            ++hondo;
        } else if (c == '}' || c == ']' || c == ',' || c == ' ' || c == '\t' || c == '\n' ||
                   c == '\r' || c == ':') {
            if (hondo == 0) return i;
            if ((c == '}' || c == ']') && --hondo == 0) return i + 1;
        }
    }
    return i;
}

// The keys of the object that starts at `i`, as written (with their quotes), in their order.
std::vector<QByteArrayView> Claves(QByteArrayView j, qsizetype i) {
    std::vector<QByteArrayView> claves;
    const auto blancos = [&] {
        while (i < j.size() && (j[i] == ' ' || j[i] == '\t' || j[i] == '\n' || j[i] == '\r')) ++i;
    };
    blancos();
    if (i >= j.size() || j[i] != '{') return claves;
    for (++i;;) {
        blancos();
        if (i >= j.size() || j[i] != '"') return claves;
        const qsizetype clave = i;
        i = FinValor(j, i);
        claves.push_back(j.sliced(clave, i - clave));
        blancos();
        if (i >= j.size() || j[i] != ':') return claves;
        ++i;
        blancos();
        i = FinValor(j, i);
        blancos();
        if (i >= j.size() || j[i] != ',') return claves;
        ++i;
    }
}

// The names of the payload's "campos" in the order it writes them (a recorder writes them in
// its line's order); empty when it cannot tell.
QStringList NombresEnOrden(QByteArrayView carga) {
    QStringList nombres;
    const std::vector<QByteArrayView> claves = Claves(carga, 0);
    qsizetype i = 0;
    const auto blancos = [&] {
        while (i < carga.size() &&
               (carga[i] == ' ' || carga[i] == '\t' || carga[i] == '\n' || carga[i] == '\r'))
            ++i;
    };
    for (const QByteArrayView clave : claves) {
        if (clave != QByteArrayView("\"campos\"")) continue;
        i = clave.data() - carga.data() + clave.size();
        blancos();
        ++i; // the ':'
        for (const QByteArrayView nombre : Claves(carga, i)) {
            if (nombre.size() < 2) continue;
            if (!nombre.contains('\\')) {
                nombres << QString::fromUtf8(nombre.sliced(1, nombre.size() - 2));
                continue;
            }
            const QJsonDocument d =
                QJsonDocument::fromJson('[' + nombre.toByteArray() + ']'); // its escapes read
            nombres << d.array().at(0).toString();
        }
        break;
    }
    return nombres;
}
} // namespace

OrigenMqtt::OrigenMqtt(ClienteMqtt::Datos datos, std::string filtro, const QStringList& campos)
    : datos_(std::move(datos)), filtro_(std::move(filtro)) {
    for (const QString& c : campos) campos_.insert(Latin1(c));
}

OrigenMqtt::~OrigenMqtt() = default;

QString OrigenMqtt::Direccion() const {
    return datos_.servidor.Url() + QLatin1Char('/') + QString::fromStdString(filtro_);
}

QString OrigenMqtt::NombreGrabador(const std::string& filtro, const QByteArray& tema) {
    const QList<QByteArray> niveles = tema.split('/');
    const QList<QByteArray> delFiltro = QByteArray::fromStdString(filtro).split('/');
    qsizetype fijos = 0;
    while (fijos < delFiltro.size() && delFiltro[fijos] != "+" && delFiltro[fijos] != "#") ++fijos;
    const qsizetype ultimo = niveles.size() - 1;
    qsizetype desde = std::min(fijos, ultimo);
    if (desde >= ultimo) desde = std::max<qsizetype>(0, ultimo - 2);
    return QString::fromUtf8(niveles.mid(desde, ultimo - desde).join('/'));
}

// The connection is made here, on the worker's thread, so its socket and timers are this
// thread's and the window's thread never waits on it.
void OrigenMqtt::Inicia(ReceptorLotes& receptor) {
    receptor_ = &receptor;
    reloj_.start();
    entrega_ = new QTimer(this);
    entrega_->setSingleShot(true);
    entrega_->setInterval(PeriodoEntrega);
    connect(entrega_, &QTimer::timeout, this, &OrigenMqtt::Entrega);
    cliente_ = std::make_unique<ClienteMqtt>(datos_);
    const QString url = datos_.servidor.Url();
    // Connected for the chart once the records are coming: when the subscription is taken.
    connect(cliente_.get(), &ClienteMqtt::Suscrito, this, [this, url](bool aceptado) {
        if (aceptado)
            FijaEstado(QStringLiteral("MQTT conectado a ") + url);
        else
            FijaEstado(
                QStringLiteral("MQTT conectado a %1; el servidor no acepta la suscripción a %2")
                    .arg(url, QString::fromStdString(filtro_)));
    });
    connect(cliente_.get(), &ClienteMqtt::Perdido, this, [this](const QString& motivo) {
        // What comes while away is lost to this chart: no line joins across it.
        Entrega();
        cortePendiente_ = true;
        FijaEstado(QStringLiteral("MQTT sin conexión (%1); se reintenta").arg(motivo));
    });
    connect(cliente_.get(), &ClienteMqtt::Mensaje, this, &OrigenMqtt::AlRecibir);
    cliente_->Suscribe(filtro_);
    FijaEstado(QStringLiteral("MQTT conectando con ") + url);
    cliente_->Conecta();
}

void OrigenMqtt::FijaEstado(const QString& estado) {
    if (estado == estado_) return;
    estado_ = estado;
    receptor_->Cambia();
}

int OrigenMqtt::Campo(const std::string& nombre) {
    const auto [it, nuevo] = indices_.try_emplace(nombre, static_cast<int>(lote_.campos.size()));
    if (nuevo) lote_.campos.push_back(nombre);
    return it->second;
}

int OrigenMqtt::Unidad(std::string_view unidad) {
    const auto [it, nuevo] =
        indicesUnidad_.try_emplace(std::string(unidad), static_cast<int>(lote_.unidades.size()));
    if (nuevo) lote_.unidades.emplace_back(unidad);
    return it->second;
}

uint64_t OrigenMqtt::Clave(int fecha, long long pos) {
    return static_cast<uint64_t>(Dia(fecha).toJulianDay()) << 41 | static_cast<uint64_t>(pos);
}

void OrigenMqtt::AlRecibir(const QByteArray& tema, const QByteArray& carga) {
    if (tema != "registro" && !tema.endsWith("/registro")) return; // the recorders' states
    const auto r = LeeCargaRegistro(carga);
    if (!r) return Descarta(Descarte::Forma);
    // A topic is kept once a record of it is taken: dropped messages leave nothing behind.
    auto g = grabadores_.find(tema);
    static const Grabador nadie;
    const int fecha = FechaArchivoDia(r->archivo.toStdString());
    const auto descarte = Juzga(g == grabadores_.end() ? nadie : *g, *r, fecha);
    // A far day, or an offset no key holds (Juzga then says Posicion), is never a repeat.
    if (descarte == Descarte::Dia || r->pos >= PosicionTope) return Descarta(*descarte);
    const uint64_t clave = Clave(fecha, r->pos);
    if (g != grabadores_.end() && (g->memoria.Contiene(clave) || g->memoria.Olvidada(clave)))
        return; // a repeat
    if (descarte) return Descarta(*descarte);
    if (g == grabadores_.end()) {
        g = grabadores_.insert(tema, Grabador());
        g->nombre = Latin1(NombreGrabador(filtro_, tema));
    }
    g->memoria.Agrega(clave);
    // How far its file reaches now, from this record on.
    const qint64 ahora = reloj_.elapsed();
    const long long bytes = r->pos + LargoSello + r->linea.size() + 2 + SaltoMaximo + RitmoMaximo -
                            RitmoMaximo * ahora / 1000;
    const QDate antigua = Dia(FechaEntera()).addDays(-DiasAtras);
    const int masAntigua = antigua.year() * 10000 + antigua.month() * 100 + antigua.day();
    std::erase_if(g->alcances, [&](const Alcance& a) { return a.fecha < masAntigua; });
    auto a = std::find_if(g->alcances.begin(), g->alcances.end(),
                          [fecha](const Alcance& x) { return x.fecha == fecha; });
    if (a == g->alcances.end())
        g->alcances.push_back({fecha, bytes});
    else
        a->bytes = std::max(a->bytes, bytes);
    if (!r->fechaHora.isValid() || r->campos.empty()) {
        ++lote_.omitidos; // as a line without a stamp or a number in the day's file
    } else {
        // The payload's fields in the order it gives them, each with the unit it gives it;
        // then any whose place cannot be told, by name.
        std::unordered_map<std::string, double> campos;
        for (const auto& [nombre, valor] : r->campos) campos.try_emplace(Latin1(nombre), valor);
        std::unordered_map<std::string, std::string> unidades;
        for (const auto& [nombre, unidad] : r->unidades)
            unidades.try_emplace(Latin1(nombre), Latin1(unidad));
        const uint32_t desde = static_cast<uint32_t>(lote_.valores.size());
        const auto agrega = [&](const std::string& nombre) {
            const auto c = campos.find(nombre);
            if (c == campos.end()) return;
            const double valor = c->second;
            campos.erase(c); // taken once
            if (!campos_.empty() && !campos_.count(nombre)) return;
            const std::string completo = g->nombre.empty() ? nombre : g->nombre + ' ' + nombre;
            const auto u = unidades.find(nombre);
            lote_.valores.push_back(
                {Campo(completo), u == unidades.end() || u->second.empty() ? -1 : Unidad(u->second),
                 valor, DecimalCorto{}});
        };
        for (const QString& nombre : NombresEnOrden(carga)) agrega(Latin1(nombre));
        for (const auto& [nombre, valor] : r->campos) agrega(Latin1(nombre));
        if (lote_.valores.size() > desde) {
            const QDate dia = r->fechaHora.date();
            if (lote_.registros.empty())
                lote_.fecha = dia.year() * 10000 + dia.month() * 100 + dia.day();
            lote_.registros.push_back({r->fechaHora.toMSecsSinceEpoch(),
                                       r->fechaHora.time().msecsSinceStartOfDay() / 1000, desde});
        }
    }
    if (lote_.registros.size() >= RegistrosPorLote)
        Entrega();
    else if (!entrega_->isActive())
        entrega_->start();
}

std::optional<OrigenMqtt::Descarte> OrigenMqtt::Juzga(const Grabador& g, const RegistroPublicado& r,
                                                      int fecha) const {
    const QDate hoy = Dia(FechaEntera());
    const QDate dia = Dia(fecha); // a day's, as read
    const auto lejos = [&hoy](QDate d) {
        const qint64 dias = hoy.daysTo(d);
        return dias < -DiasAtras || dias > DiasAdelante;
    };
    if (lejos(dia) || (r.fechaHora.isValid() && lejos(r.fechaHora.date()))) return Descarte::Dia;

    if (r.pos >= PosicionTope) return Descarte::Posicion;
    const auto a = std::find_if(g.alcances.begin(), g.alcances.end(),
                                [fecha](const Alcance& x) { return x.fecha == fecha; });
    long long limite;
    if (a == g.alcances.end()) {
        // The first of its topic in that file: what its day's file can hold by now.
        const int hora = HoraEntera();
        const long long segundos =
            -hoy.daysTo(dia) * 86400LL + hora / 10000 * 3600 + hora / 100 % 100 * 60 + hora % 100;
        limite = SaltoMaximo + RitmoMaximo * (std::max(0LL, segundos) + 86400);
    } else {
        limite = a->bytes + RitmoMaximo * reloj_.elapsed() / 1000;
    }
    if (r.pos > limite) return Descarte::Posicion;

    for (const auto& campo : r.campos)
        if (!(std::abs(campo.second) <= ValorMaximo)) return Descarte::Valor;
    return std::nullopt;
}

namespace {
constexpr uint64_t Libre = ~uint64_t{0}; // no key is: a day's number takes 23 bits
size_t Dispersa(uint64_t clave, size_t mascara) {
    return static_cast<size_t>((clave * 0x9E3779B97F4A7C15ULL) >> 32) & mascara;
}
} // namespace

size_t OrigenMqtt::Memoria::Lugar(uint64_t clave) const {
    const size_t mascara = tabla_.size() - 1;
    size_t i = Dispersa(clave, mascara);
    while (tabla_[i] != Libre && tabla_[i] != clave) i = (i + 1) & mascara;
    return i;
}

bool OrigenMqtt::Memoria::Contiene(uint64_t clave) const {
    return !tabla_.empty() && tabla_[Lugar(clave)] == clave;
}

bool OrigenMqtt::Memoria::Olvidada(uint64_t clave) const {
    return olvidos_ && clave < menores_.front() && clave <= mayorOlvidada_;
}

void OrigenMqtt::Memoria::Quita(uint64_t clave) {
    // Backward-shift deletion: the keys after it that would not be found past the gap move
    // into it.
    const size_t mascara = tabla_.size() - 1;
    size_t i = Lugar(clave);
    for (size_t j = (i + 1) & mascara; tabla_[j] != Libre; j = (j + 1) & mascara) {
        const size_t ideal = Dispersa(tabla_[j], mascara);
        // j's key stays if its ideal place lies cyclically within (i, j].
        if (((j - ideal) & mascara) < ((j - i) & mascara)) continue;
        tabla_[i] = tabla_[j];
        i = j;
    }
    tabla_[i] = Libre;
}

void OrigenMqtt::Memoria::Agrega(uint64_t clave) {
    if (anillo_.size() == MemoriaRegistros) {
        const uint64_t vieja = std::exchange(anillo_[inicio_], clave);
        inicio_ = (inicio_ + 1) % MemoriaRegistros;
        Quita(vieja);
        if (menores_.front() == vieja) menores_.pop_front();
        mayorOlvidada_ = olvidos_ ? std::max(mayorOlvidada_, vieja) : vieja;
        olvidos_ = true;
    } else {
        anillo_.push_back(clave);
        if (2 * anillo_.size() > tabla_.size()) {
            // Grown to twice the keys at least: the probes stay short.
            std::vector<uint64_t> vieja(std::max<size_t>(64, 2 * tabla_.size()), Libre);
            vieja.swap(tabla_);
            for (const uint64_t k : vieja)
                if (k != Libre) tabla_[Lugar(k)] = k;
        }
    }
    tabla_[Lugar(clave)] = clave;
    while (!menores_.empty() && menores_.back() > clave) menores_.pop_back();
    menores_.push_back(clave);
}

void OrigenMqtt::Descarta(Descarte motivo) {
    ++descartes_[static_cast<int>(motivo)];
    descartesNuevos_ = true;
    if (!entrega_->isActive()) entrega_->start();
}

long long OrigenMqtt::Descartados() const {
    long long n = 0;
    for (const long long d : descartes_) n += d;
    return n;
}

QString OrigenMqtt::MotivosDescarte() const {
    QStringList lineas;
    for (size_t i = 0; i < std::size(descartes_); ++i)
        if (descartes_[i] > 0)
            lineas << QStringLiteral("%1: %2")
                          .arg(QString::fromUtf8(TextosDescarte[i]))
                          .arg(descartes_[i]);
    return lineas.join(QLatin1Char('\n'));
}

void OrigenMqtt::Entrega() {
    entrega_->stop();
    if (lote_.registros.empty() && lote_.omitidos == 0) {
        // Only dropped messages since the last batch: the status line says how many.
        if (std::exchange(descartesNuevos_, false)) receptor_->Cambia();
        return;
    }
    descartesNuevos_ = false;
    lote_.corte = std::exchange(cortePendiente_, false);
    receptor_->Recibe(lote_);
    lote_.Vacia(0);
    indices_.clear();
    indicesUnidad_.clear();
}
