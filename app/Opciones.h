// SPDX-License-Identifier: GPL-3.0-or-later
// The program's command line, read into plain values before anything else starts.
#pragma once

#include "datos/Filtro.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <map>

// What --headless records: which COM name, and the two filters.
struct OpcionesDesatendido {
    int com = 1;              // --com N: the COM number opened at start
    bool datalogger = false;  // --datalogger: "Modo Datalogger" checked
    bool soloArchivo = false; // --solo-archivo: "Solamente a Archivo" checked
};

// Publishing to an MQTT broker (mqtt/AjustesMqtt.h): with the window and with --headless.
struct OpcionesMqtt {
    QString url;      // --mqtt URL: the server for this run
    QString conf;     // --mqtt-conf FILE: instead of the user's or the system's mqtt.conf
    QString nombre;   // --mqtt-nombre NAME: in the topics instead of the COM name
    bool sin = false; // --sin-mqtt: nothing is published, whatever mqtt.conf says
};

// What --grafica and --csv read, and where --salida draws the chart.
struct OpcionesGrafica {
    enum class Modo { Ninguno, Grafica, Csv };
    Modo modo = Modo::Ninguno;
    QStringList archivos; // the day's files named on the line (none: today's)
    QString mqtt;         // instead of files: a broker's mqtt://HOST[:PUERTO]/FILTRO, read live
    QString salida;       // --salida ARCHIVO.png|.svg: drawn without a display
    QSize tamano;         // --tamano ANCHOxALTO; invalid when not given (then TamanoGrafica)
    PedidoFiltro filtro;  // --desde, --hasta, --campos: what is read, narrowed
};
constexpr QSize TamanoGrafica(1200, 600);

struct Opciones {
    enum class Accion {
        Ventana,      // no option (or only --port): the window, as always
        Ayuda,        // --help
        Version,      // --version
        ListaPuertos, // --list-ports
        Grafica,      // --grafica: the chart window, or the chart drawn to --salida
        Csv,          // --csv: the values as CSV on standard output
        Rechazo,      // an unknown option or a malformed value; `error` says which
    };
    Accion accion = Accion::Ventana;
    std::map<int, QString> puertos; // --port COMn=DEVICE, by COM number
    bool desatendido = false;       // --headless: record without a screen
    OpcionesDesatendido grabador;
    OpcionesMqtt mqtt;
    OpcionesGrafica grafica;
    QString retencion; // --retencion-conf ARCHIVO: the retention rule's file for this run
    QString carpeta;   // --carpeta CARPETA: the working folder of this run
    QString error;     // one line, for Rechazo
};

// Reads the arguments after the program's name. Every argument is checked, so a mistake is
// refused even next to --help; otherwise --help comes before --version, and that before
// --list-ports.
Opciones LeeOpciones(int argc, char** argv);

// Does what a command line other than the window asks for (the usage, the version, the port
// list, or the refusal) and returns the program's exit code. It needs no display.
int AtiendeOpciones(const Opciones& opciones);

// The date of the first of the files by their days (today's without files): the day a short
// --desde or --hasta is of.
int FechaPrimerArchivo(const QStringList& archivos);
// The filter --desde, --hasta and --campos ask for (LeeOpciones has checked them).
FiltroDatos FiltroPedido(const OpcionesGrafica& grafica);

// Exit code of a refused command line.
constexpr int SalidaRechazo = 2;
