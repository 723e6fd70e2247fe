#include "tests/BancoVentana.h"

#include <QPushButton>

void Programa::Inicializa() { QTest::mouseClick(form->BotAbrir, Qt::LeftButton); }

QByteArray Ajustes(const std::vector<long long>& valores) {
    QByteArray s;
    for (long long v : valores) s += QByteArray::number(v) + "\r\n";
    return s;
}
