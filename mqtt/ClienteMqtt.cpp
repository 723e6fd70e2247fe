// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/ClienteMqtt.h"

#include "util/Configuracion.h"
#include "util/TextoError.h"

#include <QDeadlineTimer>
#include <QHostInfo>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {
void IniciaBiblioteca() {
    static std::once_flag una;
    std::call_once(una, [] { mosquitto_lib_init(); });
}

QString Sistema(int codigo) { return QString::fromStdString(TextoError(codigo)); }

std::set<int> DescriptoresAbiertos() {
    std::set<int> abiertos;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9') abiertos.insert(std::atoi(e->d_name));
        abiertos.erase(::dirfd(d)); // the listing's own
        ::closedir(d);
    }
    return abiertos;
}

bool EsSocketLocal(int fd) {
    int dominio = 0, tipo = 0;
    socklen_t l1 = sizeof dominio, l2 = sizeof tipo;
    return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &dominio, &l1) == 0 && dominio == AF_UNIX &&
           ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &tipo, &l2) == 0 && tipo == SOCK_STREAM;
}

// The library makes a socket pair of its own with each client, to interrupt its own select
// loop, and writes a byte to it with every message queued. This client runs no such loop (the
// event loop watches the broker's socket), so nobody reads the pair: once full, each of those
// writes fails. Both ends are pointed at /dev/null instead, where a write always succeeds and
// nothing piles up. The pair is told apart from anything else opened meanwhile by the one
// byte it carries from one end to the other; when it cannot be told apart, it stays as it is.
void SilenciaParInterno(const std::set<int>& antes) {
    std::vector<int> nuevos;
    for (const int fd : DescriptoresAbiertos())
        if (!antes.count(fd) && EsSocketLocal(fd)) nuevos.push_back(fd);
    if (nuevos.size() != 2) return;
    const char byte = 0;
    char leido = 1;
    if (::send(nuevos[1], &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL) != 1) return;
    if (::recv(nuevos[0], &leido, 1, MSG_DONTWAIT) != 1 || leido != byte) return;
    const int nulo = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nulo < 0) return;
    for (const int fd : nuevos) ::dup3(nulo, fd, O_CLOEXEC);
    ::close(nulo);
}
} // namespace

ClienteMqtt::ClienteMqtt(Datos d, QObject* parent) : QObject(parent), d_(std::move(d)) {
    IniciaBiblioteca();
    esperaMaximaMs_ = EsperaDelEntorno("KIVO_ESPERA_BROKER_MS", ReintentoMaximoMs);
    esperaInicialMs_ = esperaMs_ = std::min(1000, esperaMaximaMs_);
    vida_.setInterval(5000);
    connect(&vida_, &QTimer::timeout, this, [this] { Tras(mosquitto_loop_misc(mosq_)); });
    limite_.setSingleShot(true);
    connect(&limite_, &QTimer::timeout, this,
            [this] { Falla(QStringLiteral("sin respuesta de %1").arg(d_.servidor.Direccion())); });
    reintento_.setSingleShot(true);
    connect(&reintento_, &QTimer::timeout, this, &ClienteMqtt::Conecta);
}

ClienteMqtt::~ClienteMqtt() { Desmonta(); }

void ClienteMqtt::Reconecta(Datos d) {
    d_ = std::move(d);
    Desmonta();
    reintento_.stop();
    esperaMs_ = esperaInicialMs_;
    Conecta();
}

void ClienteMqtt::Conecta() {
    if (estado_ == Estado::Buscando || estado_ == Estado::Conectando ||
        estado_ == Estado::Conectado)
        return;
    limite_.start(LimiteConexionMs);
    const QHostAddress literal(QString::fromStdString(d_.servidor.host));
    if (!literal.isNull()) {
        direcciones_ = {literal};
        ConectaA(literal);
        return;
    }
    estado_ = Estado::Buscando;
    busqueda_ = QHostInfo::lookupHost(QString::fromStdString(d_.servidor.host), this,
                                      &ClienteMqtt::AlBuscar);
}

void ClienteMqtt::AlBuscar(const QHostInfo& info) {
    busqueda_ = -1;
    if (estado_ != Estado::Buscando) return;
    // IPv4 first: a broker on this machine often listens on 127.0.0.1 alone, while "localhost"
    // also names ::1. A failed attempt tries the next address the next time.
    std::vector<QHostAddress> nuevas;
    for (const QHostAddress& a : info.addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol) nuevas.push_back(a);
    for (const QHostAddress& a : info.addresses())
        if (a.protocol() != QAbstractSocket::IPv4Protocol) nuevas.push_back(a);
    if (nuevas.empty()) {
        Falla(QStringLiteral("no se encuentra el servidor %1")
                  .arg(QString::fromStdString(d_.servidor.host)));
        return;
    }
    if (nuevas != direcciones_) siguienteDireccion_ = 0;
    direcciones_ = std::move(nuevas);
    ConectaA(direcciones_[siguienteDireccion_++ % direcciones_.size()]);
}

void ClienteMqtt::ConectaA(const QHostAddress& direccion) {
    estado_ = Estado::Conectando;
    acuses_.clear();
    mensajes_.clear();
    suscrito_.reset();
    conectadoAhora_ = false;
    rechazo_ = 0;
    errorCertificado_ = 0;
    direccion_ = direccion.toString().toStdString();
    {
        // One client is made at a time, so the descriptors it opens are told apart.
        static std::mutex unoALaVez;
        const std::lock_guard<std::mutex> cerrojo(unoALaVez);
        const std::set<int> antes = DescriptoresAbiertos();
        mosq_ = mosquitto_new(d_.idCliente.c_str(), true, this);
        if (!mosq_) {
            Falla(Sistema(errno));
            return;
        }
        SilenciaParInterno(antes);
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(mosq_, 0); // the publisher bounds what is in flight
    mosquitto_connect_callback_set(mosq_, &ClienteMqtt::AlConectar);
    mosquitto_publish_callback_set(mosq_, &ClienteMqtt::AlPublicar);
    mosquitto_subscribe_callback_set(mosq_, &ClienteMqtt::AlSuscribir);
    mosquitto_message_callback_set(mosq_, &ClienteMqtt::AlRecibir);
    if (!d_.usuario.empty())
        mosquitto_username_pw_set(mosq_, d_.usuario.c_str(),
                                  d_.clave ? d_.clave->c_str() : nullptr);
    if (!d_.temaTestamento.empty())
        mosquitto_will_set(mosq_, d_.temaTestamento.c_str(), int(d_.testamento.size()),
                           d_.testamento.data(), 1, true);
    QString error;
    if (d_.servidor.tls && !PreparaTls(error)) {
        Falla(error);
        return;
    }
    errno = 0;
    const int rc =
        mosquitto_connect_async(mosq_, direccion_.c_str(), d_.servidor.puerto, VidaSegundos);
    const int codigo = errno;
    if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq_) < 0) {
        Falla(Motivo(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_ERRNO : rc, codigo));
        return;
    }
    socket_ = mosquitto_socket(mosq_);
    lectura_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Read);
    escritura_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Write);
    // While connecting, a socket the system closed (refused, unreachable) is seen here first:
    // with TLS the library takes a failed handshake write for one to try again, for ever. The
    // reason is the socket's error, or the one the library met and kept quiet about.
    const auto caido = [this](int previo) {
        if (estado_ != Estado::Conectando) return false;
        int codigo = 0;
        socklen_t largo = sizeof codigo;
        tcp_info info{};
        socklen_t largoInfo = sizeof info;
        if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &codigo, &largo) == 0 && codigo == 0 &&
            !(::getsockopt(socket_, IPPROTO_TCP, TCP_INFO, &info, &largoInfo) == 0 &&
              info.tcpi_state == TCP_CLOSE))
            return false;
        Falla(Motivo(MOSQ_ERR_ERRNO, codigo ? codigo : previo));
        return true;
    };
    if (caido(codigo)) return;
    connect(lectura_.get(), &QSocketNotifier::activated, this, [this, caido] {
        if (!caido(0)) Tras(mosquitto_loop_read(mosq_, 1));
    });
    connect(escritura_.get(), &QSocketNotifier::activated, this, [this, caido] {
        if (!caido(0)) Tras(mosquitto_loop_write(mosq_, 1));
    });
    ActualizaEscritura();
}

int ClienteMqtt::Publica(const std::string& tema, std::string_view carga, bool retenido) {
    if (estado_ != Estado::Conectado || !fallaPendiente_.isEmpty()) return 0;
    int mid = 0;
    errno = 0;
    const int rc =
        mosquitto_publish(mosq_, &mid, tema.c_str(), int(carga.size()), carga.data(), 1, retenido);
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq_) == socket_) {
        ActualizaEscritura();
        return mid;
    }
    // Told from the event loop: the caller is in the middle of its own work.
    fallaPendiente_ = Motivo(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc, errno);
    if (lectura_) lectura_->setEnabled(false);
    if (escritura_) escritura_->setEnabled(false);
    QMetaObject::invokeMethod(
        this, [this] { Falla(std::exchange(fallaPendiente_, QString())); }, Qt::QueuedConnection);
    return 0;
}

bool ClienteMqtt::EsperaAcuse(int mid, int ms) {
    const QDeadlineTimer limite(ms);
    bool acusado = false;
    while (!acusado && estado_ == Estado::Conectado && !limite.hasExpired()) {
        pollfd p{socket_, short(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0)), 0};
        ::poll(&p, 1, int(std::clamp<qint64>(limite.remainingTime(), 0, 100)));
        int rc = MOSQ_ERR_SUCCESS;
        if (p.revents & POLLOUT) rc = mosquitto_loop_write(mosq_, 1);
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_read(mosq_, 1);
        acusado = std::find(acuses_.begin(), acuses_.end(), mid) != acuses_.end();
        Tras(rc);
    }
    return acusado;
}

// After every call into the library: what its callbacks saw is told now that it has returned
// (a receiver may call in again), and a failure ends the connection.
void ClienteMqtt::Tras(int rc) {
    const int codigo = errno;
    if (!mosq_) return;
    std::vector<int> acuses;
    acuses.swap(acuses_);
    std::vector<std::pair<QByteArray, QByteArray>> mensajes;
    mensajes.swap(mensajes_);
    const bool conectado = std::exchange(conectadoAhora_, false) && rc == MOSQ_ERR_SUCCESS;
    const bool cerrado = mosquitto_socket(mosq_) != socket_;
    if (conectado) {
        estado_ = Estado::Conectado;
        limite_.stop();
        esperaMs_ = esperaInicialMs_;
        vida_.start();
        // Queued now, sent when the socket takes it (below).
        if (!filtro_.empty())
            if (const int r = mosquitto_subscribe(mosq_, nullptr, filtro_.c_str(), 1); r != 0)
                rc = r;
        emit Conectado();
    }
    for (int mid : acuses) emit Acuse(mid);
    if (!mosq_) return; // a receiver dropped the connection
    if (const auto suscrito = std::exchange(suscrito_, std::nullopt)) {
        emit Suscrito(*suscrito);
        if (!mosq_) return;
    }
    for (const auto& [tema, carga] : mensajes) {
        emit Mensaje(tema, carga);
        if (!mosq_) return;
    }
    if (rc != MOSQ_ERR_SUCCESS || cerrado)
        Falla(Motivo(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc, codigo));
    else
        ActualizaEscritura();
}

// Written to when the library has something to write. While the TLS handshake waits for the
// broker's answer the library still holds the first message (CONNECT) but cannot send it: the
// socket is then watched for reading only, or the writable socket would call back at once, over
// and over, until the broker answers.
void ClienteMqtt::ActualizaEscritura() {
    if (!escritura_) return;
    bool escribir = mosquitto_want_write(mosq_);
    if (escribir && estado_ == Estado::Conectando && d_.servidor.tls) {
        const auto* ssl = static_cast<const SSL*>(mosquitto_ssl_get(mosq_));
        if (ssl && !SSL_is_init_finished(ssl) && SSL_want_read(ssl)) escribir = false;
    }
    escritura_->setEnabled(escribir);
}

void ClienteMqtt::Falla(const QString& motivo) {
    if (estado_ == Estado::Esperando || estado_ == Estado::Parado) return;
    Desmonta();
    estado_ = Estado::Esperando;
    reintento_.start(esperaMs_);
    esperaMs_ = std::min(esperaMs_ * 2, esperaMaximaMs_);
    emit Perdido(motivo);
}

// The socket closes without a DISCONNECT: for the broker the connection ended unexpectedly,
// so it publishes the last will.
void ClienteMqtt::Desmonta() {
    if (busqueda_ >= 0) QHostInfo::abortHostLookup(busqueda_);
    busqueda_ = -1;
    lectura_.reset();
    escritura_.reset();
    vida_.stop();
    limite_.stop();
    if (mosq_) mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    socket_ = -1;
    estado_ = Estado::Parado;
}

void ClienteMqtt::AlConectar(mosquitto*, void* yo, int rc) {
    auto* c = static_cast<ClienteMqtt*>(yo);
    if (rc == 0)
        c->conectadoAhora_ = true;
    else
        c->rechazo_ = rc;
}

void ClienteMqtt::AlPublicar(mosquitto*, void* yo, int mid) {
    static_cast<ClienteMqtt*>(yo)->acuses_.push_back(mid);
}

// A granted QoS of 0x80 is the broker's refusal of that filter.
void ClienteMqtt::AlSuscribir(mosquitto*, void* yo, int, int cuantos, const int* concedidos) {
    bool aceptado = cuantos > 0;
    for (int i = 0; i < cuantos; ++i) aceptado = aceptado && concedidos[i] < 0x80;
    static_cast<ClienteMqtt*>(yo)->suscrito_ = aceptado;
}

// The library has acknowledged a QoS 1 message by the time it tells it.
void ClienteMqtt::AlRecibir(mosquitto*, void* yo, const mosquitto_message* m) {
    static_cast<ClienteMqtt*>(yo)->mensajes_.emplace_back(
        QByteArray(m->topic), QByteArray(static_cast<const char*>(m->payload), m->payloadlen));
}

void ClienteMqtt::Suscribe(std::string filtro) {
    filtro_ = std::move(filtro);
    if (estado_ == Estado::Conectado) {
        if (const int rc = mosquitto_subscribe(mosq_, nullptr, filtro_.c_str(), 1); rc == 0)
            ActualizaEscritura();
        else
            Falla(Motivo(rc, errno));
    }
}

ClienteMqtt::Datos DatosConexionMqtt(const AjustesMqtt& a, const Secreto& clave,
                                     std::string idCliente) {
    ClienteMqtt::Datos d;
    d.servidor = a.servidor;
    d.idCliente = std::move(idCliente);
    d.usuario = a.usuario;
    d.clave = clave;
    if (a.servidor.tls) {
        d.ca = a.ca;
        d.certificado = a.certificado;
        d.clavePrivada = a.clavePrivada;
    }
    return d;
}

QString ClienteMqtt::Motivo(int rc, int codigo) const {
    const QString donde = d_.servidor.Direccion();
    if (errorCertificado_ != 0) return MotivoCertificado();
    if (rc == MOSQ_ERR_CONN_REFUSED || rechazo_ != 0) {
        switch (rechazo_) {
        case 4:
        case 5: // what Mosquitto answers to a wrong password
            return QStringLiteral("usuario o clave no aceptados");
        case 1:
            return QStringLiteral("el servidor no admite MQTT 3.1.1");
        case 2:
            return QStringLiteral("identificador de cliente %1 rechazado")
                .arg(QString::fromStdString(d_.idCliente));
        default:
            return QStringLiteral("el servidor no está disponible");
        }
    }
    switch (rc) {
    case MOSQ_ERR_ERRNO:
        if (codigo == ECONNREFUSED) return QStringLiteral("conexión rechazada por %1").arg(donde);
        if (codigo == ETIMEDOUT) return QStringLiteral("sin respuesta de %1").arg(donde);
        if (codigo == EPROTO && d_.servidor.tls)
            return QStringLiteral("falla TLS con %1").arg(donde);
        if (codigo) return QStringLiteral("%1 (%2)").arg(Sistema(codigo), donde);
        break;
    case MOSQ_ERR_TLS:
        return QStringLiteral("falla TLS con %1").arg(donde);
    case MOSQ_ERR_KEEPALIVE:
        return QStringLiteral("sin respuesta de %1").arg(donde);
    case MOSQ_ERR_NOMEM:
        return QStringLiteral("sin memoria");
    default:
        break;
    }
    return estado_ == Estado::Conectado ? QStringLiteral("conexión perdida con %1").arg(donde)
                                        : QStringLiteral("conexión cerrada por %1").arg(donde);
}

// --- TLS ---

QString ClienteMqtt::MotivoCertificado() const {
    const QString host = QString::fromStdString(d_.servidor.host);
    switch (errorCertificado_) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return QStringLiteral("el certificado del servidor es de una autoridad desconocida");
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return QStringLiteral("el certificado del servidor no es de %1").arg(host);
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return QStringLiteral("el certificado del servidor ha caducado");
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QStringLiteral("el certificado del servidor aún no es válido");
    default:
        return QStringLiteral("el certificado del servidor no es válido: %1")
            .arg(QString::fromLatin1(X509_verify_cert_error_string(errorCertificado_)));
    }
}

namespace {
// Why a file of the TLS settings cannot be used: the system's reason when it cannot be read,
// OpenSSL's when it is not what it should be.
QString FallaOpenSsl(const QString& que, const std::string& ruta) {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    QString t = QStringLiteral("no se puede usar %1 %2").arg(que, QString::fromStdString(ruta));
    // Opened as the library opens it: the rights of the process's user (not access()'s real
    // one) decide.
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    const int codigo = errno;
    if (fd >= 0) ::close(fd);
    if (fd < 0)
        t += QStringLiteral(": ") + Sistema(codigo);
    else if (e && ERR_reason_error_string(e))
        t += QStringLiteral(": ") +
             QString::fromStdString(
                 TextoErrorTls(ERR_GET_LIB(e), ERR_GET_REASON(e), ERR_reason_error_string(e)));
    return t;
}
} // namespace

// A context of our own for each attempt (a renewed certificate counts at the next one): the
// broker's certificate must chain to ca= (or to the system's authorities without it) and name
// the configured host; TLS 1.2 at least.
bool ClienteMqtt::PreparaTls(QString& error) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        error = QStringLiteral("falla TLS: sin contexto");
        return false;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_app_data(ctx, this);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &ClienteMqtt::AlVerificar);
    SSL_CTX_set_info_callback(ctx, &ClienteMqtt::AlEstadoTls);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const QHostAddress literal(QString::fromStdString(d_.servidor.host));
    if (!literal.isNull())
        X509_VERIFY_PARAM_set1_ip_asc(param, d_.servidor.host.c_str());
    else
        X509_VERIFY_PARAM_set1_host(param, d_.servidor.host.c_str(), 0);
    bool bien = true;
    if (d_.ca.empty()) {
        SSL_CTX_set_default_verify_paths(ctx);
    } else if (SSL_CTX_load_verify_locations(ctx, d_.ca.c_str(), nullptr) != 1) {
        error = FallaOpenSsl(QStringLiteral("ca="), d_.ca);
        bien = false;
    }
    if (bien && !d_.certificado.empty()) {
        if (SSL_CTX_use_certificate_chain_file(ctx, d_.certificado.c_str()) != 1) {
            error = FallaOpenSsl(QStringLiteral("certificado="), d_.certificado);
            bien = false;
        } else if (SSL_CTX_use_PrivateKey_file(ctx, d_.clavePrivada.c_str(), SSL_FILETYPE_PEM) !=
                       1 ||
                   SSL_CTX_check_private_key(ctx) != 1) {
            error = FallaOpenSsl(QStringLiteral("clave_privada="), d_.clavePrivada);
            bien = false;
        }
    }
    // The library takes a reference to the context and uses it as it is: none of its own TLS
    // settings are applied on top.
    if (bien) {
        mosquitto_void_option(mosq_, MOSQ_OPT_SSL_CTX, ctx);
        mosquitto_int_option(mosq_, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    }
    SSL_CTX_free(ctx);
    return bien;
}

int ClienteMqtt::AlVerificar(int bien, x509_store_ctx_st* almacen) {
    if (bien) return 1;
    auto* ssl = static_cast<SSL*>(
        X509_STORE_CTX_get_ex_data(almacen, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* yo = static_cast<ClienteMqtt*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (yo && yo->errorCertificado_ == 0) yo->errorCertificado_ = X509_STORE_CTX_get_error(almacen);
    return 0;
}

// The library names the address it was given as the server of the handshake; the broker must
// hear the configured name instead (a broker behind a shared address picks its certificate by
// it). Set as the handshake starts, before the first message is made.
void ClienteMqtt::AlEstadoTls(const ssl_st* ssl, int donde, int) {
    if (!(donde & SSL_CB_HANDSHAKE_START)) return;
    auto* yo = static_cast<ClienteMqtt*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (!yo || !QHostAddress(QString::fromStdString(yo->d_.servidor.host)).isNull()) return;
    SSL_set_tlsext_host_name(const_cast<SSL*>(ssl), yo->d_.servidor.host.c_str());
}
