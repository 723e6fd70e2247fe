// SPDX-License-Identifier: GPL-3.0-or-later
// The program's two input files, by their names in the working folder. Apart from the window,
// so that the command line's help names them without it.
#pragma once

inline constexpr const char* ArchivoAjustes = "Settings.Txt";
inline constexpr const char* ArchivoComandos = "ComandosCNC.Txt";
inline constexpr const char* ArchivoOpcionesCNC = "OpcionesCNC.Txt";
