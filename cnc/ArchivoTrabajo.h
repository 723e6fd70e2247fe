// SPDX-License-Identifier: GPL-3.0-or-later
// A job streamed from a file of any length, as it is read: one line at a time, so the memory
// it takes is that of one line whatever the file holds. Lines end at LF or CR LF.
//
// The modal state of G-code (units, distance, plane, work offset, feed, spindle, coolant) that
// the lines before a given one leave, for a job started part-way; and the status report of a
// GRBL-class controller as the status line shows it.
#pragma once

#include <QString>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ArchivoTrabajo {
  public:
    // Opens the file and counts its lines; false when it cannot be read.
    bool Abre(const std::string& ruta);
    void Cierra();
    bool Abierto() const { return archivo_.is_open(); }
    int Total() const { return total_; }
    // Line `n` (from 1) without its line end; nullopt past the end. Reading in order costs one
    // line each; any other line is read from the mark before it, at most a mark's span away.
    std::optional<std::string> Linea(int n);

  private:
    // Every this many lines, where the next one starts: a line far from the last one read (the
    // dialog of where a job starts, scrolled) is reached without reading all the lines between.
    static constexpr int Marca = 4096;
    std::ifstream archivo_;
    std::string ruta_;
    int total_ = 0;
    int siguiente_ = 1;                  // the line the next read gives
    std::vector<std::streamoff> marcas_; // [k]: where line k * Marca + 1 starts
};

class EstadoModal {
  public:
    // The words of one command, its comments left out.
    void Anota(std::string_view comando);
    // "G21 G90 G54 F300 M3 S1200": what was set, in that order; empty when nothing was.
    std::string Preambulo() const;

  private:
    std::string unidades_, distancia_, plano_, origen_, avance_, husillo_, velocidad_,
        refrigerante_;
};

// "<Run|MPos:10.000,5.000,-1.000|FS:300,0>" as "Run · X 10.000 Y 5.000 Z -1.000 · F 300";
// nullopt for a line that is no status report.
std::optional<QString> LeeInformeEstado(std::string_view linea);
