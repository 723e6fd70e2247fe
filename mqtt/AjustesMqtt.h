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

// The settings of this run: `archivo` is --mqtt-conf (empty: the user's mqtt.conf, then the
// system's), `url` is --mqtt. With neither a file nor --mqtt there is nothing to publish and
// nothing to say: the program is as it was without MQTT.
LecturaAjustesMqtt LeeAjustesMqtt(std::string_view archivo, std::string_view url);

// The password, the first line of its file. A file that group or others may read is refused:
// `error` says so and how to mend it.
std::optional<std::string> LeeClaveMqtt(const std::string& ruta, QString& error);

// A file holding a secret (the password, a private key) may be read by its owner alone; empty
// when so, else the log's line of why it is not used.
QString CompruebaSecreto(const std::string& ruta, const QString& que);
