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
#pragma once

#include "datos/OrigenDatos.h"
#include "mqtt/ClienteMqtt.h"

#include <QByteArray>
#include <QHash>
#include <QTimer>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

class OrigenMqtt : public OrigenDatos {
    Q_OBJECT
  public:
    static constexpr int PeriodoEntrega = 250; // ms a batch waits for more records
    static constexpr size_t RegistrosPorLote = 4096;

    // `filtro`: the topic filter subscribed to; only topics whose last level is "registro" are
    // read. `campos`: of each recorder, only the fields of these names (empty: all of them).
    OrigenMqtt(ClienteMqtt::Datos datos, std::string filtro, const QStringList& campos = {});
    ~OrigenMqtt() override;

    void Inicia(ReceptorLotes& receptor) override;
    double Leido() const override { return 1; } // nothing is there before it starts
    QStringList Rutas() const override { return {}; }
    QString Error() const override { return {}; }
    QString Estado() const override { return estado_; }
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
        long long pos = -1; // of the last record taken
    };
    void AlRecibir(const QByteArray& tema, const QByteArray& carga);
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
    LoteRegistros lote_;
    std::unordered_map<std::string, int> indices_;       // of the batch's fields
    std::unordered_map<std::string, int> indicesUnidad_; // and units
};
