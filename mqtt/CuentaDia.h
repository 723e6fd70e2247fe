// SPDX-License-Identifier: GPL-3.0-or-later
// How many records a day's file holds, for the payload of "<prefijo>/<host>/<nombre>/dia":
//   {"archivo":"SAL_20270102.Txt","registros":86400,"primero":"2027-01-02T00:00:00.412+01:00",
//    "ultimo":"2027-01-02T23:59:59.410+01:00","hasta_pos":6048000}
// registros is the number of whole records (ended by their line end) of the file before byte
// hasta_pos (the end of the last of them, as a record's payload gives its "pos"); primero and
// ultimo are the first and the last one's "fecha_hora", written as their payloads write it
// (null for a record without a stamp, and for both when there is none). A subscriber that
// holds every record of the day has exactly `registros` distinct records of `archivo` with a
// "pos" below hasta_pos.
//
// The count is of what the file holds, not of what was published: the publisher's queue hands
// it every record it reads, and what the queue did not read in this run (the records before
// the place a restart publishes from) is counted from the file itself, once. A record read again
// (the queue goes back after a reconnection) is not counted twice: the count holds up to a
// place, and only the record that starts there adds to it.
#pragma once

#include <string>
#include <string_view>

class CuentaDia {
  public:
    explicit CuentaDia(std::string carpeta) : carpeta_(std::move(carpeta)) {}

    int Fecha() const { return fecha_; }
    long long Registros() const { return registros_; }
    long long Hasta() const { return hasta_; }

    // The queue read the whole record of day `fecha` from `inicio` to `final` (after its line
    // end); `fechaHora` is its payload's "fecha_hora" as written.
    void Registro(int fecha, long long inicio, long long final, std::string_view fechaHora);
    // The count of day `fecha` taken on to the end of the last whole record its file holds now.
    // False when the day has no file or it cannot be read: nothing is to be said of it.
    bool Completa(int fecha);
    // The payload, of the count as it stands.
    std::string Carga() const;

  private:
    void Reinicia(int fecha);
    // The records of the file from hasta_ on, up to `limite` (a record boundary); false when
    // the file cannot be read.
    bool CuentaArchivo(long long limite);
    // The "fecha_hora" of the record of the day that starts at `inicio`, read from the file.
    std::string MomentoDe(long long inicio) const;

    std::string carpeta_;
    int fecha_ = 0;
    long long registros_ = 0;
    long long hasta_ = 0;
    std::string primero_ = "null", ultimo_ = "null";
};
