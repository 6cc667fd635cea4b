#include "ui/pagina_registo.h"

#include "tuneis/vigia_registo.h"
#include "ui/dialogos.h"
#include "ui/estilo.h"
#include "ui/registo_ui.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>
#include <QtMath>

using namespace tuneis::registo;

namespace {

const QString SEM_REGISTO = QStringLiteral("Ainda não há registo. O serviço ainda não correu.");

// A level without a valid colour leaves the foreground unset, so the view's own text colour
// applies.
QTextCharFormat formato(Nivel nivel)
{
    QTextCharFormat f;
    const QColor cor = registo_ui::cor_nivel(nivel);
    if (cor.isValid())
        f.setForeground(cor);
    if (registo_ui::negrito(nivel))
        f.setFontWeight(QFont::Bold);
    return f;
}

// The whole line behind each shown one, for "Copiar" and the tooltip; and
// where its lines begin, in characters: the first, and those it wraps to.
class Original : public QTextBlockUserData
{
public:
    Original(QString t, int p, int s) : texto(std::move(t)), primeira(p), seguintes(s) {}
    QString texto;
    int primeira;
    int seguintes;
};

// The plain text layout, but a line's wrapped part goes under its message
// rather than under its time, and a line that continues the entry above
// goes under that entry's message. Every layout of a block is followed by
// a call here before it is painted, so the block is laid out again here.
class DisposicaoRegisto : public QPlainTextDocumentLayout
{
public:
    using QPlainTextDocumentLayout::QPlainTextDocumentLayout;

    QRectF blockBoundingRect(const QTextBlock& b) const override
    {
        const QRectF r = QPlainTextDocumentLayout::blockBoundingRect(b);
        return recuar(b) ? QPlainTextDocumentLayout::blockBoundingRect(b) : r;
    }

private:
    // The entry a line without time nor level goes on: the line above with both.
    static QTextBlock entrada(const QTextBlock& b)
    {
        for (QTextBlock p = b.previous(); p.isValid(); p = p.previous()) {
            const auto* o = static_cast<const Original*>(p.userData());
            if (o && o->primeira == 0 && o->seguintes > 0)
                return p;
        }
        return QTextBlock();
    }

    // The width of the first n characters of b's first line as laid out.
    qreal largura_inicial(const QTextBlock& b, int n) const
    {
        if (!b.isValid())
            return QFontMetricsF(document()->defaultFont()).horizontalAdvance(QString(n, u' '));
        if (b.layout()->lineCount() == 0)
            QPlainTextDocumentLayout::blockBoundingRect(b);
        const QTextLine l = b.layout()->lineAt(0);
        return l.isValid() ? l.cursorToX(n) - l.x() : 0.0;
    }

    bool recuar(const QTextBlock& b) const
    {
        const auto* o = static_cast<const Original*>(b.userData());
        QTextLayout* tl = b.layout();
        if (!o || (o->primeira == 0 && o->seguintes == 0) || !tl || tl->lineCount() == 0)
            return false;
        const qreal margem = document()->documentMargin();
        // The width the plain layout gave its lines, as the first one tells.
        const QTextLine primeira = tl->lineAt(0);
        const qreal largura = primeira.width() + primeira.x() - margem;
        if (largura <= 0 || largura > 1e6) // not wrapped
            return false;
        // Measured on the entry's own first line, as drawn: a header's
        // characters may not be as wide as the document's font says.
        const QTextBlock cabeca = o->primeira == 0 ? b : entrada(b);
        // Never more than half the width: the message keeps room to read.
        const auto x = [&](int n) { return n == 0 ? 0.0 : qMin(largura_inicial(cabeca, n), largura / 2); };
        const qreal x0 = x(o->primeira);
        const qreal x1 = o->primeira == 0 ? x(o->seguintes) : x0;
        if (qFuzzyCompare(tl->lineAt(0).x() + 1, margem + x0 + 1) &&
            (tl->lineCount() == 1 || qFuzzyCompare(tl->lineAt(1).x() + 1, margem + x1 + 1)))
            return false;
        qreal y = 0;
        tl->beginLayout();
        for (int i = 0;; ++i) {
            QTextLine l = tl->createLine();
            if (!l.isValid())
                break;
            const qreal recuo = i == 0 ? x0 : x1;
            l.setLeadingIncluded(true);
            l.setLineWidth(largura - recuo);
            l.setPosition(QPointF(margem + recuo, y));
            y += l.height();
            if (l.leading() < 0)
                y += qCeil(l.leading());
        }
        tl->endLayout();
        // The scroll bar counts lines.
        const int antes = document()->lineCount();
        QTextBlock bloco = b;
        bloco.setLineCount(tl->lineCount());
        if (document()->lineCount() != antes)
            emit const_cast<DisposicaoRegisto*>(this)->documentSizeChanged(documentSize());
        return true;
    }
};

// Where a shown line's message begins, in characters; past this, its
// wrapped part goes under the tunnel's name instead.
constexpr int RECUO_MAXIMO = 40;

// Nivel::Nenhum gives a null string, which texto_mostrado still pads to the width of the level
// column.
QString palavra(Nivel nivel)
{
    switch (nivel) {
    case Nivel::Detalhe: return QStringLiteral("Debug");
    case Nivel::Info: return QStringLiteral("Info");
    case Nivel::Aviso: return QStringLiteral("Aviso");
    case Nivel::Erro: return QStringLiteral("Erro");
    case Nivel::Nenhum: break;
    }
    return QString();
}

QPushButton* botao(const QString& texto, QWidget* pai)
{
    auto* b = new QPushButton(texto, pai);
    b->setObjectName(QStringLiteral("secundario"));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

// The watcher must not be null here. The widgets come first because mostrar_tudo uses the view and
// the check box. A watcher that has already read will not announce those lines again to this page,
// so they are fetched directly.
PaginaRegisto::PaginaRegisto(VigiaRegisto* vigia, QWidget* parent) : Pagina(parent), vigia_(vigia)
{
    construir_interface();
    connect(vigia, &VigiaRegisto::linhas_lidas, this, &PaginaRegisto::receber);
    if (vigia->lido())
        mostrar_tudo();
}

void PaginaRegisto::construir_interface()
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(40, 28, 40, 20);
    v->setSpacing(14);

    auto* titulo = new QLabel(QStringLiteral("Registo do túnel"), this);
    titulo->setObjectName(QStringLiteral("titulo"));
    v->addWidget(titulo);

    auto* linha = new QHBoxLayout;
    auto* onde = new RotuloUmaLinha(this);
    onde->setObjectName(QStringLiteral("sub"));
    const QString pasta = vigia_ ? vigia_->dir_logs() : QString();
    onde->setText(QDir::toNativeSeparators(pasta + QStringLiteral("/frpc_out.log, frpc_err.log")));
    onde->setToolTip(onde->text());
    linha->addWidget(onde, 1);
    filtro_ = new QCheckBox(QStringLiteral("Só avisos e erros"), this);
    linha->addWidget(filtro_);
    rotulo_tunel_ = new QLabel(this);
    rotulo_tunel_->setObjectName(QStringLiteral("sub"));
    rotulo_tunel_->hide();
    linha->addWidget(rotulo_tunel_);
    todos_ = botao(QStringLiteral("Todos os túneis"), this);
    todos_->hide();
    linha->addWidget(todos_);
    copiar_ = botao(QStringLiteral("Copiar"), this);
    abrir_ = botao(QStringLiteral("Abrir pasta"), this);
    linha->addWidget(copiar_);
    linha->addWidget(abrir_);
    v->addLayout(linha);

    vista_ = new QPlainTextEdit(this);
    // Its own document, so that the view wires itself to the layout.
    auto* documento = new QTextDocument(vista_);
    documento->setDocumentLayout(new DisposicaoRegisto(documento));
    vista_->setDocument(documento);
    vista_->setReadOnly(true);
    // Wrapped, so that the message is never off to the right and the last
    // line never under a horizontal scroll bar.
    vista_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    vista_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    vista_->setFont(fonte_fixa());
    vista_->viewport()->installEventFilter(this);
    vista_->setMaximumBlockCount(LeitorRegisto::MAX_LINHAS);
    vista_->setUndoRedoEnabled(false);
    v->addWidget(vista_, 1);

    connect(filtro_, &QCheckBox::toggled, this, &PaginaRegisto::mostrar_tudo);
    connect(copiar_, &QPushButton::clicked, this, &PaginaRegisto::copiar);
    connect(todos_, &QPushButton::clicked, this, [this] { filtrar_tunel(QString()); });
    connect(abrir_, &QPushButton::clicked, this, &PaginaRegisto::abrir_pasta);
}

void PaginaRegisto::atualizar()
{
    if (vigia_)
        vigia_->ler_agora();
}

bool PaginaRegisto::passa(const LinhaLida& l) const
{
    if (!tunel_.isEmpty() && l.tunel != tunel_)
        return false;
    return !filtro_->isChecked() || l.nivel == Nivel::Aviso || l.nivel == Nivel::Erro;
}

QString PaginaRegisto::texto_mostrado(const Partes& p)
{
    if (p.hora.isEmpty())
        return p.mensagem;
    // Padding to five keeps the columns in line: time 12:00:00, level Info, tunnel a and message
    // ok give "12:00:00  Info   a  ok".
    QString r = p.hora + QStringLiteral("  ") + palavra(p.nivel).leftJustified(5) + QStringLiteral("  ");
    if (!p.tunel.isEmpty())
        r += p.tunel + QStringLiteral("  ");
    return r + p.mensagem;
}

void PaginaRegisto::filtrar_tunel(const QString& nome)
{
    // Set before the rebuild, because passa compares each line with it. An empty name hides the
    // label and its button and lets all tunnels through.
    tunel_ = nome;
    rotulo_tunel_->setText(QStringLiteral("Túnel: %1").arg(nome));
    rotulo_tunel_->setVisible(!nome.isEmpty());
    todos_->setVisible(!nome.isEmpty());
    mostrar_tudo();
}

QStringList PaginaRegisto::originais() const
{
    QStringList r;
    for (QTextBlock b = vista_->document()->begin(); b.isValid(); b = b.next()) {
        // An empty document still has one block, which carries no original; skipping it makes the
        // result an empty list.
        if (const auto* o = static_cast<const Original*>(b.userData()))
            r << o->texto;
    }
    return r;
}

bool PaginaRegisto::eventFilter(QObject* alvo, QEvent* e)
{
    if (alvo == vista_->viewport() && e->type() == QEvent::ToolTip) {
        const auto* ajuda = static_cast<QHelpEvent*>(e);
        const QTextBlock b = vista_->cursorForPosition(ajuda->pos()).block();
        if (const auto* o = static_cast<const Original*>(b.userData()))
            QToolTip::showText(ajuda->globalPos(), o->texto, vista_->viewport());
        else
            QToolTip::hideText();
        // The event is reported as handled so that the view does not go on to its own tooltip.
        return true;
    }
    return Pagina::eventFilter(alvo, e);
}

void PaginaRegisto::receber(const QList<LinhaLida>& linhas, bool inicial)
{
    // The batch itself is not used on the initial reading: the rebuild takes the watcher's full
    // list, and appending the batch as well would show its lines twice.
    if (inicial)
        mostrar_tudo();
    else
        acrescentar(linhas);
}

void PaginaRegisto::mostrar_tudo()
{
    vista_->clear();
    mostradas_ = 0;
    recuo_ = 0;
    if (!vigia_)
        return;
    vista_->setPlaceholderText(vigia_->lido() && !vigia_->ha_registo() ? SEM_REGISTO : QString());
    acrescentar(vigia_->linhas());
    vista_->verticalScrollBar()->setValue(vista_->verticalScrollBar()->maximum());
}

void PaginaRegisto::acrescentar(const QList<LinhaLida>& linhas)
{
    if (vigia_)
        vista_->setPlaceholderText(vigia_->ha_registo() ? QString() : SEM_REGISTO);
    // Follows the end only when the operator has not scrolled up to read.
    QScrollBar* barra = vista_->verticalScrollBar();
    const bool no_fim = barra->value() >= barra->maximum() - 1;
    QTextCursor c(vista_->document());
    c.movePosition(QTextCursor::End);
    c.beginEditBlock();
    for (const LinhaLida& l : linhas) {
        if (!passa(l))
            continue;
        const Partes p = partir(l.texto, l.tunel);
        if (mostradas_++ > 0)
            c.insertBlock();
        const QString texto = texto_mostrado(p);
        c.insertText(texto, formato(l.nivel));
        // A line without time nor level goes on the entry above.
        int primeira = recuo_;
        if (!p.hora.isEmpty()) {
            const int mensagem = int(texto.size() - p.mensagem.size());
            recuo_ = mensagem <= RECUO_MAXIMO || p.tunel.isEmpty() ? mensagem : int(mensagem - p.tunel.size() - 2);
            primeira = 0;
        }
        c.block().setUserData(new Original(l.texto, primeira, recuo_));
    }
    c.endEditBlock();
    if (no_fim)
        barra->setValue(barra->maximum());
}

// Copies what the filters let through, in its original form and not as displayed.
void PaginaRegisto::copiar() { QGuiApplication::clipboard()->setText(originais().join(QLatin1Char('\n'))); }

void PaginaRegisto::abrir_pasta()
{
    const QString pasta = vigia_ ? vigia_->dir_logs() : QString();
    // Before the service first ran there is no folder to open yet.
    QDir().mkpath(pasta);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(pasta)))
        dialogos::aviso(this, QStringLiteral("Registo do túnel"),
                        QStringLiteral("Não foi possível abrir a pasta %1.").arg(QDir::toNativeSeparators(pasta)));
}
