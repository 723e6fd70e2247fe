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
// CR LF. The texts are the file's bytes, unconverted.
struct ParClaveValor {
    int linea; // from 1
    std::string clave;
    std::string valor;
};
struct ArchivoClaveValor {
    // 0 when the file was read; otherwise the system's code (ENOENT for a missing file, and
    // ENXIO for a name where something other than a regular file stands, which is never opened).
    int error = 0;
    std::vector<ParClaveValor> pares; // in the file's order
    std::vector<int> sinIgual;        // lines that are none of the above: no '=' or no key
};
ArchivoClaveValor LeeClaveValor(const std::string& ruta);
