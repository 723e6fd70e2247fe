// SPDX-License-Identifier: GPL-3.0-or-later
// The day's files of the working folder read as one queue of records, in the order of their days
// and, within a file, in the file's order: what the publisher sends, it reads here, behind the
// recorder. Each call does a bounded amount of work (one read of at most TamanoLectura bytes),
// so the window's thread is never held by a large file or a long line.
//
// A day is read whole, by the day's rules (dias/LecturaDia.h): its compressed file, then its
// plain one; never through a link at its name (what a link points to is never published), and
// only a regular file. It stays open while it is read: a file that is compressed meanwhile
// (SAL_….Txt replaced by SAL_….Txt.gz) is read on to its end all the same. Byte offsets are
// always those of the day's uncompressed text.
#pragma once

#include "dias/LecturaDia.h"

#include <string>
#include <string_view>

// A place in the queue: the day of a file and a byte offset in it.
struct PuntoCola {
    int fecha = 0; // YYYYMMDD
    long long pos = 0;
    bool operator==(const PuntoCola&) const = default;
};

class ColaDia {
  public:
    static constexpr size_t TamanoLectura = 64 * 1024;

    explicit ColaDia(std::string carpeta = ".") : carpeta_(std::move(carpeta)) {}
    ~ColaDia() { Cierra(); }
    ColaDia(const ColaDia&) = delete;
    ColaDia& operator=(const ColaDia&) = delete;

    // The next record read starts at `p`.
    void Situa(PuntoCola p);
    int Fecha() const { return fecha_; }
    // Where the next whole record starts: after the last one read to its end.
    PuntoCola Punto() const { return {fecha_, inicio_}; }

    // A piece of a record: all of it up to its CR LF (`fin`), or for a very long record the
    // part that has been read (the rest follows in later pieces).
    struct Trozo {
        int fecha;
        long long inicio; // of the record in its file
        std::string_view bytes;
        bool fin;
        long long final; // with `fin`: the offset after its CR LF
    };
    enum class Lectura {
        Trozo, // `t` holds a piece
        Sigue, // work was done, nothing to hand out yet: call again
        Nada,  // nothing more to read now: the end of the file, or no file
    };
    Lectura Lee(Trozo& t);

    // Why the day's file could not be read at the last look (dias/AbreDia.h: a FIFO at its
    // name, a damaged ".gz"); empty when it could, or when there is none yet.
    // The file is named without the folder.
    QString Error() const;

    // The queue goes on in the next day's file of the folder, if there is one: true when it
    // moved there. What the current file holds after its last line end (an incomplete record)
    // is left behind.
    bool PasaAlSiguiente();

  private:
    bool Abre();
    void Cierra();
    long long LeeArchivo(char* destino, size_t n);
    std::string carpeta_;
    int fecha_ = 0;
    long long inicio_ = 0; // where the record being read starts
    LecturaDia dia_;
    long long saltar_ = 0;  // bytes of the day to pass over before inicio_
    std::string buffer_;    // bytes read, from the start of the record being read
    size_t entregados_ = 0; // of buffer_, handed out already as pieces of that record
    long long leidos_ = 0;  // offset in the file of the byte after buffer_
};
