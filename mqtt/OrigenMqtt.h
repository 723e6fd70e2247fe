// SPDX-License-Identifier: GPL-3.0-or-later
// The records recorders publish to a broker, as a chart's origin (datos/OrigenDatos.h): a
// subscription with QoS 1 of its own, made and driven on the chart's worker thread, turns every
// record's payload (mqtt/CargaRegistro.h) into a record of its recorder's fields and hands them
// on a few times a second. A field is named after its recorder and its own name,
// "pc1/COM1 T", in the order the payload gives them; its unit is the one the payload's
// "unidades" gives it (none without it), as its line gives it in the day's file.
//
// A recorder publishes its records in its files' order, and again from the last one the
// broker acknowledged whenever its connection comes back: such a repeat has exactly the file's
// name and offset of a record already taken from its topic, and is dropped. Each topic keeps
// the names and offsets of the last MemoriaRegistros records taken from it (2.1 MB a
// topic: 8 bytes in a ring and 16 in a table a record, and up to 8 more for the least of them),
// and whether that memory still holds every record taken since the topic's first: a record
// among them is a repeat; once the oldest are forgotten, a record before every one remembered
// and not after the greatest one forgotten is taken for a repeat of a forgotten one (a recorder
// repeats what it has unacknowledged, at most PublicadorMqtt::EnVueloMaximo records; after a
// restart, what it published since it last saved its position, at most a second's
// PublicadorMqtt::RegistrosPorSegundo; its files from their start when its saved position
// cannot be used). Any other record is new and taken,
// even when it comes behind the last one taken: a message that names an offset or a day's
// file ahead of its recorder's keeps no later record of it out (one that names exactly the
// file and offset of a record still to come takes that one's place: only the broker's access
// rules tell a recorder from another publisher). What is published while this
// connection is away is not seen: the session is clean, so a chart left closed keeps nothing
// waiting on the broker; the lines are cut there.
//
// Anyone who may publish on a matching topic reaches the chart, so nothing a message says is
// trusted that could spoil what other messages show. A message is dropped, and counted by its
// reason (Descarte), when it is not a record's payload; when a value of it is beyond
// ValorMaximo either way (two such values of opposite signs leave no room for an axis); when
// its file's day or its moment's day is more than DiasAtras days before the chart's today or
// more than DiasAdelante after it; or when its offset is farther ahead in its file than its
// recorder can have written: PosicionTope or more (more than a day's file holds at
// RitmoMaximo), or beyond every record taken from its topic in that file by more than what
// was written since that record came: the record itself, SaltoMaximo bytes more, and
// RitmoMaximo bytes for each second since it came (for the first record of a topic in a file,
// for each second since its day began, a day more for the recorder's time zone). The limit
// counts from the farthest of them, so a record behind it (the recorder's own, after a
// message that named an offset ahead of it) never narrows it. A dropped message is never
// drawn and changes nothing of its topic.
//
// A field's line is drawn in time order: a record of a topic whose moment comes before the
// last one drawn of that topic (the recorder's clock set back, or a message that named a later
// moment than its recorder's) begins a new stretch of its fields' lines (see
// datos/AlmacenDatos.h).
#pragma once

#include "datos/OrigenDatos.h"
#include "mqtt/ClienteMqtt.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct RegistroPublicado;

class OrigenMqtt : public OrigenDatos {
    Q_OBJECT
  public:
    static constexpr int PeriodoEntrega = 250; // ms a batch waits for more records
    static constexpr size_t RegistrosPorLote = 4096;
    // The bounds of what a record can be (see above).
    static constexpr double ValorMaximo = 1e307;
    static constexpr int DiasAtras = 7;
    static constexpr int DiasAdelante = 1;
    static constexpr long long SaltoMaximo = 1 << 20;
    static constexpr long long RitmoMaximo = 4 << 20;    // bytes a second: a 3 Mbaud line of
                                                         // one-byte lines with their stamps
    static constexpr long long PosicionTope = 1LL << 41; // 2 TiB
    static constexpr size_t MemoriaRegistros = 1 << 16;
    enum class Descarte { Forma, Valor, Dia, Posicion };

    // `filtro`: the topic filter subscribed to; only topics whose last level is "registro" are
    // read. `campos`: of each recorder, only the fields of these names (empty: all of them).
    OrigenMqtt(ClienteMqtt::Datos datos, std::string filtro, const QStringList& campos = {});
    ~OrigenMqtt() override;

    void Inicia(ReceptorLotes& receptor) override;
    double Leido() const override { return 1; } // nothing is there before it starts
    QStringList Rutas() const override { return {}; }
    QString Error() const override { return {}; }
    QString Estado() const override { return estado_; }
    long long Descartados() const override;
    QString MotivosDescarte() const override;
    // What it reads: "mqtt://broker:1883/planta/+/+/registro".
    QString Direccion() const;

    // The recorder of a topic, as its fields are named after it: the topic's levels before its
    // last, less those the filter fixes before its first wildcard ("planta/+/+/registro" and
    // "planta/pc1/COM1/registro" give "pc1/COM1"); the two before the last when the filter
    // fixes every level.
    static QString NombreGrabador(const std::string& filtro, const QByteArray& tema);

    static uint64_t Clave(int fecha, long long pos);
    // The records last taken from a topic, by their key: the day of their file and their
    // offset in one number, in that order (Clave, for an offset below PosicionTope).
    class Memoria {
      public:
        bool Contiene(uint64_t clave) const;
        // One more, not among them; the oldest is forgotten once there are MemoriaRegistros.
        void Agrega(uint64_t clave);
        // Whether the key is taken for a record forgotten, rather than one never taken: some
        // are forgotten, and it is before every one remembered and not after the greatest one
        // forgotten.
        bool Olvidada(uint64_t clave) const;

      private:
        size_t Lugar(uint64_t clave) const;
        void Quita(uint64_t clave);
        std::vector<uint64_t> anillo_; // in the order taken; the oldest at inicio_ once full
        size_t inicio_ = 0;
        std::vector<uint64_t> tabla_;  // open addressing, linear probing; Libre when free
        std::deque<uint64_t> menores_; // rising: the least of the ring first
        bool olvidos_ = false;         // some forgotten
        uint64_t mayorOlvidada_ = 0;
    };

  private:
    // How far a topic's records reached in one of its files: the offset beyond which a record
    // is too far ahead at moment 0 of the steady clock, RitmoMaximo bytes more each second.
    struct Alcance {
        int fecha;
        long long bytes;
    };
    struct Grabador {
        std::string nombre; // as Latin-1 bytes, as the fields' names are
        Memoria memoria;
        std::vector<Alcance> alcances; // of its files, days older than DiasAtras left out
    };
    // Why the record of that topic cannot be taken; none when it can.
    std::optional<Descarte> Juzga(const Grabador& g, const RegistroPublicado& r, int fecha) const;
    void AlRecibir(const QByteArray& tema, const QByteArray& carga);
    void Descarta(Descarte motivo);
    void Entrega();
    void FijaEstado(const QString& estado);
    int Campo(const std::string& nombre);
    int Unidad(std::string_view unidad);

    ClienteMqtt::Datos datos_;
    std::string filtro_;
    std::unordered_set<std::string> campos_;
    ReceptorLotes* receptor_ = nullptr;
    std::unique_ptr<ClienteMqtt> cliente_;
    QTimer* entrega_ = nullptr;
    QString estado_;
    bool conectadoAntes_ = false;
    bool cortePendiente_ = false;            // records may have been missed before the next one
    QHash<QByteArray, Grabador> grabadores_; // by topic
    QElapsedTimer reloj_;                    // steady, since the start
    long long descartes_[4] = {};            // by Descarte
    bool descartesNuevos_ = false;           // not yet said to the receiver
    LoteRegistros lote_;
    std::unordered_map<std::string, int> indices_;       // of the batch's fields
    std::unordered_map<std::string, int> indicesUnidad_; // and units
};
