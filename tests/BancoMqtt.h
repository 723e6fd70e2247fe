// SPDX-License-Identifier: GPL-3.0-or-later
// A real Mosquitto broker for a test, never the system's service: started on free loopback
// ports with a configuration of its own in a temporary folder. One user with a password (the
// password file made by mosquitto_passwd), a plain listener and a TLS one whose certificate is
// made now by openssl, signed by an authority of the test's own; a second authority the broker
// does not use, and a certificate for another name, for the failures. Persistence keeps a
// subscriber's session through a restart of the broker.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class BrokerMqtt {
  public:
    static constexpr char Usuario[] = "kivo";
    static constexpr char Clave[] = "s3creto";

    BrokerMqtt();
    ~BrokerMqtt();
    // False, with a reason, when Debian's mosquitto, mosquitto-clients or openssl is missing.
    static bool Disponible(QString& falta);

    void Arranca();
    void Detiene();
    // Stopped where it stands (SIGSTOP): it takes messages no more, nor acknowledges them.
    void Congela();
    // Killed (SIGKILL): what it had not taken yet is lost; its saved state stays.
    void Mata();
    int Puerto() const { return puerto_; }
    int PuertoTls() const { return puertoTls_; }
    // A TLS listener whose certificate names another host (otro.example).
    int PuertoAjeno() const { return puertoAjeno_; }
    // The folder of its files: ca.crt (its authority), otra-ca.crt (another one), ...
    QString Ruta(const QString& nombre) const { return dir_.filePath(nombre); }

    // A recorder's settings for this broker at localhost, written in `carpeta`: mqtt.conf
    // and, with a password, the password's file mqtt.clave (mode 0600). `tls` uses the TLS
    // listener (or `puerto`) with `ca` (a file of this broker's folder) as the authority.
    // Returns the path of mqtt.conf.
    QString EscribeConf(const QString& carpeta, bool tls, const QString& clave = Clave,
                        const QString& ca = QStringLiteral("ca.crt"), int puerto = 0) const;
    // One message, QoS 1, by Debian's mosquitto_pub; returns once the broker has it.
    void Publica(const QString& tema, const QByteArray& carga) const;

  private:
    void Ejecuta(const QString& programa, const QStringList& argumentos);
    // Starts it on its ports; false when it ended at once (a port was taken meanwhile).
    bool Intenta();
    QTemporaryDir dir_;
    QProcess proceso_;
    int puerto_ = 0;
    int puertoTls_ = 0;
    int puertoAjeno_ = 0;
};

// A subscriber with a session that outlives its connection (mosquitto_sub -c): what is
// published while the broker or the subscriber is away reaches it later.
class Suscriptor {
  public:
    // Returns once the broker confirmed the subscription.
    Suscriptor(const BrokerMqtt& broker, const QString& tema, const QString& id);
    ~Suscriptor();
    // Topic and payload of every message received so far.
    QList<QPair<QString, QByteArray>> Mensajes();
    // The payloads of the topics that end in `hoja` ("registro", "estado").
    QList<QByteArray> Cargas(const QString& hoja);

  private:
    QProcess proceso_;
    QByteArray salida_;
};
