// The chart window: the values of the day's files over time, one line per field, the last file
// followed while the recorder appends to it.
#pragma once

#include "datos/FuenteDatos.h"

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QTimer>
#include <QValueAxis>
#include <QWidget>
#include <memory>
#include <vector>

// The chart's view: a dragged rectangle zooms in (the right button zooms back out), the wheel
// zooms around the pointer, the middle button or the arrow keys pan, Inicio shows everything.
class TVistaGrafica : public QChartView {
    Q_OBJECT
  public:
    explicit TVistaGrafica(QChart* grafica, QWidget* parent = nullptr);
  signals:
    void PideRestablecer(); // Home: everything again
  protected:
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

  private:
    QPointF arrastre_;
    bool arrastrando_ = false;
};

class TGrafica : public QWidget {
    Q_OBJECT
  public:
    // `rutas`: the files in the order of their days (see ArchivosDelDia). With `sigue`, the last
    // one is followed (a line without its line end waits for it), and when the day changes
    // while it is the day's file, the next day's file too; the window opens at once and the
    // lines come as the worker has read the files. Without, every file is read whole once,
    // before the constructor returns (a chart drawn to a file).
    explicit TGrafica(const QStringList& rutas, bool sigue = true, QWidget* parent = nullptr);
    ~TGrafica() override;

    static constexpr int PeriodoSigue = FuenteDatos::PeriodoSigue;
    // Fields shown at most, the first to appear; the status line says how many more there are.
    static constexpr int CamposMaximos = 64;

    // Empty when every file could be read and the values can be drawn; otherwise what went
    // wrong.
    const QString& Error() const { return error_; }
    long long Registros() const { return datos_ ? datos_->registros : 0; }

    QChart* Grafica() const { return grafica_; }
    TVistaGrafica* Vista() const { return vista_; }
    QDateTimeAxis* EjeX() const { return ejeX_; }
    QValueAxis* EjeY() const { return ejeY_; }
    QPushButton* BotRestablecer() const { return botRestablecer_; }
    QLabel* LetEstado() const { return letEstado_; }
    QLineSeries* Serie(const QString& campo) const;
    // Values kept of a field (all of them, not only the points drawn).
    qsizetype Valores(const QString& campo) const;

    // Shows every value of the visible fields, and follows new ones again.
    void Restablece();
    // Draws the chart to a PNG or SVG file of the given size; false with Error() on failure.
    bool DibujaArchivo(const QString& ruta, QSize tamano);
    // Waits, running the event loop, until the lines show the view last asked for.
    void EsperaVista();

  protected:
    void resizeEvent(QResizeEvent* e) override;

  private:
    struct Linea {
        int campo;
        QLineSeries* serie;
        ResumenCampo resumen;
    };
    void AlLlegarVista(std::shared_ptr<const VistaDatos> vista);
    void CreaLinea(const SerieVista& s);
    void AjustaTitulo();
    void PideVista();
    void AjustaEjes();
    void AjustaFormato();
    void MuestraEstado();

    FuenteDatos* fuente_;
    std::shared_ptr<const VistaDatos> datos_; // the last view received
    std::vector<Linea> lineas_;               // in order of first appearance
    quint64 pedido_ = 0;                      // the last request sent
    bool completa_ = true;                    // showing everything: new values widen the axes
    bool ajustando_ = false;
    QString error_;
    QString errorEjes_; // why the values cannot be drawn, when they cannot

    QChart* grafica_;
    TVistaGrafica* vista_;
    QDateTimeAxis* ejeX_;
    QValueAxis* ejeY_;
    QPushButton* botRestablecer_;
    QLabel* letEstado_;
    QTimer* pideVista_;
};

// Opens the chart of the day's file of the working folder, as its own window.
TGrafica* AbreGraficaDelDia(QWidget* padre);
