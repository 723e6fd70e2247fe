// SPDX-License-Identifier: GPL-3.0-or-later
// The program's configuration files outside the working folder, and the "clave=valor" text
// they are written in.
//
// A file NAME is looked up, for one run, as a command-line option gives it; otherwise the
// user's ($XDG_CONFIG_HOME/serialkivo/NAME, by default ~/.config/serialkivo/NAME) when it is
// there, then the system's (/etc/serialkivo/NAME).
#pragma once

#include <string>
#include <string_view>
#include <vector>

std::string ConfiguracionUsuario(std::string_view nombre);
std::string ConfiguracionSistema(std::string_view nombre);

// The file a run reads: `dada` when it is not empty (whether or not it exists: the caller
// says so), else the user's file when something stands at its name, else the system's when
// something does; empty when neither.
std::string BuscaConfiguracion(std::string_view nombre, std::string_view dada = {});

// A "clave=valor" file: one setting a line, blanks around the key and the value ignored;
// blank lines and lines whose first non-blank character is '#' are skipped. Lines end in LF or
// CR LF. The texts are the file's bytes, unconverted. Every settings file of the program is
// read here: mqtt.conf, retencion.conf, puertos.conf and OpcionesCNC.Txt.
//
// A settings file is a few lines: a larger one is taken for a mistake (a data file saved under
// the name) and not read at all, so a start never waits on it nor fills the log with it.
constexpr long long TamanoMaximoClaveValor = 64 * 1024;
struct ParClaveValor {
    int linea; // from 1
    std::string clave;
    std::string valor;
};
struct ArchivoClaveValor {
    // 0 when the file was read; otherwise the system's code (ENOENT for a missing file, EISDIR
    // for a folder and ENXIO for anything else at the name that is not a regular file, which
    // is never opened, and EFBIG for a file of more than TamanoMaximoClaveValor bytes, of which
    // nothing is kept).
    int error = 0;
    std::vector<ParClaveValor> pares; // in the file's order
    std::vector<int> sinIgual;        // lines that are none of the above: no '=' or no key
};
ArchivoClaveValor LeeClaveValor(const std::string& ruta);

// Every line read, in the file's order, so that each note comes at its line: `par` for each
// pair, `sinIgual` for each line that is none (its number).
template <class Par, class SinIgual>
void RecorreClaveValor(const ArchivoClaveValor& archivo, Par&& par, SinIgual&& sinIgual) {
    auto suelta = archivo.sinIgual.begin();
    for (const ParClaveValor& p : archivo.pares) {
        for (; suelta != archivo.sinIgual.end() && *suelta < p.linea; ++suelta) sinIgual(*suelta);
        par(p);
    }
    for (; suelta != archivo.sinIgual.end(); ++suelta) sinIgual(*suelta);
}

// The note of a settings file in the log: " Archivo NAME, línea 3: TEXT", or " Archivo NAME:
// TEXT" for the file as a whole (`linea` 0). Every settings file's notes are written by it.
std::string NotaArchivo(std::string_view nombre, int linea, std::string_view texto);

// " Archivo NAME: más de 64 KB, no se lee", the start of the log's line of a file too large.
std::string TextoArchivoGrande(std::string_view nombre);

// " Archivo NAME: no se puede leer (CAUSE)", the start of the log's line of a file that is
// there but could not be read (LeeClaveValor's error `codigo`), the cause as util/TextoError.h
// tells it.
std::string TextoArchivoIlegible(std::string_view nombre, int codigo);

// The problems found in one file, told in the file's order: the first AvisosMaximos in full,
// then one line of how many more there are, so a file of thousands of bad lines neither buries
// the log nor holds up the start.
constexpr int AvisosMaximos = 10;
class CuentaAvisos {
  public:
    // Counts one more problem; true while it is to be told in full.
    bool Cuenta() { return ++problemas_ <= AvisosMaximos; }
    int Omitidos() const { return problemas_ > AvisosMaximos ? problemas_ - AvisosMaximos : 0; }
    // " … y 59990 líneas más con errores", or empty when none was left out.
    std::string Resto() const;

  private:
    int problemas_ = 0;
};

// A wait in milliseconds the environment sets for this run (KIVO_REINTENTO_MS, the port's retry;
// KIVO_ESPERA_BROKER_MS, the broker's longest wait between attempts): the tests make them
// short. A whole number from 1 to 86400000; unset, or anything else, is `porDefecto`.
int EsperaDelEntorno(const char* variable, int porDefecto);
