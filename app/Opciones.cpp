// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Opciones.h"

#include "app/NombresArchivo.h"
#include "mqtt/AjustesMqtt.h"
#include "port/Dispositivo.h"
#include "util/Formato.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {
// One option: its name, whether a value follows it (as "--x VALUE" or "--x=VALUE"), and what
// it does to the result; a non-empty answer refuses the command line with that message.
struct Definicion {
    // The name carries its leading dashes and is matched whole, so "--graf" does not stand for
    // "--grafica". The same text is what LeeOpciones puts in the set of given options, so a name
    // used in Reglas must be spelled exactly as here.
    const char* nombre;
    bool conValor;
    // The second argument is the value when conValor is true and an empty string otherwise. The
    // function may have written to the result before it refuses; that does no harm, because
    // LeeOpciones turns any message into Accion::Rechazo.
    std::function<QString(Opciones&, const QString&)> aplica;
};

// Takes "COMn=DEVICE" apart with one pattern: "COM7=/dev/ttyUSB0" stores "/dev/ttyUSB0" under 7.
// The device may itself hold "=", since the second group runs to the end of the text. Whether the
// device exists is not checked here.
QString LeePuerto(Opciones& o, const QString& valor) {
    static const QRegularExpression patron(QStringLiteral("^COM([1-9][0-9]?)=(.+)$"));
    const auto m = patron.match(valor);
    // A text that does not match gives 0, which the range check below refuses, so bad form and bad
    // number share one message. The pattern bars a leading zero ("COM01") and allows two digits at
    // most, so toInt cannot overflow.
    const int n = m.hasMatch() ? m.captured(1).toInt() : 0;
    // In the message, .arg() belongs to the last literal alone, not to the whole sum. A "%1" typed
    // by the user inside the value is therefore shown as it is and not replaced.
    if (n < 1 || n > NumeroComMaximo)
        return QStringLiteral("valor no válido para --port: ") + valor +
               QStringLiteral(" (se espera COMn=DISPOSITIVO, con n de 1 a %1)")
                   .arg(NumeroComMaximo);
    // Two devices for one name: which one was meant cannot be told.
    if (o.puertos.count(n))
        return QStringLiteral("--port COM%1 repetido: ").arg(n) + o.puertos[n] +
               QStringLiteral(" y ") + m.captured(2);
    // Reached once per number, since a number already in the map was refused above. The lookup
    // there uses count() first because operator[] would create an empty entry.
    o.puertos[n] = m.captured(2);
    return {};
}

// Text that is not a whole number leaves ok false and is refused together with numbers out of
// range. Unlike --port, a repeated --com is accepted and the last one given counts.
QString LeeCom(Opciones& o, const QString& valor) {
    bool ok = false;
    const int n = valor.toInt(&ok);
    if (!ok || n < 1 || n > NumeroComMaximo)
        return QStringLiteral("valor no válido para --com: ") + valor +
               QStringLiteral(" (se espera un número de 1 a %1)").arg(NumeroComMaximo);
    o.grabador.com = n;
    return {};
}

QString LeeMqtt(Opciones& o, const QString& valor) {
    QString error;
    if (!LeeUrlMqtt(valor.toStdString(), error))
        // The value is not repeated: it may hold a password typed where none belongs.
        return QStringLiteral("valor no válido para --mqtt: ") + error;
    // The URL is kept as the text typed; LeeUrlMqtt is called here for its verdict and its error
    // message, not for the parsed result.
    o.mqtt.url = valor;
    return {};
}

// The name becomes one level of an MQTT topic. "/" would split it into two levels, and "+" and "#"
// are the wildcards of subscriptions, which a topic to publish on may not contain. An empty name
// is refused as well.
QString LeeNombreMqtt(Opciones& o, const QString& valor) {
    if (valor.isEmpty() || valor.contains(QRegularExpression(QStringLiteral("[/+#\\s]"))))
        return QStringLiteral("valor no válido para --mqtt-nombre: ") + valor +
               QStringLiteral(" (un nivel de tema: sin /, +, # ni espacios)");
    o.mqtt.nombre = valor;
    return {};
}

using Modo = OpcionesGrafica::Modo;

// Keeps the first mode asked for and never fails by itself. With "--csv --grafica" the mode stays
// Csv, but both names reach the set of given options and the first rule of Reglas refuses the
// line. Repeating the same option changes nothing.
QString PideModo(Opciones& o, Modo modo) {
    if (o.grafica.modo == Modo::Ninguno) o.grafica.modo = modo; // both: refused by the rules
    return {};
}

// Decides by the ending of the name alone, in upper or lower case, so "datos.PNG" passes and
// "datos.pdf" does not. Nothing is opened or created here, so a folder that cannot be written to
// is not noticed at this point.
QString LeeSalida(Opciones& o, const QString& valor) {
    if (!valor.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) &&
        !valor.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive))
        return QStringLiteral("valor no válido para --salida: ") + valor +
               QStringLiteral(" (se espera un archivo .png o .svg)");
    o.grafica.salida = valor;
    return {};
}

// Accepts two plain numbers around a lowercase "x": "1200x600" gives QSize(1200, 600), while
// "99x600" is refused for its width. Both limits, 100 and 10000, are themselves allowed.
QString LeeTamano(Opciones& o, const QString& valor) {
    static const QRegularExpression patron(QStringLiteral("^([0-9]{1,5})x([0-9]{1,5})$"));
    const auto m = patron.match(valor);
    // Five digits at most keep toInt within range: the largest value is 99999, which the limit of
    // 10000 then refuses. A text that does not match gives 0 for both sides and fails the lower
    // limit.
    const int ancho = m.hasMatch() ? m.captured(1).toInt() : 0;
    const int alto = m.hasMatch() ? m.captured(2).toInt() : 0;
    if (ancho < 100 || alto < 100 || ancho > 10000 || alto > 10000)
        return QStringLiteral("valor no válido para --tamano: ") + valor +
               QStringLiteral(" (se espera ANCHOxALTO, de 100 a 10000 cada uno)");
    o.grafica.tamano = QSize(ancho, alto);
    return {};
}

// Checks the form of a moment for --desde and --hasta and throws the parsed result away. The fixed
// date fills in the day that a short time such as "08:30" lacks; the real day is known once the
// whole command line has been read.
QString LeeMomentoOpcion(const QString& valor, const char* opcion) {
    // The day does not matter yet: only whether the text is a moment at all.
    if (LeeMomento(valor, 20000101)) return {};
    // The option's name is passed along so that one function can word the refusal for both
    // options.
    return TextoMomentoNoValido(opcion, valor);
}

// Stores the text, not a moment: a short time belongs to the day of the first file, and files may
// come after this option. LeeOpciones hands the text to ArmaFiltro after its loop, when the files
// are known.
QString LeeDesde(Opciones& o, const QString& valor) {
    o.grafica.filtro.desde = valor;
    return LeeMomentoOpcion(valor, "--desde");
}

QString LeeHasta(Opciones& o, const QString& valor) {
    o.grafica.filtro.hasta = valor;
    return LeeMomentoOpcion(valor, "--hasta");
}

// Splits at commas and keeps the order typed, which is also the order the help promises. An empty
// piece is refused: "T,,P" gives "T", "" and "P", and an empty value splits into one empty piece,
// so it fails too. Names are not compared with the data here.
QString LeeCampos(Opciones& o, const QString& valor) {
    const QStringList campos = valor.split(QLatin1Char(','));
    for (const QString& c : campos)
        if (c.isEmpty())
            return QStringLiteral("valor no válido para --campos: %1 (se espera CAMPO[,CAMPO]...)")
                .arg(valor);
    o.grafica.filtro.campos = campos;
    return {};
}

// The options LeeOpciones knows, one entry each. The entry says how the argument is read and
// applied; which options go together is left to Reglas. A new option needs its entry here, its
// lines in TextoAyuda and, if it depends on others, its rules.
const Definicion Definiciones[] = {
    {"--help", false,
     [](Opciones& o, const QString&) {
         // Help overrides version, and version overrides the port list, whatever the order typed:
         // each of the three entries looks at the action already set. "--version --help" and
         // "--help --version" both end as Ayuda.
         o.accion = Opciones::Accion::Ayuda;
         return QString();
     }},
    {"--version", false,
     [](Opciones& o, const QString&) {
         if (o.accion != Opciones::Accion::Ayuda) o.accion = Opciones::Accion::Version;
         return QString();
     }},
    {"--list-ports", false,
     [](Opciones& o, const QString&) {
         // Replaces nothing but the initial Ventana, so it cannot undo an earlier --help or
         // --version.
         if (o.accion == Opciones::Accion::Ventana) o.accion = Opciones::Accion::ListaPuertos;
         return QString();
     }},
    {"--port", true, LeePuerto},
    {"--headless", false,
     [](Opciones& o, const QString&) {
         // Sets a flag and leaves the action as it is: a run without a screen still ends with
         // Accion::Ventana, and desatendido is what tells the two apart.
         o.desatendido = true;
         return QString();
     }},
    {"--com", true, LeeCom},
    {"--datalogger", false,
     [](Opciones& o, const QString&) {
         o.grabador.datalogger = true;
         return QString();
     }},
    {"--grafica", false, [](Opciones& o, const QString&) { return PideModo(o, Modo::Grafica); }},
    {"--csv", false, [](Opciones& o, const QString&) { return PideModo(o, Modo::Csv); }},
    {"--salida", true, LeeSalida},
    {"--tamano", true, LeeTamano},
    {"--desde", true, LeeDesde},
    {"--hasta", true, LeeHasta},
    {"--campos", true, LeeCampos},
    {"--mqtt", true, LeeMqtt},
    {"--mqtt-conf", true,
     [](Opciones& o, const QString& valor) {
         // The path is stored without looking at the file. The test for an empty value catches
         // "--mqtt-conf=", which LeeOpciones passes on as an empty string.
         o.mqtt.conf = valor;
         return valor.isEmpty() ? QStringLiteral("falta el valor de --mqtt-conf") : QString();
     }},
    {"--mqtt-nombre", true, LeeNombreMqtt},
    {"--sin-mqtt", false,
     [](Opciones& o, const QString&) {
         o.mqtt.sin = true;
         return QString();
     }},
    {"--retencion-conf", true,
     [](Opciones& o, const QString& valor) {
         o.retencion = valor;
         return QString();
     }},
    {"--carpeta", true,
     [](Opciones& o, const QString& valor) {
         // "--carpeta=" arrives here as an empty string and is refused. Otherwise the text is
         // stored as typed, "~/" included; nothing is expanded or created at this point.
         o.carpeta = valor;
         return valor.isEmpty() ? QStringLiteral("falta el valor de --carpeta") : QString();
     }},
    {"--solo-archivo", false,
     [](Opciones& o, const QString&) {
         o.grabador.soloArchivo = true;
         return QString();
     }},
};

// Which options go together, written once: the command line is refused by these rules, in
// this order (the first one broken is told), and --help's "con ...:" of an option is its
// last rule of the first kind. An address mqtt:// given for --grafica counts as the option
// "mqtt://".
struct Regla {
    // The two kinds read differently in RompeRegla and in TextoRegla, and Con uses Necesita alone.
    // A third kind would need a case in all three.
    enum class Tipo {
        Necesita, // each of `opciones` only with one of `con`
        Excluye,  // none of `opciones` with any of `con`; with `con` empty, with one another
    };
    Tipo tipo;
    // Every option listed here is named in the refusal, whether the user gave it or not. Options
    // that need different wording go in separate rules.
    std::vector<const char*> opciones;
    std::vector<const char*> con;
    // Added straight after the sentence, so it brings its own ": " or " (" in front. It may hold
    // accents, as it is read as UTF-8.
    const char* porque = ""; // follows the refusal: why
    // An empty string means that nothing lifts the rule. It must not be a null pointer, because
    // RompeRegla reads its first character.
    const char* salvo = "";  // an option that lifts the rule when given
};
using Tipo = Regla::Tipo;
// One key for each argument that EsDireccionMqtt accepts, whatever the address itself says. It is
// not an entry of Definiciones; LeeOpciones adds it to the given options by hand. Nombrada
// compares it by content, not by pointer.
constexpr char Direccion[] = "mqtt://";
const Regla Reglas[] = {
    {Tipo::Excluye, {"--grafica", "--csv"}, {}},
    {Tipo::Necesita, {"--com", "--datalogger", "--solo-archivo"}, {"--headless"}},
    {Tipo::Excluye,
     {"--csv"},
     {Direccion},
     ": los registros de un servidor MQTT se ven en vivo con --grafica"},
    {Tipo::Necesita, {Direccion}, {"--grafica"}},
    {Tipo::Excluye,
     {"--salida", "--tamano"},
     {Direccion},
     ": la gráfica de un servidor MQTT se ve en vivo en su ventana"},
    {Tipo::Necesita, {"--salida", "--tamano"}, {"--grafica"}},
    {Tipo::Necesita, {"--tamano"}, {"--salida"}},
    {Tipo::Excluye, {"--grafica", "--csv"}, {"--headless"}},
    {Tipo::Excluye,
     {"--mqtt", "--mqtt-nombre", "--sin-mqtt"},
     {Direccion},
     " (el servidor es el de la dirección; --mqtt-conf sí)"},
    {Tipo::Excluye,
     {"--mqtt", "--mqtt-conf", "--mqtt-nombre", "--sin-mqtt"},
     {"--grafica", "--csv"},
     "",
     Direccion},
    {Tipo::Excluye, {"--sin-mqtt"}, {"--mqtt", "--mqtt-conf"}},
    {Tipo::Excluye, {"--retencion-conf"}, {"--grafica", "--csv"}},
    {Tipo::Necesita, {"--desde", "--hasta", "--campos"}, {"--grafica", "--csv"}},
};

// An option as the refusals name it.
QString Nombrada(const char* opcion) {
    return std::string_view(opcion) == Direccion ? QStringLiteral("una dirección mqtt://")
                                                 : QString::fromLatin1(opcion);
}

// "a", "a y b", "a, b y c"; with `o` or `ni` for the alternatives of a rule.
QString Enumera(const std::vector<const char*>& opciones, const char* ultima) {
    QString t;
    for (size_t i = 0; i < opciones.size(); ++i) {
        // The comparison is written as i + 1 == size() rather than with size() - 1, which would
        // wrap round on an empty list.
        if (i > 0) t += i + 1 == opciones.size() ? QLatin1String(ultima) : QLatin1String(", ");
        t += Nombrada(opciones[i]);
    }
    return t;
}

// Builds the sentence from the rule itself, so a refusal cannot drift from what is checked. The
// second rule reads "--com, --datalogger y --solo-archivo van con --headless". The verb is plural
// by the number of options in the rule, not by how many were typed.
QString TextoRegla(const Regla& r) {
    const bool varias = r.opciones.size() > 1;
    QString t = Enumera(r.opciones, " y ");
    if (r.tipo == Tipo::Necesita)
        t += (varias ? QStringLiteral(" van con ") : QStringLiteral(" va con ")) +
             Enumera(r.con, " o ");
    else if (r.con.empty())
        t += QStringLiteral(" no van juntas");
    else
        t += (varias ? QStringLiteral(" no van con ") : QStringLiteral(" no va con ")) +
             Enumera(r.con, " ni ");
    return t + QString::fromUtf8(r.porque);
}

// The first rule the options given break, told; empty when none is.
QString RompeRegla(const std::set<std::string>& dadas) {
    const auto dada = [&dadas](const char* opcion) { return dadas.count(opcion) > 0; };
    for (const Regla& r : Reglas) {
        // The first test skips the lookup when the field is empty; otherwise the rule is passed
        // over if the option it names was given.
        if (*r.salvo && dada(r.salvo)) continue;
        const auto algunaCon = std::any_of(r.con.begin(), r.con.end(), dada);
        const auto cuantas = std::count_if(r.opciones.begin(), r.opciones.end(), dada);
        // Necesita breaks when one of its options is given and none of the needed ones is: "--com
        // 3" without --headless. Excluye with an empty second list breaks at two or more of its
        // own options. Otherwise it breaks when both lists have at least one given. An empty list
        // makes any_of false, hence the separate case.
        const bool rota = r.tipo == Tipo::Necesita ? cuantas > 0 && !algunaCon
                          : r.con.empty()          ? cuantas > 1
                                                   : cuantas > 0 && algunaCon;
        if (rota) return TextoRegla(r);
    }
    return {};
}

// "con --headless: ", the start of an option's line in --help: what it goes with.
QString Con(const char* opcion) {
    QString t;
    for (const Regla& r : Reglas)
        if (r.tipo == Tipo::Necesita &&
            std::find_if(r.opciones.begin(), r.opciones.end(), [opcion](const char* x) {
                // Both sides are const char*, and the same name may live at two addresses;
                // string_view makes it compare the letters.
                return std::string_view(x) == opcion;
            }) != r.opciones.end())
            t = QStringLiteral("con ") + Enumera(r.con, " o ") + QStringLiteral(": ");
    return t;
}

QString Rechaza(const QString& argumento) {
    return QStringLiteral("opción desconocida: ") + argumento;
}

// Joins fixed text with the prefixes from Con, so the conditions shown follow Reglas. Other facts
// are typed by hand: a change to NumeroComMaximo, to the size limits or to an option must be
// carried into this text too.
QString TextoAyuda() {
    // The outer parentheses make .arg() work on the whole joined text; without them it would reach
    // the last literal alone. %1, %2 and %3 are filled in a single pass, so a "%" inside a file
    // name is not taken for a marker. A new "%" followed by a digit in the text would be.
    return (QStringLiteral(
                "Uso: serialkivo [--carpeta CARPETA] [--port COMn=DISPOSITIVO]...\n"
                "                [--retencion-conf ARCHIVO]\n"
                "     serialkivo --headless [--port COMn=DISPOSITIVO]... [--com N] [--datalogger]\n"
                "                [--solo-archivo] [--retencion-conf ARCHIVO]\n"
                "     serialkivo [--headless ...] [--mqtt URL] [--mqtt-conf ARCHIVO]\n"
                "                [--mqtt-nombre NOMBRE] | [--sin-mqtt]\n"
                "     serialkivo --list-ports [--port COMn=DISPOSITIVO]...\n"
                "     serialkivo --grafica [ARCHIVO]... [--salida GRAFICA.png|.svg]\n"
                "                [--tamano ANCHOxALTO] [--desde MOMENTO] [--hasta MOMENTO]\n"
                "                [--campos CAMPO[,CAMPO]...]\n"
                "     serialkivo --csv [ARCHIVO]... [--desde MOMENTO] [--hasta MOMENTO]\n"
                "                [--campos CAMPO[,CAMPO]...]\n"
                "     serialkivo --grafica mqtt[s]://SERVIDOR[:PUERTO]/TEMA [--mqtt-conf ARCHIVO]\n"
                "                [--desde MOMENTO] [--hasta MOMENTO] [--campos CAMPO[,CAMPO]...]\n"
                "     serialkivo --help | --version\n"
                "Terminal serie: envía parámetros y archivos de comandos CNC por un puerto serie\n"
                "y registra lo que responde el equipo.\n"
                "\n"
                "Opciones:\n"
                "  --carpeta CARPETA        trabaja en CARPETA (la crea si no existe) en lugar\n"
                "                           de la carpeta desde la que se inicia; ~/ es la\n"
                "                           carpeta personal. Cada equipo necesita su carpeta:\n"
                "                           un segundo grabador en una carpeta en uso no graba\n"
                "  --port COMn=DISPOSITIVO  el nombre COMn (n de 1 a 20) abre DISPOSITIVO en esta\n"
                "                           ejecución, p. ej. --port COM1=/dev/ttyUSB0; se repite\n"
                "                           para cada nombre, una vez por nombre\n"
                "  --headless               registra sin pantalla: abre COMn al iniciar, escribe "
                "el\n"
                "                           registro de actividad en la salida estándar y los\n"
                "                           errores en la salida de errores; un puerto cerrado se\n"
                "                           reintenta cada 5 s; termina con SIGTERM o SIGINT\n"
                "  --com N                  ") +
            Con("--com") +
            QStringLiteral("el puerto COMN (1 a 20; 1 si no se da)\n"
                           "  --datalogger             ") +
            Con("--datalogger") +
            QStringLiteral("marca \"Modo Datalogger\"\n"
                           "  --solo-archivo           ") +
            Con("--solo-archivo") +
            QStringLiteral(
                "marca \"Solamente a Archivo\"\n"
                "  --mqtt URL               publica cada registro del archivo del día en el\n"
                "                           servidor MQTT URL (mqtt://HOST[:PUERTO] o\n"
                "                           mqtts://HOST[:PUERTO]) en esta ejecución, en lugar\n"
                "                           del servidor= de mqtt.conf\n"
                "  --mqtt-conf ARCHIVO      los ajustes MQTT de ARCHIVO en lugar de\n"
                "                           ~/.config/serialkivo/mqtt.conf o\n"
                "                           /etc/serialkivo/mqtt.conf\n"
                "  --mqtt-nombre NOMBRE     en los temas MQTT, NOMBRE en lugar del nombre COMn\n"
                "  --sin-mqtt               no publica aunque haya un mqtt.conf\n"
                "  --grafica [ARCHIVO]...   abre la \"Gráfica de datos\" de los archivos del día\n"
                "                           (SAL_AAAAMMDD.Txt; sin archivos, el de hoy): una "
                "línea\n"
                "                           por campo; el último archivo se sigue mientras crece;\n"
                "                           como mucho 64 campos, los primeros que aparecen\n"
                "  --grafica mqtt://SERVIDOR[:PUERTO]/TEMA  (o mqtts://) la gráfica en vivo de\n"
                "                           los registros que publican en MQTT los grabadores\n"
                "                           cuyo tema casa con TEMA (PREFIJO/+/+/registro): una\n"
                "                           serie por grabador y campo (\"pc1/COM1 T\"); usuario,\n"
                "                           clave y TLS de mqtt.conf, como el grabador\n"
                "  --salida ARCHIVO         ") +
            Con("--salida") +
            QStringLiteral("dibuja la gráfica en ARCHIVO (.png o\n"
                           "                           .svg) sin pantalla y termina\n"
                           "  --tamano ANCHOxALTO      ") +
            Con("--tamano") +
            QStringLiteral("tamaño del dibujo en píxeles (1200x600\n"
                           "                           si no se da)\n"
                           "  --desde MOMENTO          ") +
            Con("--desde") +
            QStringLiteral(
                "solo los registros desde\n"
                "                           MOMENTO (AAAA-MM-DD HH:MM[:SS], o HH:MM[:SS] del día\n"
                "                           del primer archivo)\n"
                "  --hasta MOMENTO          ") +
            Con("--hasta") +
            QStringLiteral("solo los registros hasta\n"
                           "                           MOMENTO, incluido\n"
                           "  --campos CAMPO[,CAMPO]... ") +
            Con("--campos") +
            QStringLiteral(
                "solo esos campos, en ese\n"
                "                           orden\n"
                "  --csv [ARCHIVO]...       escribe los valores de los archivos del día en CSV en\n"
                "                           la salida estándar (sin archivos, el de hoy); lee\n"
                "                           también los comprimidos (SAL_AAAAMMDD.Txt.gz); como\n"
                "                           mucho 1000 columnas, y en la salida de errores "
                "cuántos\n"
                "                           campos quedan fuera\n"
                "  --retencion-conf ARCHIVO la regla de retención de esta ejecución en lugar de\n"
                "                           ~/.config/serialkivo/retencion.conf o\n"
                "                           /etc/serialkivo/retencion.conf: comprime y borra los\n"
                "                           archivos de días viejos (sin archivo, nada)\n"
                "  --list-ports             muestra los dispositivos serie del sistema y el\n"
                "                           dispositivo de cada nombre COM1..COM20, y termina\n"
                "  --help                   muestra esta ayuda y termina\n"
                "  --version                muestra la versión y termina\n"
                "\n"
                "Nombres de puerto: COMn es el DISPOSITIVO de --port COMn=DISPOSITIVO; si no lo\n"
                "hay, la entrada $KIVO_PORT_DIR/COMn (un enlace al dispositivo) cuando la "
                "variable\n"
                "de entorno KIVO_PORT_DIR está definida; si no, la línea COMn=DISPOSITIVO de\n"
                "~/.config/serialkivo/puertos.conf (o $XDG_CONFIG_HOME/serialkivo/puertos.conf),\n"
                "luego la de /etc/serialkivo/puertos.conf; si no, /dev/ttyS<n-1>. Un clic derecho\n"
                "en el botón del puerto elige el dispositivo y lo escribe en el archivo del "
                "usuario.\n"
                "\n"
                "MQTT: con --mqtt o con un mqtt.conf (el de --mqtt-conf, si no\n"
                "~/.config/serialkivo/mqtt.conf, si no /etc/serialkivo/mqtt.conf; líneas\n"
                "servidor=, prefijo=, usuario=, clave_archivo=, ca=, certificado=,\n"
                "clave_privada=), cada registro del archivo del día se publica en\n"
                "PREFIJO/HOST/COMn/registro y el estado en PREFIJO/HOST/COMn/estado. La clave va\n"
                "solo en el archivo de clave_archivo=, que solo su dueño puede leer. La gráfica\n"
                "en vivo (--grafica mqtt://...) dibuja una vez cada registro repetido (el mismo\n"
                "archivo y pos de un grabador) y no ve lo publicado mientras ella no está\n"
                "conectada; no va con --salida ni --csv.\n"
                "\n"
                "Archivos, en la carpeta de trabajo (la de --carpeta, si no la carpeta desde la\n"
                "que se inicia):\n"
                "  %1       ajustes del puerto, del tick y del período CNC; se lee\n"
                "                     al iniciar y en cada \"Inicializa\"\n"
                "  %2    los comandos que envía \"Iniciar CNC\"\n"
                "  %3    opcional, se lee en \"Iniciar CNC\": qué respuesta de la\n"
                "                     máquina detiene el trabajo (detener_si=EXPRESIÓN), cuál\n"
                "                     es el acuse (acuse=K o acuse=linea:TEXTO) y si cada\n"
                "                     comando espera su acuse (esperar_acuse=1)\n"
                "  SAL_AAAAMMDD.Txt   los datos del día: cada línea recibida, con su hora\n"
                "  EVENTOS_AAAAMMDD.Txt  los cambios de estado del puerto y el inicio y el fin\n"
                "                     del programa, con su hora\n"
                "  PosicionMQTT.Txt   hasta dónde confirmó el servidor MQTT lo publicado\n"
                "\n"
                "Un clic derecho en \"Iniciar CNC\" pausa o continúa el envío, o lo inicia desde\n"
                "un comando elegido.\n"
                "\n"
                "Manual: man serialkivo\n"))
        .arg(QLatin1String(ArchivoAjustes), QLatin1String(ArchivoComandos),
             QLatin1String(ArchivoOpcionesCNC));
}

// Every serial device the system has, then what each COM name stands for right now.
QString TextoPuertos() {
    QString t = QStringLiteral("Dispositivos serie del sistema:\n");
    const auto puertos = QSerialPortInfo::availablePorts();
    if (puertos.isEmpty()) t += QStringLiteral("  (ninguno)\n");
    // Adds one indented line for a device and drops it when the value is empty, so properties the
    // system does not report leave no blank labels.
    const auto dato = [&t](const QString& nombre, const QString& valor) {
        if (!valor.isEmpty())
            t += QStringLiteral("      ") + nombre + QStringLiteral(": ") + valor + '\n';
    };
    for (const QSerialPortInfo& p : puertos) {
        t += QStringLiteral("  ") + p.systemLocation() + '\n';
        dato(QStringLiteral("descripción"), p.description());
        dato(QStringLiteral("fabricante"), p.manufacturer());
        dato(QStringLiteral("número de serie"), p.serialNumber());
        // Both identifiers are needed, and each is written as four hexadecimal digits with zeros
        // in front: 0x403 becomes "0403".
        if (p.hasVendorIdentifier() && p.hasProductIdentifier())
            dato(QStringLiteral("USB"), QStringLiteral("%1:%2")
                                            .arg(p.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                                            .arg(p.productIdentifier(), 4, 16, QLatin1Char('0')));
        for (const QString& id : NombresPorId(p.systemLocation()))
            dato(QStringLiteral("nombre estable"), id);
    }
    t += QStringLiteral("Nombres COM:\n");
    for (int n = 1; n <= NumeroComMaximo; ++n) {
        const QString com = QStringLiteral("COM") + QString::number(n);
        // Each name goes through ResuelvePuerto, so the list shows the outcome of the lookup,
        // including names nobody configured, and the note says where the path came from.
        const ResolucionPuerto r = ResuelvePuerto(com);
        QString nota;
        switch (r.origen) {
        case OrigenRuta::Linea:
            nota = QStringLiteral("--port");
            break;
        case OrigenRuta::Carpeta:
            nota = QStringLiteral("KIVO_PORT_DIR");
            break;
        case OrigenRuta::ArchivoUsuario:
        case OrigenRuta::ArchivoSistema:
            // For the two file origins the note is the source that the resolution reports, since a
            // fixed word would not say which file decided.
            nota = r.fuente;
            break;
        default:
            nota = QStringLiteral("predeterminado");
        }
        // Added to the origin, not in place of it: "(KIVO_PORT_DIR, no existe)". A link whose
        // target is gone also counts as not existing, because QFileInfo::exists follows links.
        if (!QFileInfo::exists(r.ruta)) nota += QStringLiteral(", no existe");
        // The width of -5 pads on the right, so "COM1" and "COM20" line up. The path and the note
        // go in through one .arg() call, which keeps a "%3" inside a path from being replaced by
        // the note.
        t += QStringLiteral("  %1 %2 (%3)\n").arg(com, -5).arg(r.ruta, nota);
    }
    for (const QString& aviso : AvisosArchivosPuertos()) t += aviso + QLatin1Char('\n');
    return t;
}

// What else does not go with a broker's address, beyond the rules: files, and a filter whose
// short times are of today.
QString ErrorGraficaMqtt(const Opciones& o) {
    if (!o.grafica.archivos.isEmpty())
        return QStringLiteral("una dirección mqtt:// no va con archivos: ") +
               o.grafica.archivos.front();
    // A short --desde or --hasta is of today.
    QString error;
    FiltroDatos filtro;
    // The filter built here is discarded; the call is made for the error it may leave. An empty
    // request skips it.
    if (!o.grafica.filtro.Vacio()) ArmaFiltro(o.grafica.filtro, FechaEntera(), filtro, error);
    return error;
}

// Writes UTF-8 whatever the locale. The byte array is a temporary that lives until the end of the
// statement, so the pointer stays valid while fputs runs.
void Escribe(std::FILE* f, const QString& texto) { std::fputs(texto.toUtf8().constData(), f); }
} // namespace

// Gives the day that short times refer to, as a number such as 20000101. A first name without a
// date yields 0, and then today is used. front() requires ArchivosDelDia to return at least one
// name, also when the list passed in is empty.
int FechaPrimerArchivo(const QStringList& archivos) {
    const int fecha = FechaDeNombre(ArchivosDelDia(archivos).front());
    return fecha != 0 ? fecha : FechaEntera();
}

// Builds the filter again from the stored texts. The error is dropped because LeeOpciones has
// already refused requests that ArmaFiltro rejects, so call this with options that it accepted.
FiltroDatos FiltroPedido(const OpcionesGrafica& grafica) {
    FiltroDatos filtro;
    QString error;
    ArmaFiltro(grafica.filtro, FechaPrimerArchivo(grafica.archivos), filtro, error);
    return filtro;
}

// Works in two stages: the loop applies each argument and records its name, then the checks that
// need the whole line run once. Order among options therefore hardly matters, and a file may come
// before or after --grafica. Nothing is printed here; a refusal travels in accion and error.
Opciones LeeOpciones(int argc, char** argv) {
    Opciones o;
    std::set<std::string> dadas; // the options given, by name
    // The first refusal ends the loop, so the user is told about the leftmost bad argument.
    for (int i = 1; i < argc && o.accion != Opciones::Accion::Rechazo; ++i) {
        const QString argumento = QString::fromLocal8Bit(argv[i]);
        const qsizetype igual = argumento.indexOf(QLatin1Char('='));
        // Cuts at the first "=" and only for arguments that start with "--".
        // "--port=COM1=/dev/ttyUSB0" gives the name "--port" and leaves "COM1=/dev/ttyUSB0" as the
        // value, while a file called "a=b.Txt" stays whole.
        const QString nombre = argumento.startsWith(QLatin1String("--")) && igual > 0
                                   ? argumento.left(igual)
                                   : argumento;
        const Definicion* d = nullptr;
        for (const Definicion& x : Definiciones)
            if (nombre == QLatin1String(x.nombre)) d = &x;
        QString error;
        // Must come before the test for files: an address does not start with "-" either and would
        // be taken for a file name.
        if (EsDireccionMqtt(argumento.toStdString())) {
            dadas.insert(Direccion);
            // A broker's records, for --grafica; the address is not repeated in a refusal: it
            // may hold a password typed where none belongs.
            if (!o.grafica.mqtt.isEmpty())
                error = QStringLiteral("una sola dirección mqtt:// por gráfica");
            else if (!LeeDireccionSuscripcion(argumento.toStdString(), error))
                error = QStringLiteral("dirección no válida para --grafica: ") + error;
            // Stored even when refused, which is harmless as the action becomes Rechazo. It has to
            // follow the check for a second address, which looks at whether this field is already
            // filled.
            o.grafica.mqtt = argumento;
        } else if (!argumento.isEmpty() && !argumento.startsWith(QLatin1Char('-'))) {
            o.grafica.archivos << argumento; // a day's file, for --grafica or --csv
        } else if (!d || (!d->conValor && nombre != argumento)) {
            // Covers unknown options, a lone "-", an empty argument, and a value given to an
            // option that takes none: "--csv=x" has the name "--csv", which differs from the
            // argument, and is refused in full.
            error = Rechaza(argumento);
        } else if (!d->conValor) {
            error = d->aplica(o, {});
        } else if (nombre != argumento) {
            error = d->aplica(o, argumento.mid(igual + 1));
        } else if (i + 1 < argc) {
            // Takes the next argument whatever it looks like and moves i past it. "--salida --csv"
            // reads "--csv" as the file name, which LeeSalida then refuses for its ending.
            error = d->aplica(o, QString::fromLocal8Bit(argv[++i]));
        } else {
            error = QStringLiteral("falta el valor de ") + nombre;
        }
        if (d) dadas.insert(d->nombre);
        if (!error.isEmpty()) {
            o.accion = Opciones::Accion::Rechazo;
            o.error = error;
        }
    }
    const Modo modo = o.grafica.modo;
    const bool conMqtt = !o.grafica.mqtt.isEmpty();
    // Runs even if the loop already refused something; the message from the loop is kept, because
    // the test further down does not overwrite an existing Rechazo.
    QString error = RompeRegla(dadas);
    if (!error.isEmpty()) {
        // told as it stands
    } else if (conMqtt) {
        error = ErrorGraficaMqtt(o);
    } else if (modo == Modo::Ninguno && !o.grafica.archivos.isEmpty()) {
        // Files without a mode get their own message, naming the first one, since files are not
        // options and no rule can mention them.
        error = QStringLiteral("argumento inesperado: ") + o.grafica.archivos.front() +
                QStringLiteral(" (los archivos van con --grafica o --csv)");
    } else if (modo != Modo::Ninguno && !o.grafica.filtro.Vacio()) {
        // A short time is of the first file's day (today's, without files).
        FiltroDatos filtro;
        // The texts have already passed the check of their form. This call uses the real day and
        // judges the request as a whole; the filter itself is built again later by FiltroPedido.
        ArmaFiltro(o.grafica.filtro, FechaPrimerArchivo(o.grafica.archivos), filtro, error);
    }
    // A broken combination is refused even beside --help: "--help --grafica --csv" ends as
    // Rechazo, not as Ayuda.
    if (o.accion != Opciones::Accion::Rechazo && !error.isEmpty()) {
        o.accion = Opciones::Accion::Rechazo;
        o.error = error;
    } else if (o.accion == Opciones::Accion::Ventana && conMqtt) {
        // The action moves on from Ventana alone, so --help, --version and --list-ports win over a
        // plot. An address needs no look at the mode, as the rules have already made sure that
        // --grafica came with it.
        o.accion = Opciones::Accion::Grafica;
    } else if (o.accion == Opciones::Accion::Ventana && modo != Modo::Ninguno) {
        o.accion = modo == Modo::Grafica ? Opciones::Accion::Grafica : Opciones::Accion::Csv;
    }
    return o;
}

// Carries out the actions that end with a text and returns the exit code. Zero also comes back for
// Ventana, Grafica and Csv, where nothing was done, so the caller has to look at accion to know
// whether to go on.
int AtiendeOpciones(const Opciones& o) {
    switch (o.accion) {
    case Opciones::Accion::Ayuda:
        Escribe(stdout, TextoAyuda());
        return 0;
    case Opciones::Accion::Version:
        // The version is joined to the literals around it at compile time, so KIVO_VERSION must be
        // a macro that expands to a string literal.
        Escribe(stdout, QStringLiteral("serialkivo " KIVO_VERSION "\n"));
        return 0;
    case Opciones::Accion::ListaPuertos:
        Escribe(stdout, TextoPuertos());
        return 0;
    case Opciones::Accion::Rechazo:
        // Goes to the error output, so a script that reads standard output does not mistake a
        // refusal for data.
        Escribe(stderr, QStringLiteral("serialkivo: ") + o.error +
                            QStringLiteral("; vea serialkivo --help\n"));
        return SalidaRechazo;
    case Opciones::Accion::Ventana:
    case Opciones::Accion::Grafica:
    case Opciones::Accion::Csv:
        // Listed by name rather than under a default, so that a compiler can warn when a new
        // action is added and not handled here.
        break;
    }
    return 0;
}
