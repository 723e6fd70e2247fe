// SPDX-License-Identifier: GPL-3.0-or-later
#include "datos/Filtro.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringEncoder>

// Turns the operator's text limits into a filter for the reading, and words the errors and the
// chart title that go with it. ArmaFiltro reads each limit through LeeMomento, which gives nothing
// for text it cannot read. A limit left at its default stands for "not given", and TituloDatos
// relies on that to choose between moments and file days. CampoDesconocido has an answer only
// after a reading, since it asks the reader which names it met.
std::optional<qint64> LeeMomento(const QString& texto, int fecha) {
    static const QRegularExpression forma(QStringLiteral(
        "^(?:([0-9]{4})-([0-9]{2})-([0-9]{2}) )?([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?$"));
    const auto m = forma.match(texto);
    if (!m.hasMatch()) return std::nullopt;
    // Without a date the day is split out of fecha: 20240305 gives 2024, then 202403 % 100 = 3,
    // then 5.
    const QDate dia =
        m.capturedLength(1) > 0
            ? QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt())
            : QDate(fecha / 10000, fecha / 100 % 100, fecha % 100);
    const QTime hora(m.captured(4).toInt(), m.captured(5).toInt(),
                     m.capturedLength(6) > 0 ? m.captured(6).toInt() : 0);
    // The pattern checks only digits and their places, so 2024-02-30 or 25:00 gets this far and is
    // refused here.
    if (!dia.isValid() || !hora.isValid()) return std::nullopt;
    return QDateTime(dia, hora).toMSecsSinceEpoch();
}

QString TextoMomentoNoValido(const char* opcion, const QString& texto) {
    return QStringLiteral("valor no válido para %1: %2 (se espera AAAA-MM-DD HH:MM[:SS] o "
                          "HH:MM[:SS] del día del primer archivo)")
        .arg(QLatin1String(opcion), texto);
}

bool ArmaFiltro(const PedidoFiltro& pedido, int fecha, FiltroDatos& filtro, QString& error) {
    filtro = FiltroDatos();
    const auto lee = [&](const QString& texto, const char* opcion, qint64& momento) {
        // A side not given keeps its default, the extreme of qint64, so it cuts nothing and cannot
        // fail the order check below.
        if (texto.isEmpty()) return true;
        const auto m = LeeMomento(texto, fecha);
        if (!m) {
            error = TextoMomentoNoValido(opcion, texto);
            return false;
        }
        momento = *m;
        return true;
    };
    if (!lee(pedido.desde, "--desde", filtro.desde) || !lee(pedido.hasta, "--hasta", filtro.hasta))
        return false;
    if (filtro.desde > filtro.hasta) {
        error =
            QStringLiteral("--desde %1 es posterior a --hasta %2").arg(pedido.desde, pedido.hasta);
        return false;
    }
    for (const QString& c : pedido.campos) {
        // Names are the device's bytes; one that Latin-1 cannot write is looked for in UTF-8.
        QStringEncoder latin1(QStringEncoder::Latin1);
        QByteArray bytes = latin1.encode(c);
        // The error state stays with an encoder, so each name gets a new one: a name that fails
        // does not send the next to UTF-8.
        if (latin1.hasError()) bytes = c.toUtf8();
        filtro.campos.push_back(bytes.toStdString());
    }
    return true;
}

QString TituloDatos(const FiltroDatos& filtro, const QStringList& rutas) {
    const auto momento = [](qint64 ms) {
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
        return t.toString(t.time().second() != 0 ? QStringLiteral("dd/MM/yyyy HH:mm:ss")
                                                 : QStringLiteral("dd/MM/yyyy HH:mm"));
    };
    const auto dia = [](int fecha) {
        return QDate(fecha / 10000, fecha / 100 % 100, fecha % 100)
            .toString(QStringLiteral("dd/MM/yyyy"));
    };
    int primera = 0, ultima = 0;
    for (const QString& r : rutas) {
        const int f = FechaDeNombre(r);
        if (f == 0) continue;
        if (primera == 0 || f < primera) primera = f;
        ultima = std::max(ultima, f);
    }
    const bool conDesde = filtro.desde != FiltroDatos().desde;
    const bool conHasta = filtro.hasta != FiltroDatos().hasta;
    const QString desde = conDesde ? momento(filtro.desde) : dia(primera);
    const QString hasta = conHasta ? momento(filtro.hasta) : dia(ultima);
    // The short form needs a single day and no limit; with only --desde at 08:30 the title runs
    // from that moment to the last file's day.
    if (!conDesde && !conHasta && primera == ultima)
        return QStringLiteral("Datos del %1").arg(desde);
    return QStringLiteral("Datos del %1 al %2").arg(desde, hasta);
}

QString CampoDesconocido(const LectorDatos& lector, const FiltroDatos& filtro) {
    for (const std::string& c : filtro.campos)
        if (!lector.Conocido(c)) return TextoBytes(c);
    return {};
}
