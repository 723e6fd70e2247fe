// SPDX-License-Identifier: GPL-3.0-or-later
// The window's controls, one row each: name, kind, place, size, caption or initial text, font
// and tab order, as the window is designed.
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <climits>
#include <map>
#include <variant>
#include <vector>

namespace {
// The font of a control: pixel height (0: the window's font), bold, family (empty: the
// window's).
struct Letra {
    int pixeles = 0;
    bool negrita = false;
    const char* familia = "";
};
constexpr Letra Normal{}, Chica{11}, Media{13}, Grande{16, true}, Banner{19, true, "Courier New"};
constexpr int SinTab = -1; // not a tab stop

// Where the control goes; its kind follows from the member's type.
using Destino = std::variant<QLabel**, QPushButton**, QLineEdit**, QCheckBox**, TMemo**>;

struct Control {
    const char* nombre;
    Destino destino;
    int x, y, ancho, alto;
    const char* texto;
    Letra letra;
    int tab;
    bool marcada = false; // a check box's initial state
};

// What each kind needs beyond the row.
QWidget* Crea(QLabel** d, const QString& texto, QWidget* padre) {
    *d = new QLabel(texto, padre);
    (*d)->setTextFormat(Qt::PlainText); // device text that looks like markup is shown as it is
    return *d;
}
QWidget* Crea(QPushButton** d, const QString& texto, QWidget* padre) {
    *d = new QPushButton(texto, padre);
    // Return and Enter press the focused button, as Space does. Qt does that only for buttons
    // in a dialog unless told; Enter in an edit box stays the box's own key.
    (*d)->setAutoDefault(true);
    return *d;
}
QWidget* Crea(QLineEdit** d, const QString& texto, QWidget* padre) {
    *d = new QLineEdit(texto, padre);
    (*d)->setMaxLength(INT_MAX); // a line of any length stays whole
    return *d;
}
QWidget* Crea(QCheckBox** d, const QString& texto, QWidget* padre) {
    *d = new QCheckBox(texto, padre);
    // A check box covers what lies under it: the banner's lines grow under the boxes, and its
    // text would otherwise show through theirs.
    (*d)->setBackgroundRole(QPalette::Button);
    (*d)->setAutoFillBackground(true);
    return *d;
}
QWidget* Crea(TMemo** d, const QString&, QWidget* padre) {
    *d = new TMemo(padre);
    return *d;
}
} // namespace

void TForm1::CreaControles() {
    const std::vector<Control> controles = {
        {"Label4", &Label4, 16, 216, 73, 20, "A Enviar:", Grande, SinTab},
        {"Label1", &Label1, 16, 248, 81, 20, "Recibido :", Grande, SinTab},
        {"LetAbierto", &LetAbierto, 432, 8, 101, 16, "Puerto 1 Cerrado", Media, SinTab},
        {"Letrero", &Letrero, 16, 280, 44, 22, "....", Banner, SinTab},
        {"BotAbrir", &BotAbrir, 8, 3, 97, 33, "Inicializa", Normal, 0},
        {"BotSelPuerto1", &BotSelPuerto1, 112, 3, 105, 33, "Puerto 1", Normal, 1},
        {"BotCerrar", &BotCerrar, 224, 3, 97, 33, "Cerrar Puerto", Normal, 2},
        {"BotSalir", &BotSalir, 328, 3, 98, 33, "Salir", Normal, 3},
        // Fourth in the tab order, but the log takes focus only by click.
        {"Memo1", &Memo1, 13, 352, 532, 153, "", Normal, SinTab},
        {"Edit2", &Edit2, 120, 245, 385, 28, "", Grande, 5},
        {"Edit1", &Edit1, 120, 213, 385, 28, "", Grande, 6},
        {"Boton1", &Boton[1], 8, 50, 97, 33, "Parámetro 1", Chica, 13},
        {"EditP1", &EditP[1], 120, 53, 177, 28, "A", Grande, 17},
        {"Boton2", &Boton[2], 8, 90, 97, 33, "Parámetro 2", Chica, 7},
        {"EditP2", &EditP[2], 120, 93, 177, 28, "B", Grande, 18},
        {"Boton3", &Boton[3], 8, 130, 97, 33, "Parámetro 3", Chica, 8},
        {"EditP3", &EditP[3], 120, 133, 177, 28, "C", Grande, 19},
        {"Boton4", &Boton[4], 8, 170, 97, 33, "Parámetro 4", Chica, 9},
        {"EditP4", &EditP[4], 120, 173, 177, 28, "D", Grande, 20},
        {"Boton5", &Boton[5], 312, 50, 97, 33, "Parámetro 5", Chica, 21},
        {"EditP5", &EditP[5], 416, 53, 177, 28, "E", Grande, 25},
        {"Boton6", &Boton[6], 312, 90, 97, 33, "Parámetro 6", Chica, 22},
        {"EditP6", &EditP[6], 416, 93, 177, 28, "F", Grande, 26},
        {"Boton7", &Boton[7], 312, 130, 97, 33, "Parámetro 7", Chica, 23},
        {"EditP7", &EditP[7], 416, 133, 177, 28, "G", Grande, 27},
        {"Boton8", &Boton[8], 312, 170, 97, 33, "Parámetro 8", Chica, 24},
        {"EditP8", &EditP[8], 416, 173, 177, 28, "H", Grande, 28},
        {"BotLimpiar", &BotLimpiar, 512, 210, 81, 33, "Limpiar", Chica, 10},
        {"BotIniciarCNC", &BotIniciarCNC, 512, 247, 81, 31, "Iniciar CNC", Chica, 31},
        {"ckAgregarZ", &ckAgregarZ, 472, 280, 129, 17, "Agregar Z", Media, 29, true},
        {"ckConEnter", &ckConEnter, 472, 304, 129, 17, "Agregar Enter #13", Media, 11},
        {"ckModoCNC", &ckModoCNC, 472, 328, 129, 17, "Modo CNC", Media, 30},
        {"ckDatalogger", &ckDatalogger, 320, 280, 129, 17, "Modo Datalogger", Media, 32},
        {"ckSoloArchivo", &ckSoloArchivo, 320, 304, 151, 17, "Solamente a Archivo", Media, 33},
    };

    std::map<int, QWidget*> orden;
    for (const Control& c : controles) {
        const QString texto = QString::fromUtf8(c.texto);
        QWidget* w = std::visit([&](auto d) { return Crea(d, texto, this); }, c.destino);
        w->setObjectName(QString::fromLatin1(c.nombre));
        w->setGeometry(c.x, c.y, c.ancho, c.alto);
        if (c.letra.pixeles > 0) {
            QFont f;
            if (*c.letra.familia) f.setFamilies({QString::fromLatin1(c.letra.familia)});
            f.setPixelSize(c.letra.pixeles);
            f.setBold(c.letra.negrita);
            w->setFont(f);
        }
        if (c.marcada) (*std::get<QCheckBox**>(c.destino))->setChecked(true);
        if (c.tab != SinTab) orden[c.tab] = w;
    }
    Letrero->adjustSize(); // the banner grows with its text

    // The command job's status line is no part of the window's design: it takes the free space
    // under the log, as wide as the log, and follows it down (ColocaEstadoCNC).
    Crea(&LetEstadoCNC, QString(), this);
    LetEstadoCNC->setObjectName(QStringLiteral("LetEstadoCNC"));
    QFont media;
    media.setPixelSize(Media.pixeles);
    LetEstadoCNC->setFont(media);
    LetEstadoCNC->resize(Memo1->width(), 17);
    ColocaEstadoCNC();
    setObjectName(QStringLiteral("Form1"));

    QWidget* anterior = nullptr;
    for (const auto& [tab, w] : orden) {
        w->setFocusPolicy(Qt::StrongFocus);
        if (anterior) setTabOrder(anterior, w);
        anterior = w;
    }
}
