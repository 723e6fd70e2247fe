#include "tests/BancoVentana.h"

#include <QPushButton>

void Programa::Inicializa() { QTest::mouseClick(form->BotAbrir, Qt::LeftButton); }

void Programa::Ticks(int n) {
    for (int i = 0; i < n; ++i) {
        QElapsedTimer intervalo;
        intervalo.start();
        while (form->Serial1.SendInProgress() && intervalo.elapsed() < form->Timer1.interval())
            QTest::qWait(1);
        form->Despacha([this] { form->Timer1Timer(); });
    }
}

void ProgramaConDispositivo::Recibe(const QByteArray& datos) {
    const size_t antes = p->PendienteRx[1].Tamano();
    dev.Escribe(datos);
    QTRY_COMPARE_WITH_TIMEOUT(p->PendienteRx[1].Tamano(), antes + size_t(datos.size()), 5000);
}

QByteArray ProgramaConDispositivo::Archivo(const char* fecha) const {
    return p.carpeta.Lee(QString("SAL_%1.Txt").arg(fecha));
}

QByteArray Ajustes(const std::vector<long long>& valores) {
    QByteArray s;
    for (long long v : valores) s += QByteArray::number(v) + "\r\n";
    return s;
}
