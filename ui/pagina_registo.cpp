#include "ui/pagina_registo.h"

#include "tuneis/vigia_registo.h"
#include "ui/dialogos.h"
#include "ui/estilo.h"
#include "ui/registo_ui.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

using namespace tuneis::registo;

namespace {

const QString SEM_REGISTO = QStringLiteral("Ainda não há registo. O serviço ainda não correu.");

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

// The whole line behind each shown one, for "Copiar" and the tooltip.
class Original : public QTextBlockUserData
{
public:
    explicit Original(QString t) : texto(std::move(t)) {}
    QString texto;
};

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
    QString r = p.hora + QStringLiteral("  ") + palavra(p.nivel).leftJustified(5) + QStringLiteral("  ");
    if (!p.tunel.isEmpty())
        r += p.tunel + QStringLiteral("  ");
    return r + p.mensagem;
}

void PaginaRegisto::filtrar_tunel(const QString& nome)
{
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
        return true;
    }
    return Pagina::eventFilter(alvo, e);
}

void PaginaRegisto::receber(const QList<LinhaLida>& linhas, bool inicial)
{
    if (inicial)
        mostrar_tudo();
    else
        acrescentar(linhas);
}

void PaginaRegisto::mostrar_tudo()
{
    vista_->clear();
    mostradas_ = 0;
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
        c.insertText(texto_mostrado(p), formato(l.nivel));
        c.block().setUserData(new Original(l.texto));
    }
    c.endEditBlock();
    if (no_fim)
        barra->setValue(barra->maximum());
}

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
