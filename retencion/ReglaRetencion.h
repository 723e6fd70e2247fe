// SPDX-License-Identifier: GPL-3.0-or-later
// The retention rule of the day's files, retencion.conf: which old days are compressed, which
// are removed, and how much free space the working folder's disk keeps. Without the file there
// is no rule: nothing is ever compressed or removed.
//
//   comprimir_despues_de_dias=N   a day's file older than N days becomes SAL_YYYYMMDD.Txt.gz
//   borrar_despues_de_dias=M      a day's file older than M days is removed
//   espacio_libre_minimo=5%       below this much free space (or 500M, 2G, ...) the oldest
//                                 compressed files go first, then the oldest plain ones
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ReglaRetencion {
    int comprimirDias = 0; // 0: never
    int borrarDias = 0;    // 0: never
    // The free space to keep: a share of the disk (0 < porcentaje < 100) or bytes; the text as
    // the file wrote it, for the log. Both 0: none.
    double porcentajeLibre = 0;
    uint64_t bytesLibres = 0;
    std::string textoLibre;

    bool Activa() const {
        return comprimirDias > 0 || borrarDias > 0 || porcentajeLibre > 0 || bytesLibres > 0;
    }
};

struct LecturaRetencion {
    std::string archivo; // the file read; empty when there is none (no rule)
    ReglaRetencion regla;
    // One log line per line skipped, and one when the file named cannot be read, in the
    // puertos.conf notes' style (" Archivo FILE, línea 3: ...; se ignora").
    std::vector<std::string> avisos;
};

// Looks the file up as every configuration file is (`dada`: --retencion-conf) and reads it.
LecturaRetencion LeeRetencion(const std::string& dada = {});

// "5%", "500M", "2G", "750K", "1T" or plain bytes; the unit as decimal powers (M is 10^6
// bytes, as the log's "13.1 MB"), upper or lower case. False for anything else.
bool LeeEspacio(const std::string& texto, double& porcentaje, uint64_t& bytes);
