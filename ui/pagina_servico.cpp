#include "ui/pagina_servico.h"

#include "base/definicoes.h"
#include "db_online/db_online.h"
#include "service/servico.h"
#include "tuneis/operacoes.h"
#include "tuneis/vigia_registo.h"
#include "ui/dialogos.h"
#include "ui/estilo.h"
#include "ui/registo_ui.h"
#include "ui/senha.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

PaginaServico::PaginaServico(const tuneis::Contexto& contexto, QWidget* parent) : Pagina(parent), contexto_(contexto)
{
    construir_interface();
}

void PaginaServico::construir_interface()
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(40, 28, 40, 20);
    v->setSpacing(14);

    auto* titulo = new QLabel(QStringLiteral("Serviço Windows"), this);
    titulo->setObjectName(QStringLiteral("titulo"));
    v->addWidget(titulo);

    auto* linha_estado = new QHBoxLayout;
    auto* nome = new QLabel(QStringLiteral("Serviço:  ") + QLatin1String(base::NOME_SERVICO), this);
    nome->setObjectName(QStringLiteral("nome_servico"));
    linha_estado->addWidget(nome);
    linha_estado->addStretch();
    estado_ = new QLabel(QStringLiteral("—"), this);
    estado_->setObjectName(QStringLiteral("outro"));
    linha_estado->addWidget(estado_);
    v->addLayout(linha_estado);

    // Always in its place, empty or not, so that the page does not jump.
    ligacao_ = new RotuloUmaLinha(this);
    ligacao_->setStyleSheet(QStringLiteral("font-size: 13px;"));
    v->addWidget(ligacao_);

    auto* linha_controlo = new QHBoxLayout;
    iniciar_ = botao(QStringLiteral("Iniciar"), QStringLiteral("primario"), this);
    parar_ = botao(QStringLiteral("Parar"), QStringLiteral("perigo"), this);
    reiniciar_ = botao(QStringLiteral("Reiniciar"), QStringLiteral("aviso"), this);
    verificar_ = botao(QStringLiteral("Verificar Estado"), QStringLiteral("secundario"), this);
    linha_controlo->addWidget(iniciar_);
    linha_controlo->addWidget(parar_);
    linha_controlo->addWidget(reiniciar_);
    linha_controlo->addStretch();
    linha_controlo->addWidget(verificar_);
    v->addLayout(linha_controlo);

    auto* separador = new QLabel(this);
    separador->setFixedHeight(1);
    separador->setObjectName(QStringLiteral("separador"));
    v->addWidget(separador);

    auto* linha_instalacao = new QHBoxLayout;
    instalar_ = botao(QStringLiteral("Instalar Serviço"), QStringLiteral("secundario"), this);
    desinstalar_ = botao(QStringLiteral("Desinstalar Serviço"), QStringLiteral("perigo"), this);
    linha_instalacao->addWidget(instalar_);
    linha_instalacao->addWidget(desinstalar_);
    linha_instalacao->addStretch();
    v->addLayout(linha_instalacao);

    // What an administrator binds this machine's own central account to:
    // selectable, and copied whole by the button.
    auto* linha_impressao = new QHBoxLayout;
    auto* rotulo_impressao = new QLabel(QStringLiteral("Impressão desta máquina (BD central):"), this);
    rotulo_impressao->setStyleSheet(QStringLiteral("font-size: 13px; color: #475569;"));
    impressao_ = new QLabel(db_online::fingerprint(), this);
    impressao_->setObjectName(QStringLiteral("impressao"));
    impressao_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    impressao_->setStyleSheet(QStringLiteral("font-family: monospace; font-size: 13px;"));
    copiar_impressao_ = botao(QStringLiteral("Copiar"), QStringLiteral("secundario"), this);
    linha_impressao->addWidget(rotulo_impressao);
    linha_impressao->addWidget(impressao_);
    linha_impressao->addWidget(copiar_impressao_);
    linha_impressao->addStretch();
    v->addLayout(linha_impressao);
    connect(copiar_impressao_, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(impressao_->text()); });

    auto* rotulo_saida = new QLabel(QStringLiteral("Saida do comando:"), this);
    rotulo_saida->setObjectName(QStringLiteral("sub"));
    v->addWidget(rotulo_saida);

    // The output area comes with its first text; until then an empty
    // panel that draws the same holds its place, and the window shows sooner.
    lugar_saida_ = new QFrame(this);
    lugar_saida_->setObjectName(QStringLiteral("saida_vazia"));
    lugar_saida_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    lugar_saida_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    v->addWidget(lugar_saida_);

    connect(iniciar_, &QPushButton::clicked, this, [this] { executar(OperacaoServico::Iniciar); });
    connect(parar_, &QPushButton::clicked, this, [this] { executar(OperacaoServico::Parar); });
    connect(reiniciar_, &QPushButton::clicked, this, [this] { executar(OperacaoServico::Reiniciar); });
    connect(verificar_, &QPushButton::clicked, this, &PaginaServico::verificar);
    connect(instalar_, &QPushButton::clicked, this, [this] { executar(OperacaoServico::Instalar); });
    connect(desinstalar_, &QPushButton::clicked, this, &PaginaServico::confirmar_desinstalar);
}

// Builds the output area on the first call. Code that writes output must come through here,
// because saida_ is null until then.
QPlainTextEdit* PaginaServico::saida()
{
    if (saida_)
        return saida_;
    saida_ = new QPlainTextEdit(this);
    saida_->setReadOnly(true);
    // sc prints columns: they line up only in a fixed-width font.
    saida_->setFont(fonte_fixa());
    // replaceWidget hands back the old layout item, which the caller must delete. The panel itself
    // is only taken out of the layout and stays a child of the page, so it is deleted separately.
    delete layout()->replaceWidget(lugar_saida_, saida_);
    delete lugar_saida_;
    lugar_saida_ = nullptr;
    // A child added to a page that is already visible stays hidden until it is shown explicitly.
    saida_->show();
    return saida_;
}

QList<QPushButton*> PaginaServico::botoes() const
{
    return {iniciar_, parar_, reiniciar_, verificar_, instalar_, desinstalar_};
}

// Says whether a command makes sense in a given state. A stopped service can be started or
// uninstalled, but not stopped, restarted or installed; a paused one can be stopped or
// uninstalled. An unknown state allows everything, so that a query without an answer does not lock
// the operator out.
bool PaginaServico::pode(OperacaoServico op, servico::EstadoServico estado)
{
    using E = servico::EstadoServico;
    if (estado == E::Desconhecido || op == OperacaoServico::Estado)
        return true;
    switch (op) {
    case OperacaoServico::Iniciar: return estado == E::Parado;
    case OperacaoServico::Parar: return estado == E::ACorrer || estado == E::EmPausa;
    case OperacaoServico::Reiniciar: return estado == E::ACorrer;
    case OperacaoServico::Instalar: return estado == E::NaoInstalado;
    case OperacaoServico::Desinstalar: return estado != E::NaoInstalado;
    case OperacaoServico::Estado: break;
    }
    return true;
}

// False turns all six buttons off, Verificar included. True does not turn all of them on: pode
// still decides for each one from the last state shown.
void PaginaServico::ativar_botoes(bool sim)
{
    const QList<QPair<QPushButton*, OperacaoServico>> botoes = {
        {iniciar_, OperacaoServico::Iniciar},     {parar_, OperacaoServico::Parar},
        {reiniciar_, OperacaoServico::Reiniciar}, {verificar_, OperacaoServico::Estado},
        {instalar_, OperacaoServico::Instalar},   {desinstalar_, OperacaoServico::Desinstalar},
    };
    for (const auto& [b, op] : botoes)
        b->setEnabled(sim && pode(op, estado_servico_));
}

void PaginaServico::a_preparar()
{
    estado_->setText(QStringLiteral("A preparar…"));
    definir_papel(estado_, QStringLiteral("outro"));
    // They come back when mostrar_estado receives a state and no command is running.
    ativar_botoes(false);
}

void PaginaServico::atualizar() { verificar(); }

QFuture<void> PaginaServico::verificar()
{
    // A reading: it takes no guard and leaves the buttons as they are.
    auto t = Tarefa::comecar(this, nullptr, QString());
    const unsigned vez = ++vez_;
    // The badge's query and the output's, as one step off the interface thread.
    t->passo([s = contexto_.servico()] { return std::pair(s.estado_servico(), s.estado_texto()); },
             [this, vez](QFuture<std::pair<servico::EstadoServico, QString>> f) {
                 // A reading that started as number 5 is dropped if a command has since moved the
                 // counter to 6; otherwise its old text would replace the command's output.
                 if (vez != vez_)
                     return;
                 const auto [estado, texto] = f.result();
                 mostrar_estado(estado);
                 saida()->setPlainText(texto);
             },
             false);
    return t->futuro();
}

// Refuses to close while a command runs, and remembers the wish so that ao_concluir can close the
// window later. The flag also keeps the notice from being added again at each further attempt. A
// password question still open does not hold the window, since ocupada_ is set only when the
// command starts.
bool PaginaServico::pode_fechar()
{
    if (!ocupada_)
        return true;
    if (!fechar_no_fim_) {
        fechar_no_fim_ = true;
        saida()->appendPlainText(
            QStringLiteral("\nO comando ainda está a terminar. A janela fecha-se quando ele acabar."));
    }
    return false;
}

QFuture<void> PaginaServico::executar(OperacaoServico op)
{
    if (ocupada_)
        return Tarefa::nenhuma();
    auto t = Tarefa::comecar(this, &tuneis::guarda(), tuneis::OCUPADO_SERVICO, [this] { ativar_botoes(true); });
    if (!t)
        return Tarefa::nenhuma();
    ativar_botoes(false);
    auto comecar = [this, t, op] {
        ocupada_ = true;
        em_curso_ = op;
        ++vez_;
        saida()->setPlainText(QStringLiteral("A executar: %1...").arg(nome_operacao(op)));
        t->passo([c = contexto_, op] { return correr_operacao(c, op); },
                 [this, t](QFuture<QString> f) { ao_concluir(t, f.result()); }, false);
    };
    if (op == OperacaoServico::Parar || op == OperacaoServico::Desinstalar) {
        base::continuar(pedir_senha(this, contexto_.central(), nome_operacao(op) + QStringLiteral(" serviço"),
                                    t->desistencia(), std::nullopt, t->ao_cancelar()),
                        this, [comecar](QFuture<bool> sim) {
                            if (sim.resultCount() > 0 && sim.result())
                                comecar();
                        });
    } else {
        comecar();
    }
    return t->futuro();
}

void PaginaServico::ao_concluir(const Tarefa::Ptr& t, const QString& texto)
{
    ++vez_;
    saida()->setPlainText(texto);
    ocupada_ = false;
    em_curso_.reset();
    // The buttons follow the state the command left.
    ler_estado(t);
    // Once the state is shown: the close gives up what is still to come.
    if (fechar_no_fim_) {
        fechar_no_fim_ = false;
        base::continuar(t->futuro(), this, [this](QFuture<void>) { window()->close(); });
    }
}

// The question comes before executar, so a "no" takes no guard and asks for no password.
QFuture<void> PaginaServico::confirmar_desinstalar()
{
    if (dialogos::pergunta(this, QStringLiteral("Confirmar"),
                           QStringLiteral("Parar e remover o servico '%1'?").arg(QLatin1String(base::NOME_SERVICO))))
        return executar(OperacaoServico::Desinstalar);
    return Tarefa::nenhuma();
}

// Adds the reading as a step of the caller's task. When two readings overlap, say numbers 7 and 8,
// only 8 is shown, whichever finishes first.
void PaginaServico::ler_estado(const Tarefa::Ptr& t)
{
    const unsigned vez = ++vez_;
    t->passo([s = contexto_.servico()] { return s.estado_servico(); },
             [this, vez](QFuture<servico::EstadoServico> f) {
                 if (vez == vez_)
                     mostrar_estado(f.result());
             },
             false);
}

// Not installed and unknown keep the neutral role set at the start; the other states choose their
// own.
void PaginaServico::mostrar_estado(servico::EstadoServico e)
{
    QString texto;
    QString papel = QStringLiteral("outro");
    switch (e) {
    case servico::EstadoServico::ACorrer:
        texto = QStringLiteral("A correr");
        papel = QStringLiteral("running");
        break;
    case servico::EstadoServico::Parado:
        texto = QStringLiteral("Parado");
        papel = QStringLiteral("stopped");
        break;
    case servico::EstadoServico::EmPausa:
        texto = QStringLiteral("Suspenso");
        papel = QStringLiteral("aviso");
        break;
    case servico::EstadoServico::NaoInstalado: texto = QStringLiteral("Nao instalado"); break;
    case servico::EstadoServico::Desconhecido: texto = servico::texto(e); break;
    }
    estado_->setText(texto);
    definir_papel(estado_, papel);
    // Stored before the buttons are updated, because ativar_botoes reads it. During a command the
    // state is still recorded, but the buttons stay off.
    estado_servico_ = e;
    if (!ocupada_)
        ativar_botoes(true);
    // The watcher is told whether the service can be running in this state.
    if (vigia_)
        vigia_->definir_servico(servico::pode_correr(e));
}

// The watcher must not be null. The signal reports later changes only, so the present connection
// state is shown at once.
void PaginaServico::definir_vigia(tuneis::registo::VigiaRegisto* vigia)
{
    vigia_ = vigia;
    connect(vigia, &tuneis::registo::VigiaRegisto::estados_mudaram, this, &PaginaServico::mostrar_ligacao);
    mostrar_ligacao();
}

void PaginaServico::mostrar_ligacao()
{
    // With no watcher set, or once it is gone, a default connection state is shown.
    const tuneis::registo::EstadoLigacao e = vigia_ ? vigia_->ligacao() : tuneis::registo::EstadoLigacao();
    const QString texto = tuneis::registo::texto(e);
    ligacao_->setText(texto);
    ligacao_->setToolTip(texto);
    // Setting a style sheet replaces the previous one whole, so the font size is repeated along
    // with the colour.
    ligacao_->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(registo_ui::cor_ligacao(e.tipo).name()));
}
