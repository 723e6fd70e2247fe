// SPDX-License-Identifier: GPL-3.0-or-later
// The records recorders publish to a broker, as a chart's origin (datos/OrigenDatos.h): a
// subscription with QoS 1 of its own, made and driven on the chart's worker thread, turns every
// record's payload (mqtt/CargaRegistro.h) into a record of its recorder's fields and hands them
// on a few times a second. A field is named after its recorder and its own name,
// "pc1/COM1 T", in the order the payload gives them; its unit is the one the payload's
// "unidades" gives it (none without it), as its line gives it in the day's file.
//
// A recorder publishes its records in its files' order, and again from the last one the
// broker acknowledged whenever its connection comes back: a record at or before the last one
// taken from its recorder (by its file's name, then its offset) is such a repeat, and is
// dropped. What is published while this connection is away is not seen: the session is clean,
// so a chart left closed keeps nothing waiting on the broker; the lines are cut there.
//
// Anyone who may publish on a matching topic reaches the chart, so nothing a message says is
// trusted that could spoil what other messages show. A message is dropped, and counted by its
// reason (Descarte), when it is not a record's payload; when a value of it is beyond
// ValorMaximo either way (two such values of opposite signs leave no room for an axis); when
// its file's day or its moment's day is more than DiasAtras days before the chart's today or
// more than DiasAdelante after it; or when its offset is farther ahead of the last record
// taken from its topic than its recorder can have written since: the last record itself,
// SaltoMaximo bytes more, and RitmoMaximo bytes for each second since that record came (for
// the first record of a topic, for each second since its day began, a day more for the
// recorder's time zone). A dropped message is never drawn and changes nothing of its topic:
// the records that follow are judged against the last one taken.
#pragma once

#include "datos/OrigenDatos.h"
#include "mqtt/ClienteMqtt.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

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
    static constexpr long long RitmoMaximo = 4 << 20; // bytes a second: a 3 Mbaud line of
                                                      // one-byte lines with their stamps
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

  private:
    struct Grabador {
        std::string nombre; // as Latin-1 bytes, as the fields' names are
        std::string archivo;
        long long pos = -1;  // of the last record taken
        long long largo = 0; // the bytes of that record in its file, its line end too
        qint64 llegada = 0;  // when it came, ms on the steady clock
    };
    // Why the record of that topic cannot be taken; none when it can.
    std::optional<Descarte> Juzga(const Grabador& g, const RegistroPublicado& r) const;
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
