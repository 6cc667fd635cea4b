#pragma once

#include "tuneis/registo_frpc.h"

#include <QColor>
#include <QLabel>

// How the log's levels and the tunnels' states look, in the colours of the
// window's style sheet.
namespace registo_ui {

// Text colour of a log line on the dark log view; invalid: the view's own.
QColor cor_nivel(tuneis::registo::Nivel nivel);
bool negrito(tuneis::registo::Nivel nivel);

// Text colour of a tunnel's state on the white table.
QColor cor_estado(tuneis::registo::EstadoTunel::Tipo tipo);
// And of the link to the tunnel server.
QColor cor_ligacao(tuneis::registo::EstadoLigacao::Tipo tipo);

} // namespace registo_ui

// A label that keeps to one line: text wider than the label is cut with an
// ellipsis instead of widening the window; the whole text is its tooltip.
class RotuloUmaLinha : public QLabel
{
    Q_OBJECT
public:
    explicit RotuloUmaLinha(QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
};
