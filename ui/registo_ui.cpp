/*
 * Maps log levels, tunnel states and link states to text colours, and draws a label's text on a
 * single line. The colour functions keep no state: values without a colour of their own leave the
 * switch and take the default after it. In the label, the size policy and hints let the layout
 * shrink it, and painting then fits the text to the width it got.
 */
#include "ui/registo_ui.h"

#include <QPainter>
#include <QStyle>

using namespace tuneis::registo;

namespace registo_ui {

QColor cor_nivel(Nivel nivel)
{
    switch (nivel) {
    case Nivel::Aviso: return QColor(0xf5, 0x9e, 0x0b);   // #f59e0b
    case Nivel::Erro: return QColor(0xef, 0x44, 0x44);    // #ef4444
    case Nivel::Detalhe: return QColor(0x94, 0xa3, 0xb8); // #94a3b8
    case Nivel::Info:
    case Nivel::Nenhum: break;
    }
    // Not a usable colour: a caller tests isValid() first. The two state functions below fall back
    // to a real grey instead.
    return QColor();
}

bool negrito(Nivel nivel) { return nivel == Nivel::Aviso || nivel == Nivel::Erro; }

QColor cor_estado(EstadoTunel::Tipo tipo)
{
    switch (tipo) {
    case EstadoTunel::Tipo::Ativo: return QColor(0x16, 0xa3, 0x4a);       // #16a34a
    case EstadoTunel::Tipo::Recusado: return QColor(0xdc, 0x26, 0x26);    // #dc2626
    case EstadoTunel::Tipo::SemResposta: return QColor(0xd9, 0x77, 0x06); // #d97706
    case EstadoTunel::Tipo::ALigar:
    case EstadoTunel::Tipo::Desligado: break;
    }
    return QColor(0x64, 0x74, 0x8b); // #64748b
}

QColor cor_ligacao(EstadoLigacao::Tipo tipo)
{
    switch (tipo) {
    case EstadoLigacao::Tipo::Ligado: return QColor(0x16, 0xa3, 0x4a);
    case EstadoLigacao::Tipo::TokenRecusado: return QColor(0xdc, 0x26, 0x26);
    case EstadoLigacao::Tipo::Inacessivel: return QColor(0xd9, 0x77, 0x06);
    case EstadoLigacao::Tipo::ALigar:
    case EstadoLigacao::Tipo::Desconhecida: break;
    }
    return QColor(0x64, 0x74, 0x8b);
}

} // namespace registo_ui

RotuloUmaLinha::RotuloUmaLinha(QWidget* parent) : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// One line high also while empty: the rows below keep their place.
QSize RotuloUmaLinha::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    // With a font height of 16, margins of 2 above and below and a smaller QLabel hint, the height
    // is 20.
    return QSize(0, qMax(QLabel::minimumSizeHint().height(), fontMetrics().height() + m.top() + m.bottom()));
}

QSize RotuloUmaLinha::sizeHint() const { return QSize(QLabel::sizeHint().width(), minimumSizeHint().height()); }

void RotuloUmaLinha::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(foregroundRole()));
    const QRect r = contentsRect();
    // Cut at each paint, so text() stays whole and a wider label shows more of it.
    p.drawText(r, int(alignment()) | Qt::TextSingleLine, fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
}
