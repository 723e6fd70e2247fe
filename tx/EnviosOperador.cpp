// SPDX-License-Identifier: GPL-3.0-or-later
// What the operator sends: Enter in any of the nine boxes, and the eight parameter buttons.
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"
#include "util/Formato.h"

#include <QCheckBox>
#include <QLineEdit>

namespace {
// The text as it goes to the line, back as characters: a character the line cannot carry (one
// with no Latin-1 byte) is sent as "?", and the log shows the "?" that was sent.
QString ComoSeEnvia(const QString& texto) { return DeBytes(ABytes(texto)); }
} // namespace

void TForm1::Edit1KeyPress(QObject* /*Sender*/, char& Key) {
    if (Key != '\r') return;
    // Enter in any of the boxes sends the line of Edit1, not the box's own text.
    const QString texto = Edit1->text();
    EncolaTx(1, ABytes(texto));
    if (ckConEnter->isChecked()) EncolaTx(1, "\r");
    Edit1->clear();
    Memo1->Agrega(ConHora(QStringLiteral(" Envió %1").arg(ComoSeEnvia(texto))));
}

void TForm1::BotonClick(int n) {
    const QString texto = EditP[n]->text();
    EncolaTx(1, ABytes(texto));
    const bool conZ = ckAgregarZ->isChecked();
    if (conZ) EncolaTx(1, "Z");
    if (ckConEnter->isChecked()) EncolaTx(1, "\r");
    Memo1->Agrega(ConHora(QStringLiteral(" Envió %1%2")
                              .arg(ComoSeEnvia(texto), conZ ? QStringLiteral("Z") : QString())));
}
