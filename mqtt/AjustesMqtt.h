// SPDX-License-Identifier: GPL-3.0-or-later
// What the recorder needs to publish to a broker: mqtt.conf, looked up like every configuration
// file of the program (util/Configuracion.h), and --mqtt URL, which sets the server for one run.
//
// mqtt.conf, "clave=valor" lines:
//   servidor=mqtts://broker.planta:8883   mqtt://HOST[:PUERTO] (1883) or mqtts://HOST[:PUERTO]
//   (8883) prefijo=planta                        the first level of the topics (default
//   "serialkivo") usuario=linea3 clave_archivo=mqtt.clave              the password, in a file of
//   its own ca=ca.crt                             the authority that signed the broker's
//   certificate certificado=cliente.crt               a client certificate, with its key
//   clave_privada=cliente.key
// A relative path is taken in the folder of mqtt.conf. The password is never in mqtt.conf or on
// the command line: only in the file clave_archivo= names, which nobody but its owner may read.
#pragma once

#include "util/Secreto.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <string_view>

struct ServidorMqtt {
    bool tls = false;
    std::string host; // a name, an IPv4 address, or an IPv6 address without its brackets
    int puerto = 0;
    // As the log shows it: "mqtts://broker.planta:8883", always with its port.
    QString Url() const;
    // "broker.planta:8883", "[fd00::1]:1883".
    QString Direccion() const;
};

// mqtt://HOST[:PUERTO] or mqtts://HOST[:PUERTO], an IPv6 address in brackets, a '/' at the end
// allowed. Without a value, `error` says what is wrong; it never repeats a user or password
// written into the address.
std::optional<ServidorMqtt> LeeUrlMqtt(std::string_view url, QString& error);

struct AjustesMqtt {
    ServidorMqtt servidor;
    std::string prefijo = "serialkivo";
    std::string usuario;
    // Paths as they are used: a relative one of the file already taken in the file's folder.
    std::string claveArchivo;
    std::string ca;
    std::string certificado;
    std::string clavePrivada;
};

struct LecturaAjustesMqtt {
    std::optional<AjustesMqtt> ajustes; // none: nothing is published
    QStringList avisos;                 // lines for the log, without a time stamp
};

// What the recorder does when its settings are refused: the end of each refusal's line.
inline const QString NoSePublicaMqtt = QStringLiteral("; no se publica en MQTT");

// The settings of this run: `archivo` is --mqtt-conf (empty: the user's mqtt.conf, then the
// system's), `url` is --mqtt. With neither a file nor --mqtt there is nothing to publish and
// nothing to say: the program is as it was without MQTT. A refusal's line ends with
// `consecuencia`: what is not done for it.
LecturaAjustesMqtt LeeAjustesMqtt(std::string_view archivo, std::string_view url,
                                  const QString& consecuencia = NoSePublicaMqtt);

// The password, the first line of its file, held as a Secreto: the buffer it was read into is
// wiped. A file that group or others may read is refused:
// `error` says so and how to mend it.
Secreto LeeClaveMqtt(const std::string& ruta, QString& error);

// A file holding a secret (the password, a private key) may be read by its owner alone; empty
// when so, else the log's line of why it is not used.
QString CompruebaSecreto(const std::string& ruta, const QString& que);

// The secrets the settings name: the password from its file (none without clave_archivo=), and
// the private key's file checked as the password's. False, with the log's line in `error`,
// when either cannot be used.
bool LeeSecretosMqtt(const AjustesMqtt& ajustes, Secreto& clave, QString& error);

// Where a chart of the broker's records reads: "mqtt://HOST[:PUERTO]/FILTRO" (or mqtts://),
// the server as LeeUrlMqtt reads it and, after its first '/', an MQTT topic filter
// ("planta/+/+/registro": '+' one whole level, '#' the whole last one). Without a value,
// `error` says what is wrong, never repeating what the address holds.
struct DireccionSuscripcion {
    ServidorMqtt servidor;
    std::string filtro;
};
std::optional<DireccionSuscripcion> LeeDireccionSuscripcion(std::string_view url, QString& error);
// The machine's name without its domain, as a level of a topic.
std::string HostMqtt();

// Whether the argument is meant as such an address: it starts with mqtt:// or mqtts://.
bool EsDireccionMqtt(std::string_view argumento);
