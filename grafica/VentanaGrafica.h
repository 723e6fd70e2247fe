// SPDX-License-Identifier: GPL-3.0-or-later
// The chart window: the values of the day's files over time, each field in a pane of its own
// (or all in one, "Superponer"), the panes on one time axis, the last file followed while the
// recorder appends to it. The window only draws what its worker (datos/FuenteDatos.h) hands it.
#pragma once

#include "datos/FuenteDatos.h"
#include "grafica/Escalas.h"

#include <QCheckBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class TGrafica;

// A pane as it was laid out: where its values are drawn, and its value axes (one per unit when
// several fields with different units share it).
struct PanelGrafica {
    struct Eje {
        QString clave;  // what a fixed scale is kept under: the field's name, or "[unit]"
        QString titulo; // "P (hPa)", or the unit
        std::vector<int> campos;
        EscalaValores escala;
        bool fija = false; // the operator fixed it
        bool derecha = false;
        double borde = 0; // x of the axis line
    };
    QRectF area;
    std::vector<int> campos; // in the order drawn
    std::vector<Eje> ejes;
};

// The canvas the chart is painted on. Mouse and keys: a dragged span zooms in on it, the wheel
// zooms around the pointer, the middle button or the arrow keys pan, + and - zoom, Inicio shows
// everything; the right button opens a pane's menu; a click on a legend entry hides or shows
// its field; a vertical line follows the pointer with the values under it.
class TVistaGrafica : public QWidget {
    Q_OBJECT
  public:
    explicit TVistaGrafica(TGrafica* grafica);
    // The chart is to be painted again (its data or its layout changed).
    void Ensucia();

  protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

  private:
    TGrafica* grafica_;
    QPixmap lienzo_; // the chart without the cursor and the dragged span
    bool sucio_ = true;
    std::optional<double> arrastre_; // x where a drag of the left button began
    std::optional<double> paneo_;    // x of the middle button, while it pans
    double hasta_ = 0;               // x the drag has reached
};

class TGrafica : public QWidget {
    Q_OBJECT
  public:
    // `rutas`: the files in the order of their days (see ArchivosDelDia). With `sigue`, the last
    // one is followed (a line without its line end waits for it), and when the day changes
    // while it is the day's file, the next day's file too; the window opens at once and fills
    // as the worker reads the files. Without, every file is read whole once, before the
    // constructor returns (a chart drawn to a file). `filtro` narrows the range and the fields.
    explicit TGrafica(const QStringList& rutas, bool sigue = true, QWidget* parent = nullptr,
                      const FiltroDatos& filtro = {});
    // The records of another origin (a broker's, say), followed as they come; `nombre` says in
    // the title what they come from.
    TGrafica(std::unique_ptr<OrigenDatos> origen, const QString& nombre, QWidget* parent = nullptr,
             const FiltroDatos& filtro = {});
    ~TGrafica() override;

    static constexpr int PeriodoSigue = FuenteDatos::PeriodoSigue;
    // Fields shown at most, the first to appear; the status line says how many more there are.
    static constexpr int CamposMaximos = 64;

    // Empty when every file could be read and the values can be drawn; otherwise what went
    // wrong.
    const QString& Error() const { return error_; }
    long long Registros() const { return datos_ ? datos_->registros : 0; }
    // Fields the filter names that nothing read has.
    QStringList Desconocidos() const { return datos_ ? datos_->desconocidos : QStringList(); }
    // Of what the files held at the start, the share read (0 to 1).
    double Leido() const { return datos_ ? datos_->leido : 0; }
    // Values kept of a field (all of them, not only the points drawn).
    qsizetype Valores(const QString& campo) const;
    // A field's name as the legend and its pane give it: "P (hPa)".
    QString Etiqueta(const QString& campo) const;

    TVistaGrafica* Vista() const { return vista_; }
    QPushButton* BotRestablecer() const { return botRestablecer_; }
    QCheckBox* CkSuperponer() const { return ckSuperponer_; }
    QPushButton* BotPausa() const { return botPausa_; }
    QLabel* LetEstado() const { return letEstado_; }
    QLabel* LetValores() const { return letValores_; }

    // The time range in view (ms since the epoch).
    double X0() const { return x0_; }
    double X1() const { return x1_; }
    // The layout of the last drawing: the panes, the time axis's ticks, the legend's entries.
    const std::vector<PanelGrafica>& Paneles() const { return paneles_; }
    const QList<MarcaTiempo>& MarcasX() const { return marcasX_; }
    QStringList Leyenda() const;
    QRectF RectLeyenda(const QString& campo) const;
    // A field's line in view, one polygon per stretch without a gap (ms, value).
    std::vector<QList<QPointF>> Tramos(const QString& campo) const;
    QColor Color(const QString& campo) const;
    // The spans away within the view.
    std::vector<AusenciaDatos> Ausencias() const;
    // The readout under the cursor: the time, then "T: 21.5" for each field shown; empty while
    // there is none.
    QStringList Lectura() const { return lectura_; }
    // Pixel x of a moment, and the moment of a pixel x, on the panes.
    double XDe(double ms) const;
    double MsDe(double x) const;

    // Shows every value of the visible fields, and follows new ones again.
    void Restablece();
    // Shows [x0, x1] and stays there; within [MsMinimo, MsMaximo], from the start of year 1
    // to the end of year 9999 UTC (the years of a day's name).
    void MuestraRango(double x0, double x1);
    static constexpr double MsMinimo = -62135596800000.0;
    static constexpr double MsMaximo = 253402300800000.0;
    // A fixed scale for the axis kept under `clave` (see PanelGrafica::Eje), or none: automatic.
    void FijaEscala(const QString& clave, std::optional<std::pair<double, double>> escala);
    void MuestraCampo(int campo, bool visible);
    // The title drawn above the chart (a chart drawn to a file).
    void FijaTitulo(const QString& titulo);
    // Lays the chart out for a drawing of the given size, as DibujaArchivo does, with the view
    // last asked for; false with Error() when the values cannot be drawn.
    bool PreparaDibujo(QSize tamano);
    // Draws the chart to a PNG or SVG file of the given size; false with Error() on failure.
    bool DibujaArchivo(const QString& ruta, QSize tamano);
    // Waits, running the event loop, until the lines show the view last asked for (with every
    // file read, when not following).
    void EsperaVista();

  signals:
    // A readout has come and is shown under the cursor.
    void LecturaMostrada();

  private:
    friend class TVistaGrafica;
    struct Campo {
        QColor color;
        bool visible = true;
    };
    enum class Modo { Todo, Final, Rango };
    TGrafica(bool sigue, QWidget* parent, const FiltroDatos& filtro);
    // Takes the worker and asks for the first view.
    void Arranca(FuenteDatos* fuente);
    void AlLlegarVista(std::shared_ptr<const VistaDatos> vista);
    void AlLlegarLectura(std::shared_ptr<const LecturaDatos> lectura);
    void PideVista();
    void PideLectura(double x);
    void CambiaModo(Modo modo);
    void Desplaza(double fraccion);
    void Acerca(double factor, double centro);
    void Pausa();
    void AjustaTitulo();
    void MuestraEstado();
    // Lays out panes, axes and legend for a canvas of this size; false with errorEjes_ when a
    // value axis cannot hold the values.
    bool Dispone(QSizeF tamano);
    void Pinta(QPainter& p) const;
    void PintaCursor(QPainter& p, double x) const;
    const SerieVista* Serie(int campo) const;
    const SerieVista* Serie(const QString& nombre) const;
    int CampoEn(QPointF punto) const; // a legend entry's field, or -1
    int PanelEn(QPointF punto) const;
    void MenuPanel(int panel, QPointF punto, QPoint global);
    void PideEscala(const QString& clave, const QString& titulo, double minimo, double maximo);
    std::vector<int> CamposVisibles() const;

    FuenteDatos* fuente_;
    bool sigue_;
    FiltroDatos filtro_;
    std::shared_ptr<const VistaDatos> datos_; // the last view received
    std::vector<Campo> campos_;               // by the reader's number of the field
    std::map<QString, std::pair<double, double>> escalasFijas_;
    quint64 pedido_ = 0;     // the last request sent
    bool pidioTodos_ = true; // it asked for every field's line, those still to come too
    quint64 lecturaPedida_ = 0;
    Modo modo_ = Modo::Todo;
    double x0_ = 0, x1_ = 0; // the view
    double anchoFinal_ = 0;  // of the view that follows the end (Modo::Final)
    bool superponer_ = false;
    QString titulo_;
    QString nombreOrigen_; // in the window's title instead of the files' names, when set
    QString error_;
    QString errorEjes_; // why the values cannot be drawn, when they cannot

    // The layout.
    QSizeF tamano_;
    std::vector<PanelGrafica> paneles_;
    QList<MarcaTiempo> marcasX_;
    QRectF areaTitulo_;
    std::vector<std::pair<int, QRectF>> leyenda_;
    double izquierda_ = 0, derecha_ = 0; // the panes' x range

    std::optional<double> cursor_; // x of the cursor line
    QStringList lectura_;
    std::vector<QColor> coloresLectura_; // of each readout line: its field's, or none

    TVistaGrafica* vista_;
    QPushButton* botRestablecer_;
    QCheckBox* ckSuperponer_;
    QPushButton* botPausa_;
    QLabel* letEstado_;
    QLabel* letValores_;
    QTimer* pideVista_;
    QTimer* provisional_; // draws a moved view before its answer, when the answer is late
};

// Opens the chart of the day's file of the working folder, as its own window.
TGrafica* AbreGraficaDelDia(QWidget* padre);
