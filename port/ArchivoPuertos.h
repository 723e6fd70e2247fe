// The files that give COM names their devices for every start of the program, from a menu or
// a terminal alike: the user's ($XDG_CONFIG_HOME/serialkivo/puertos.conf, by default under
// ~/.config) and the system's (/etc/serialkivo/puertos.conf). One name a line, "COM1=DEVICE";
// blank lines and lines starting with '#' are skipped.
#pragma once

#include <QString>
#include <QStringList>
#include <map>

// One name taken from a file: the device, and the line it came from.
struct EntradaPuertos {
    QString ruta;
    int linea = 0;
};

// What a file holds: the names it maps, by COM number, and one note per line it skipped,
// naming the file and the line.
struct ContenidoPuertos {
    std::map<int, EntradaPuertos> nombres;
    QStringList avisos;
};

// Reads one file; a file that is missing or unreadable maps nothing and says nothing.
ContenidoPuertos LeeArchivoPuertos(const QString& archivo);

// The user's file and the system's, as the resolver reads them.
QString ArchivoPuertosUsuario();
QString ArchivoPuertosSistema();

// Puts "COMn=DEVICE" into the user's file: the line of that name is replaced (the first, when
// there are several), every other line is kept as it was, and a new name goes at the end. The
// file and its folder are made when missing. The file is replaced whole, so a reader never sees
// half of it. Returns an empty text, or why it could not be written.
QString EscribeNombreUsuario(int numero, const QString& ruta);
