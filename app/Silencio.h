// SPDX-License-Identifier: GPL-3.0-or-later
// How long the open port may receive nothing before the recorder says so (Nucleo::SilencioMs):
// the key sin_datos of datos.conf, in seconds. A device that hangs, or a cable cut where the
// adapter stays, looks like a quiet device otherwise.
#pragma once

#include <string>
#include <vector>

// The longest silence datos.conf's sin_datos may set: a week.
constexpr int SilencioMaximoSegundos = 7 * 86400;

// Reads sin_datos= of datos.conf (looked up as every settings file of the program) and returns
// it in ms: 0 when there is none, it is 0, or it is not a whole number of seconds from 1 to
// SilencioMaximoSegundos, which `avisos` then says ("Archivo …/datos.conf, línea 2: sin_datos=x
// no vale; no se vigila el silencio").
int LeeSilencioDatos(std::vector<std::string>& avisos);
