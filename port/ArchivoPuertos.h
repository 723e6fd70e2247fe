// SPDX-License-Identifier: GPL-3.0-or-later
// The files that give COM names their devices for every start of the program, from a menu or
// a terminal alike: the user's ($XDG_CONFIG_HOME/serialkivo/puertos.conf, by default under
// ~/.config) and the system's (/etc/serialkivo/puertos.conf). One name a line, "COM1=DEVICE";
// blank lines and lines starting with '#' are skipped. Read as every settings file is
// (util/Configuracion.h): a file of more than 64 KB is not read.
#pragma once

#include "util/Configuracion.h"

#include <QString>
#include <QStringList>
#include <map>

// One name taken from a file: the device, and the line it came from.
struct EntradaPuertos {
    QString ruta;
    int linea = 0;
};

// What a file holds: the names it maps, by COM number, and one note per line it skipped,
// naming the file and the line, for the first AvisosMaximos of them; then one note that says
// how many more there are (" … y 59990 líneas más con errores").
struct ContenidoPuertos {
    std::map<int, EntradaPuertos> nombres;
    QStringList avisos;
    int avisosOmitidos = 0;
};

// Reads one file (its bytes as they are: CR LF or LF line ends, any 8-bit text in comments); a
// file that is missing or unreadable maps nothing and says nothing, one too large maps nothing
// and says so.
ContenidoPuertos LeeArchivoPuertos(const QString& archivo);

// The user's file and the system's, as the resolver reads them.
QString ArchivoPuertosUsuario();
QString ArchivoPuertosSistema();

// Puts "COMn=DEVICE" into the user's file: the line of that name is replaced (the first, when
// there are several; its line end kept), every other byte of the file stays as it was (the
// line ends, any 8-bit text, a last line without an end), and a new name goes at the end, with
// the file's own line end. A link is written through to its target. The file and its folder
// are made when missing; a file the user cannot write, or made read-only, is left as it is.
// The file is replaced whole, so a reader never sees half of it. Returns an empty text, or why
// it could not be written, in words for the log.
QString EscribeNombreUsuario(int numero, const QString& ruta);
