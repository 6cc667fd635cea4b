#include "ui/janela_velmora.h"

#include "base/definicoes.h"
#include "base/trabalho.h"
#include "service/servico.h"
#include "tuneis/vigia_registo.h"
#include "ui/estilo.h"
#include "ui/pagina_config.h"
#include "ui/pagina_registo.h"
#include "ui/pagina_servico.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <memory>

JanelaVelmora::JanelaVelmora(QWidget* parent, Inicio inicio) : QMainWindow(parent)
{
    build_ui(inicio);
    setStyleSheet(CSS);
    connect(&base::Trabalhos::todos(), &base::Trabalhos::terminaram, this, &JanelaVelmora::fechar_quando_livre);
    if (inicio == Inicio::Imediato) {
        navegar(Pag::Servico);
        return;
    }
    // Only the look of the first page: no state is read before preparar().
    stack_->setCurrentIndex(0);
    for (int i = 0; i < nav_.size(); ++i)
        definir_papel(nav_[i], i == 0 ? QStringLiteral("nav_ativo") : QStringLiteral("nav"));
    for (Pagina* p : paginas_)
        p->a_preparar();
}

QFuture<tuneis::Arranque> JanelaVelmora::preparar()
{
    vigia_->iniciar();
    auto ficha = base::Trabalhos::todos().abrir();
    auto pronta = std::make_shared<QPromise<tuneis::Arranque>>();
    pronta->start();
    base::continuar(base::correr([] { return tuneis::preparar_arranque(); }), this,
                    [this, ficha, pronta](QFuture<tuneis::Arranque> f) {
                        const tuneis::Arranque arranque = f.result();
                        servico::configurar(arranque.definicoes.pastas);
                        // The start-up already tells a store that cannot be read: one fault, one box.
                        const QFuture<void> lista = config_->carregar(PaginaConfig::Aviso::SoNaPagina);
                        const QFuture<void> estado = servico_->verificar();
                        // Ready once both pages show their first state.
                        base::continuar(lista, this, [this, estado, ficha, pronta, arranque](QFuture<void>) {
                            base::continuar(estado, this, [ficha, pronta, arranque](QFuture<void>) {
                                pronta->addResult(arranque);
                                pronta->finish();
                            });
                        });
                    });
    return pronta->future();
}

void JanelaVelmora::build_ui(Inicio inicio)
{
    setWindowTitle(QStringLiteral("Velmora"));
    setMinimumSize(720, 500);

    auto* central = new QWidget(this);
    auto* h = new QHBoxLayout(central);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);

    auto* lateral = new QWidget(central);
    lateral->setObjectName(QStringLiteral("lateral"));
    lateral->setAttribute(Qt::WA_StyledBackground, true);
    lateral->setFixedWidth(160);
    auto* v = new QVBoxLayout(lateral);
    v->setContentsMargins(10, 20, 10, 20);
    v->setSpacing(4);

    auto* nome = new QLabel(QStringLiteral("Velmora"), lateral);
    nome->setStyleSheet(QStringLiteral("color: #f1f5f9; font-size: 15px; font-weight: bold; padding: 0 8px 16px 8px;"));
    v->addWidget(nome);

    // One reader of frpc's log for the three pages that show what it says.
    vigia_ = new tuneis::registo::VigiaRegisto(base::pastas().logs(), this, inicio == Inicio::Imediato);
    stack_ = new QStackedWidget(central);
    servico_ = new PaginaServico(stack_);
    config_ = new PaginaConfig(stack_, inicio == Inicio::Imediato);
    registo_ = new PaginaRegisto(vigia_, stack_);
    servico_->definir_vigia(vigia_);
    config_->definir_vigia(vigia_);
    paginas_ = {servico_, config_, registo_};
    const QStringList rotulos = {QStringLiteral("Serviço"), QStringLiteral("Configuração"), QStringLiteral("Registo")};
    for (int i = 0; i < paginas_.size(); ++i) {
        stack_->addWidget(paginas_[i]);
        auto* b = new QPushButton(rotulos[i], lateral);
        b->setObjectName(QStringLiteral("nav"));
        b->setCursor(Qt::PointingHandCursor);
        connect(b, &QPushButton::clicked, this, [this, i] { navegar(Pag(i)); });
        v->addWidget(b);
        nav_.append(b);
    }
    v->addStretch();

    auto* versao = new QLabel(QStringLiteral("v") + QLatin1String(base::APP_VERSION), lateral);
    versao->setStyleSheet(QStringLiteral("color: #475569; font-size: 11px; padding: 0 8px;"));
    v->addWidget(versao);

    h->addWidget(lateral);
    h->addWidget(stack_);
    setCentralWidget(central);
}

void JanelaVelmora::navegar(Pag pagina)
{
    const int idx = int(pagina);
    if (idx < 0 || idx >= paginas_.size())
        return;
    stack_->setCurrentIndex(idx);
    for (int i = 0; i < nav_.size(); ++i)
        definir_papel(nav_[i], i == idx ? QStringLiteral("nav_ativo") : QStringLiteral("nav"));
    paginas_[idx]->atualizar();
}

void JanelaVelmora::closeEvent(QCloseEvent* e)
{
    for (Pagina* p : paginas_) {
        if (!p->pode_fechar()) {
            e->ignore();
            return;
        }
    }
    // Something slow is running: the window closes once it has ended.
    if (base::Trabalhos::todos().activos() > 0) {
        fechar_no_fim_ = true;
        e->ignore();
        return;
    }
    QMainWindow::closeEvent(e);
}

void JanelaVelmora::fechar_quando_livre()
{
    if (!fechar_no_fim_)
        return;
    fechar_no_fim_ = false;
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}
