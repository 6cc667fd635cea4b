#include "ui/janela_velmora.h"

#include "base/definicoes.h"
#include "base/trabalho.h"
#include "tuneis/vigia_registo.h"
#include "ui/espera.h"
#include "ui/estilo.h"
#include "ui/linha_central.h"
#include "ui/pagina_config.h"
#include "ui/pagina_registo.h"
#include "ui/pagina_servico.h"
#include "ui/preferencias.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QVBoxLayout>
#include <memory>

namespace {

const QString CHAVE_GEOMETRIA = QStringLiteral("janela/geometria");
const QString CHAVE_MAXIMIZADA = QStringLiteral("janela/maximizada");
const QString CHAVE_PAGINA = QStringLiteral("janela/pagina");
// What a machine's tunnels table needs with its longest names, states and
// reasons, and the log's lines.
const QSize CONTEUDO(2400, 1350);
const QSize MINIMO(720, 500);

} // namespace

JanelaVelmora::JanelaVelmora(const tuneis::Contexto& contexto, QWidget* parent, Inicio inicio)
    : QMainWindow(parent), contexto_(contexto), inicio_(inicio)
{
    // Before the widgets: each is polished once, under the window's rules.
    setStyleSheet(CSS);
    construir_interface();
    const int pagina =
        qBound(0, preferencias(contexto_.definicoes())->value(CHAVE_PAGINA, 0).toInt(), int(paginas_.size()) - 1);
    if (inicio == Inicio::Imediato) {
        // Nothing waits on a window that reads at once: every page is there.
        JanelaVelmora::pagina(Pag::Config);
        JanelaVelmora::pagina(Pag::Registo);
        // Once the pages are there: the minimum is theirs.
        restaurar_geometria();
        navegar(Pag(pagina));
        return;
    }
    // Only the look of the page: no state is read before preparar().
    JanelaVelmora::pagina(Pag(pagina));
    restaurar_geometria();
    pilha_->setCurrentIndex(pagina);
    for (int i = 0; i < nav_.size(); ++i)
        definir_papel(nav_[i], i == pagina ? QStringLiteral("nav_ativo") : QStringLiteral("nav"));
    servico_->a_preparar();
}

Pagina* JanelaVelmora::pagina(Pag p)
{
    const int i = int(p);
    if (paginas_[i])
        return paginas_[i];
    // Before the preparation a page only shows that it is preparing.
    const bool ler = inicio_ == Inicio::Imediato || preparado_;
    Pagina* nova = nullptr;
    if (p == Pag::Config) {
        // Built after the preparation, it reads at once; the preparation
        // has told any fault of the store already.
        config_ = new PaginaConfig(contexto_, pilha_, inicio_ == Inicio::Imediato);
        if (preparado_)
            config_->carregar(PaginaConfig::Aviso::SoNaPagina);
        config_->definir_vigia(vigia_);
        connect(config_, &PaginaConfig::ver_registo, this, [this](const QString& tunel) {
            navegar(Pag::Registo);
            pagina_registo()->filtrar_tunel(tunel);
        });
        nova = config_;
    } else {
        registo_ = new PaginaRegisto(vigia_, pilha_);
        nova = registo_;
    }
    QWidget* lugar = pilha_->widget(i);
    const bool atual = pilha_->currentIndex() == i;
    pilha_->insertWidget(i, nova);
    pilha_->removeWidget(lugar);
    delete lugar;
    if (atual)
        pilha_->setCurrentIndex(i);
    paginas_[i] = nova;
    // Never so narrow that a page's buttons are cut.
    setMinimumSize(MINIMO.expandedTo(QMainWindow::minimumSizeHint()));
    if (!ler)
        nova->a_preparar();
    return nova;
}

PaginaConfig* JanelaVelmora::pagina_config() { return static_cast<PaginaConfig*>(pagina(Pag::Config)); }

PaginaRegisto* JanelaVelmora::pagina_registo() { return static_cast<PaginaRegisto*>(pagina(Pag::Registo)); }

QSize JanelaVelmora::tamanho_inicial(const QRect& disponivel)
{
    // The table and the log read better the wider they are: the screen's
    // 90 %, up to what the largest of them needs.
    const QSize limite = disponivel.size() * 9 / 10;
    return CONTEUDO.boundedTo(limite).expandedTo(MINIMO);
}

void JanelaVelmora::restaurar_geometria()
{
    const auto p = preferencias(contexto_.definicoes());
    const QRect guardada = p->value(CHAVE_GEOMETRIA).toRect();
    QScreen* ecra = guardada.isValid() ? QGuiApplication::screenAt(guardada.center()) : nullptr;
    if (ecra && ecra->availableGeometry().intersects(guardada)) {
        setGeometry(guardada);
    } else {
        // Nothing remembered, or the screen it was on has gone: centred on
        // the primary screen, at the remembered size when it still fits.
        ecra = QGuiApplication::primaryScreen();
        const QRect disponivel = ecra ? ecra->availableGeometry() : QRect(QPoint(0, 0), CONTEUDO);
        QSize tamanho = guardada.isValid() ? guardada.size() : tamanho_inicial(disponivel);
        tamanho = tamanho.boundedTo(disponivel.size()).expandedTo(minimumSize());
        QRect r(QPoint(0, 0), tamanho);
        r.moveCenter(disponivel.center());
        setGeometry(r);
    }
    if (p->value(CHAVE_MAXIMIZADA, false).toBool())
        setWindowState(windowState() | Qt::WindowMaximized);
}

void JanelaVelmora::guardar_geometria() const
{
    const auto p = preferencias(contexto_.definicoes());
    // The size to come back to from maximised, not the maximised one.
    p->setValue(CHAVE_GEOMETRIA, isMaximized() ? normalGeometry() : geometry());
    p->setValue(CHAVE_MAXIMIZADA, isMaximized());
    p->setValue(CHAVE_PAGINA, pilha_->currentIndex());
}

QFuture<tuneis::Arranque> JanelaVelmora::preparar()
{
    vigia_->iniciar();
    auto ficha = base::Trabalhos::todos().abrir();
    auto pronta = std::make_shared<QPromise<tuneis::Arranque>>();
    pronta->start();
    base::continuar(base::correr([c = contexto_] { return tuneis::preparar_arranque(c); }), this,
                    [this, ficha, pronta](QFuture<tuneis::Arranque> f) {
                        const tuneis::Arranque arranque = f.result();
                        preparado_ = true;
                        // The store is there now, and the start-up sent what it could.
                        linha_central_->contar();
                        // The start-up already tells a store that cannot be read: one fault, one box.
                        // A tunnels page not built yet reads the list when it is.
                        const QFuture<void> lista =
                            config_ ? config_->carregar(PaginaConfig::Aviso::SoNaPagina) : QtFuture::makeReadyFuture();
                        const QFuture<void> estado = servico_->verificar();
                        // The log page, if shown meanwhile, reads now too.
                        if (registo_ && pilha_->currentWidget() == registo_)
                            registo_->atualizar();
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

void JanelaVelmora::construir_interface()
{
    setWindowTitle(QStringLiteral("Velmora"));
    setMinimumSize(MINIMO);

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
    nome->setObjectName(QStringLiteral("marca"));
    v->addWidget(nome);

    // One reader of frpc's log for the three pages that show what it says.
    vigia_ = new tuneis::registo::VigiaRegisto(contexto_.pastas().logs(), this, inicio_ == Inicio::Imediato);
    pilha_ = new QStackedWidget(central);
    // The service page feeds the log's reader the service state: always there.
    servico_ = new PaginaServico(contexto_, pilha_);
    servico_->definir_vigia(vigia_);
    paginas_ = {servico_, nullptr, nullptr};
    const QStringList rotulos = {QStringLiteral("Serviço"), QStringLiteral("Configuração"), QStringLiteral("Registo")};
    for (int i = 0; i < paginas_.size(); ++i) {
        pilha_->addWidget(paginas_[i] ? static_cast<QWidget*>(paginas_[i]) : new QWidget(pilha_));
        auto* b = new QPushButton(rotulos[i], lateral);
        b->setObjectName(QStringLiteral("nav"));
        b->setCursor(Qt::PointingHandCursor);
        connect(b, &QPushButton::clicked, this, [this, i] { navegar(Pag(i)); });
        v->addWidget(b);
        nav_.append(b);
    }
    v->addStretch();

    auto* versao = new QLabel(QStringLiteral("v") + QLatin1String(base::APP_VERSION), lateral);
    versao->setObjectName(QStringLiteral("versao"));
    v->addWidget(versao);

    h->addWidget(lateral);
    h->addWidget(pilha_);
    setCentralWidget(central);

    auto* barra = new QStatusBar(this);
    barra->setSizeGripEnabled(false);
    barra->setStyleSheet(QStringLiteral("QStatusBar { background: #e2e8f0; } QStatusBar::item { border: none; }"));
    linha_central_ = new LinhaCentral(contexto_, barra, inicio_ == Inicio::Imediato);
    linha_espera_ = new LinhaEspera(barra);
    barra->addWidget(linha_central_);
    barra->addWidget(linha_espera_, 1);
    setStatusBar(barra);
}

void JanelaVelmora::navegar(Pag pagina)
{
    const int idx = int(pagina);
    if (idx < 0 || idx >= paginas_.size())
        return;
    Pagina* p = JanelaVelmora::pagina(pagina);
    pilha_->setCurrentIndex(idx);
    for (int i = 0; i < nav_.size(); ++i)
        definir_papel(nav_[i], i == idx ? QStringLiteral("nav_ativo") : QStringLiteral("nav"));
    // Before the preparation a page only shows that it is preparing: the
    // store may not be there yet, and no action may start.
    if (inicio_ == Inicio::Imediato || preparado_)
        p->atualizar();
}

void JanelaVelmora::closeEvent(QCloseEvent* e)
{
    // A service command finishes first (it ends within its own time-out);
    // the page closes the window then.
    for (Pagina* p : paginas_) {
        if (p && !p->pode_fechar()) {
            e->ignore();
            return;
        }
    }
    // Whatever waits is given up: none of its continuations runs any more,
    // so nothing is asked or shown after the close. What runs on the pool
    // ends with its writes to the store and the file; the program's end
    // gives the central waits up.
    setProperty(base::A_FECHAR, true);
    guardar_geometria();
    QMainWindow::closeEvent(e);
}
