// SPDX-License-Identifier: GPL-3.0-or-later
// A record of a day's file as it is published to the broker, and read back by a subscriber.
//
// The payload is one JSON object, in UTF-8:
//   {"fecha_hora":"2026-12-15T18:25:47.250+01:00","linea":"(10)DAT T=22.6 H=44.3(13)",
//    "campos":{"T":22.6,"H":44.3},"archivo":"SAL_20261215.Txt","pos":10234}
// fecha_hora is the record's moment with its milliseconds and the local offset from UTC at that
// moment, from the day's moments file (dias/MomentosDia.h), else the file's day and the
// record's stamp (null for a line without a stamp); linea is the record's text after its stamp
// exactly as the file holds it (its Latin-1 bytes as characters); campos are its fields as the
// chart finds them (datos/LectorDatos.h); unidades, only when some field has a unit, the unit
// the line gives each such field ({"P":"hPa"} for "P=1016.6 hPa"; as the line's bytes, like
// linea); archivo and pos, the day's file and the byte offset of the record in it, identify the
// record: a subscriber drops a repeat by them.
#pragma once

#include "dias/MomentosDia.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Builds the payloads one record at a time. A record may come in pieces (a line of many
// megabytes is read a piece per step): each piece costs work in proportion to its own length.
class CargaRegistro {
  public:
    // Fields are looked for in records up to this long; a longer record (a device that never
    // ends its lines, see the 1 MB notice of the receive side) is published with no fields.
    static constexpr size_t LargoConCampos = 1 << 20;

    // The folder of the day's files, where their moments are.
    void FijaCarpeta(std::string carpeta) { carpeta_ = std::move(carpeta); }
    // A record of the file of day `fecha` (YYYYMMDD) starting at byte `pos`.
    void Empieza(int fecha, long long pos);
    // The record's next bytes; all of them, without the CR LF that ends it, over the calls.
    void Agrega(std::string_view trozo);
    // The payload of the record; valid until the next Empieza.
    const std::string& Termina();
    // Of the payload Termina made, its "fecha_hora" as written: a quoted text or null.
    std::string_view FechaHora() const {
        return std::string_view(carga_).substr(InicioFechaHora, finFechaHora_ - InicioFechaHora);
    }

  private:
    static constexpr size_t InicioFechaHora = sizeof "{\"fecha_hora\":" - 1;
    void EscribeLinea(std::string_view bytes);
    int fecha_ = 0;
    long long pos_ = 0;
    std::string crudo_;  // the record's bytes while it is short enough to look for fields
    std::string linea_;  // of a longer record: its text so far, as JSON string content
    bool largo_ = false; // the record outgrew LargoConCampos
    int segundos_ = -1;  // the stamp's time of day; -1 without a valid stamp
    std::string carga_;
    size_t finFechaHora_ = InicioFechaHora; // in carga_, where "fecha_hora" ends
    std::string carpeta_ = ".";
    std::unique_ptr<MomentosDia> momentos_; // of the day of fecha_
};

// A topic of this recorder: "<prefijo>/<host>/<nombre>/<hoja>", hoja "registro" or "estado".
std::string TemaMqtt(std::string_view prefijo, std::string_view host, std::string_view nombre,
                     std::string_view hoja);

// The payload of the "estado" topic: {"estado":"en línea","puerto":"abierto"}; without
// `puerto`, the last will's {"estado":"fuera de línea"}. With `sinDatos` (the open port has
// received nothing for the time datos.conf sets) ,"datos":"sin datos" follows the port.
std::string CargaEstado(bool enLinea, std::string_view puerto = {}, bool sinDatos = false);

// A payload read back, for a subscriber. Fields come in the order of their names.
struct RegistroPublicado {
    QDateTime fechaHora; // invalid for a line without a stamp
    QString linea;
    std::vector<std::pair<QString, double>> campos;
    std::vector<std::pair<QString, QString>> unidades; // by name, of the fields that have one
    QString archivo;
    long long pos = -1;
};
// None for anything but a payload of that shape: archivo a day's file as the recorder names it,
// pos a whole number from 0 to PosMaxima, every field a finite number, fecha_hora null or a
// moment.
std::optional<RegistroPublicado> LeeCargaRegistro(QByteArrayView carga);
// The largest offset read: the largest whole number a double holds exactly (2^53).
inline constexpr double PosMaxima = 9007199254740992.0;
