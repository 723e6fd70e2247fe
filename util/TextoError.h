// SPDX-License-Identifier: GPL-3.0-or-later
// Why something failed, as the operator reads it: one Spanish text for each cause the system
// reports, the same wherever it is met (a settings file, the day's file, the port, the broker),
// and the system's own text only for a cause with no text here.
//
// The runtime's input/output error of the file routines keeps its own message ("File not
// found", "I/O error N": util/Archivos.h); everything else the operator is told about a
// failure of the system says it with these.
#pragma once

#include <string>

// The cause behind the system's error code `codigo` (an errno): "no existe", "permiso
// denegado", "conexión cortada por el servidor"...; the system's own message for a code
// without one; empty for 0.
std::string TextoError(int codigo);

// The cause a TLS library reports, by the library and reason of its error code (OpenSSL's
// ERR_GET_LIB and ERR_GET_REASON): the Spanish text when there is one, else `propio`, the
// library's own text.
std::string TextoErrorTls(int libreria, int motivo, const std::string& propio);
