// The chart window: the values of the day's files over time, one line per field, the last file
// followed while the recorder appends to it.
#pragma once

#include "datos/LectorDatos.h"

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
    // while it is the day's file, the next day's file too; without, every file is read whole
    // once (a chart drawn to a file).
    explicit TGrafica(const QStringList& rutas, bool sigue = true, QWidget* parent = nullptr);
    ~TGrafica() override;

    static constexpr int PeriodoSigue = 250; // ms between looks at the followed file

    // Empty when every file could be read; otherwise what went wrong.
    const QString& Error() const { return error_; }
    long long Registros() const { return lector_.Registros(); }

    QChart* Grafica() const { return grafica_; }
    TVistaGrafica* Vista() const { return vista_; }
    QDateTimeAxis* EjeX() const { return ejeX_; }
    QValueAxis* EjeY() const { return ejeY_; }
    QPushButton* BotRestablecer() const { return botRestablecer_; }
    QLabel* LetEstado() const { return letEstado_; }
    QLineSeries* Serie(const QString& campo) const;
    // Values kept of a field (all of them, not only the points drawn).
    qsizetype Valores(const QString& campo) const;

    // Reads what was appended to the followed file (the timer's work; tests call it too).
    void TimerSigueTimer();
    // Shows every value of the visible fields, and follows new ones again.
    void Restablece();
    // Draws the chart to a PNG or SVG file of the given size; false with Error() on failure.
    bool DibujaArchivo(const QString& ruta, QSize tamano);

  protected:
    void resizeEvent(QResizeEvent* e) override;

  private:
    struct Campo {
        std::vector<double> x, y;
        double menor = 0, mayor = 0;
        QLineSeries* linea = nullptr;
    };
    void Agrega(const MomentoRegistro& m, std::span<const ValorCampo> v);
    void CreaLineas();
    void AjustaTitulo();
    void Redibuja();
    void PideRedibujo();
    void AjustaEjes();
    void AjustaFormato();
    void MuestraEstado(const QString& error);

    QStringList rutas_;
    std::vector<std::unique_ptr<ArchivoDatos>> archivos_;
    LectorDatos lector_;
    std::vector<Campo> campos_;
    int diaSeguido_ = 0;   // the day's date when the followed file was the day's file
    bool completa_ = true; // showing everything: new values widen the axes
    bool ajustando_ = false;
    bool nuevos_ = false;
    QString error_;

    QChart* grafica_;
    TVistaGrafica* vista_;
    QDateTimeAxis* ejeX_;
    QValueAxis* ejeY_;
    QPushButton* botRestablecer_;
    QLabel* letEstado_;
    QTimer* TimerSigue;
    QTimer* redibujo_;
};

// Opens the chart of the day's file of the working folder, as its own window.
TGrafica* AbreGraficaDelDia(QWidget* padre);
