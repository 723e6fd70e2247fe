#include "mqtt/VentanaMqtt.h"

#include "app/Memo.h"
#include "app/SerialModemUnidad.h"
#include "mqtt/PublicadorMqtt.h"

namespace {
std::string TextoEstado(EstadoPuerto e) {
    switch (e) {
    case EstadoPuerto::Abierto:
        return "abierto";
    case EstadoPuerto::Desconectado:
        return "desconectado";
    case EstadoPuerto::Cerrado:
        break;
    }
    return "cerrado";
}

std::string NombreCom(const TForm1& f) { return "COM" + std::to_string(f.NumPuerto); }
} // namespace

std::unique_ptr<PublicadorMqtt> IniciaMqtt(TForm1& f, const OpcionesMqtt& o) {
    if (o.sin) return nullptr;
    const LecturaAjustesMqtt lectura = LeeAjustesMqtt(o.conf.toStdString(), o.url.toStdString());
    for (const QString& aviso : lectura.avisos) f.Memo1->Agrega(aviso);
    if (!lectura.ajustes) return nullptr;
    const AjustesMqtt& a = *lectura.ajustes;

    std::optional<std::string> clave;
    if (QString error; !LeeSecretosMqtt(a, clave, error)) {
        f.Memo1->Agrega(error + NoSePublicaMqtt);
        return nullptr;
    }

    PublicadorMqtt::Origen origen;
    origen.host = HostMqtt();
    origen.nombreFijo = !o.nombre.isEmpty();
    origen.nombre = origen.nombreFijo ? o.nombre.toStdString() : NombreCom(f);
    origen.puerto = f.PuertoAbierto ? "abierto" : "cerrado";
    origen.hayEnEspera = [&f] { return f.RegistrosSinEscribir() > 0; };
    // Received text not recorded yet, or a flood: so much of it that the port is held back, or
    // that the last tick worked off more than a serial line brings in seconds.
    origen.recibiendo = [&f] {
        return f.HayDatosRx(1) || f.Serial1.ClustersGuardados() > 0 ||
               f.Serial1.RecepcionPausada() || f.RecibidoUltimaFase() >= FrenoRx::MedidaMinima;
    };
    auto p = std::make_unique<PublicadorMqtt>(a, std::move(clave), std::move(origen));
    QObject::connect(p.get(), &PublicadorMqtt::Aviso, &f, [&f](const QString& texto, bool conHora) {
        f.Memo1->Agrega(conHora ? TForm1::ConHora(texto) : texto);
    });
    // Queued: the tick that wrote the records ends before any of them is read back.
    QObject::connect(&f, &TForm1::RegistrosEscritos, p.get(), &PublicadorMqtt::RegistrosNuevos,
                     Qt::QueuedConnection);
    QObject::connect(&f, &TForm1::CambioPuerto, p.get(),
                     [&f, pub = p.get()](EstadoPuerto e, const QString&) {
                         pub->CambioPuerto(TextoEstado(e), NombreCom(f));
                     });
    p->Inicia();
    return p;
}
