// SPDX-License-Identifier: GPL-3.0-or-later
// One connection to an MQTT broker through libmosquitto, driven from the event loop of the
// window's thread: notifiers on the library's socket call its read and write, a timer its
// housekeeping (the keep-alive ping). No thread of its own, and no call that waits:
//   - the broker's name is looked up by QHostInfo, which does it off this thread, and the
//     library is given the address (looking a name up itself would hold the thread until the
//     name server answers);
//   - TLS is set up here, on OpenSSL, so that the broker's certificate is still checked against
//     the name in the configuration (not the address the library was given), the name is sent
//     as the server name of the handshake, and a failed check can say why.
// A failed attempt or a lost connection is told once (Perdido) and a new attempt follows by
// itself, after 1 s, then 2 s, 4 s, and every ReintentoMaximoMs from then on (KIVO_ESPERA_BROKER_MS
// in the environment sets another longest wait, the first one no longer than it: tests make it
// short). The session is
// clean: a subscription (Suscribe) is made again on every connection.
#pragma once

#include "mqtt/AjustesMqtt.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct mosquitto;
class QHostInfo;

class ClienteMqtt : public QObject {
    Q_OBJECT
  public:
    struct Datos {
        ServidorMqtt servidor;
        std::string idCliente;
        std::string usuario;
        Secreto clave;
        std::string ca;
        std::string certificado;
        std::string clavePrivada;
        std::string temaTestamento; // the last will: the broker publishes it, retained, when
        std::string testamento;     // the connection ends without a word from us; none
                                    // without a topic
    };
    static constexpr int VidaSegundos = 30;        // keep-alive interval
    static constexpr int LimiteConexionMs = 10000; // an attempt unanswered this long fails
    static constexpr int ReintentoMaximoMs = 5000;

    explicit ClienteMqtt(Datos d, QObject* parent = nullptr);
    // The connection ends without a DISCONNECT, so the broker publishes the last will.
    ~ClienteMqtt() override;

    void Conecta();
    // The connection ends at once (the broker publishes its last will) and a new one is made
    // with these data.
    void Reconecta(Datos d);
    bool EstaConectado() const { return estado_ == Estado::Conectado; }

    // Publishes with QoS 1. The message's id, or 0 when the library did not take it: the
    // connection is then dropped, and told, from the event loop.
    int Publica(const std::string& tema, std::string_view carga, bool retenido);
    // Waits, at most `ms`, for the broker to acknowledge message `mid`, the connection's
    // socket read and written here (for a last message before the end, when the event loop
    // is no more); what comes meanwhile is told as from the event loop. Whether it came.
    bool EsperaAcuse(int mid, int ms);
    // Subscribes to `filtro` with QoS 1 on this connection and every later one; what comes is
    // told by Mensaje.
    void Suscribe(std::string filtro);

  signals:
    void Conectado();
    void Perdido(const QString& motivo);
    void Acuse(int mid); // the broker acknowledged that message
    void Mensaje(const QByteArray& tema, const QByteArray& carga);
    void Suscrito(bool aceptado); // the broker answered the subscription

  private:
    enum class Estado { Parado, Buscando, Conectando, Conectado, Esperando };
    void AlBuscar(const QHostInfo& info);
    void ConectaA(const QHostAddress& direccion);
    void Tras(int rc);
    void Falla(const QString& motivo);
    void Desmonta();
    void ActualizaEscritura();
    QString Motivo(int rc, int codigo) const;
    QString MotivoCertificado() const;
    bool PreparaTls(QString& error);

    static void AlConectar(mosquitto*, void* yo, int rc);
    static void AlPublicar(mosquitto*, void* yo, int mid);
    static void AlSuscribir(mosquitto*, void* yo, int mid, int cuantos, const int* concedidos);
    static void AlRecibir(mosquitto*, void* yo, const struct mosquitto_message* m);
    static int AlVerificar(int bien, struct x509_store_ctx_st* almacen);
    static void AlEstadoTls(const struct ssl_st* ssl, int donde, int valor);

    Datos d_;
    Estado estado_ = Estado::Parado;
    mosquitto* mosq_ = nullptr;
    int socket_ = -1;
    std::unique_ptr<QSocketNotifier> lectura_, escritura_;
    QTimer vida_;   // the library's housekeeping while connected
    QTimer limite_; // an attempt that takes too long
    QTimer reintento_;
    int esperaMaximaMs_ = ReintentoMaximoMs; // the back-off's bound
    int esperaInicialMs_ = 1000;             // and where it starts
    int esperaMs_ = 1000;
    int busqueda_ = -1; // QHostInfo's lookup under way
    std::vector<QHostAddress> direcciones_;
    size_t siguienteDireccion_ = 0;
    std::string direccion_; // the address being connected to, as text

    std::string filtro_; // subscribed to on every connection; empty: none

    // What the library's callbacks saw during one call, acted on when it returns.
    std::vector<int> acuses_;
    std::vector<std::pair<QByteArray, QByteArray>> mensajes_; // topic and payload
    std::optional<bool> suscrito_; // the broker's answer to the subscription, when it came
    bool conectadoAhora_ = false;
    int rechazo_ = 0;          // the broker's refusal code (CONNACK)
    int errorCertificado_ = 0; // the first failed check of the broker's certificate
    QString fallaPendiente_;   // a failure met inside Publica, told from the event loop
};

// The connection's data from the settings: the server, the user and its password, the TLS files
// with mqtts://; no last will.
ClienteMqtt::Datos DatosConexionMqtt(const AjustesMqtt& ajustes, const Secreto& clave,
                                     std::string idCliente);
