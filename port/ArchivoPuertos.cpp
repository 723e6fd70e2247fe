#include "port/ArchivoPuertos.h"

#include "port/Dispositivo.h"
#include "util/Configuracion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace {
const QRegularExpression& PatronLinea() {
    static const QRegularExpression patron(QStringLiteral("^\\s*COM([0-9]+)\\s*=\\s*(.*?)\\s*$"));
    return patron;
}

constexpr const char* NombreArchivoPuertos = "puertos.conf";

bool EsComentario(const QString& linea) {
    const QString t = linea.trimmed();
    return t.isEmpty() || t.startsWith(QLatin1Char('#'));
}
} // namespace

ContenidoPuertos LeeArchivoPuertos(const QString& archivo) {
    ContenidoPuertos c;
    QFile f(archivo);
    // Only a regular file is read: a FIFO at that name would hold every start.
    if (!QFileInfo(archivo).isFile() || !f.open(QIODevice::ReadOnly | QIODevice::Text)) return c;
    const QStringList lineas = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    for (int i = 0; i < lineas.size(); ++i) {
        const QString& linea = lineas[i];
        if (EsComentario(linea)) continue;
        const auto m = PatronLinea().match(linea);
        const int n = m.hasMatch() ? m.captured(1).toInt() : 0;
        QString falla;
        if (!m.hasMatch() || m.captured(2).isEmpty())
            falla = QStringLiteral("se espera COMn=DISPOSITIVO");
        else if (n < 1 || n > NumeroComMaximo)
            falla = QStringLiteral("COM%1 fuera de COM1..COM%2")
                        .arg(m.captured(1))
                        .arg(NumeroComMaximo);
        else if (c.nombres.count(n))
            falla = QStringLiteral("COM%1 ya está en la línea %2").arg(n).arg(c.nombres[n].linea);
        if (!falla.isEmpty()) {
            c.avisos << QStringLiteral(" Archivo %1, línea %2: %3; se ignora")
                            .arg(archivo)
                            .arg(i + 1)
                            .arg(falla);
            continue;
        }
        c.nombres[n] = {m.captured(2), i + 1};
    }
    return c;
}

QString ArchivoPuertosUsuario() {
    return QFile::decodeName(ConfiguracionUsuario(NombreArchivoPuertos).c_str());
}

QString ArchivoPuertosSistema() {
    return QFile::decodeName(ConfiguracionSistema(NombreArchivoPuertos).c_str());
}

QString EscribeNombreUsuario(int numero, const QString& ruta) {
    const QString archivo = ArchivoPuertosUsuario();
    const QString nueva = QStringLiteral("COM%1=%2").arg(numero).arg(ruta);
    QStringList lineas;
    QFile actual(archivo);
    if (actual.open(QIODevice::ReadOnly | QIODevice::Text)) {
        lineas = QString::fromUtf8(actual.readAll()).split(QLatin1Char('\n'));
        if (!lineas.isEmpty() && lineas.back().isEmpty()) lineas.removeLast();
        actual.close();
    }
    bool puesta = false;
    for (QString& linea : lineas) {
        if (EsComentario(linea)) continue;
        const auto m = PatronLinea().match(linea);
        if (!puesta && m.hasMatch() && m.captured(1).toInt() == numero) {
            linea = nueva;
            puesta = true;
        }
    }
    if (!puesta) lineas << nueva;
    if (!QDir().mkpath(QFileInfo(archivo).absolutePath()))
        return QStringLiteral("no se pudo crear la carpeta de ") + archivo;
    QSaveFile f(archivo);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text)) return f.errorString();
    f.write((lineas.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    if (!f.commit()) return f.errorString();
    return {};
}
