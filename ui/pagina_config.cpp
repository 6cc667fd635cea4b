#include "ui/pagina_config.h"

#include "base/erros.h"
#include "service/servico.h"
#include "tuneis/arranque.h"
#include "tuneis/regras.h"
#include "tuneis/vigia_registo.h"
#include "ui/dialogo_proxy.h"
#include "ui/dialogos.h"
#include "ui/espera.h"
#include "ui/estilo.h"
#include "ui/preferencias.h"
#include "ui/registo_ui.h"
#include "ui/senha.h"
#include "ui/tarefa.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const QString TITULO_ERRO = QStringLiteral("Erro");
const QString NADA_MUDOU = QStringLiteral("Nenhuma alteração foi feita.");
const QString REINICIAR = QStringLiteral("Reinicie o serviço para aplicar.");
const QString SERA_ACERTADA = QStringLiteral("A BD central será acertada logo que responda.");
// Past this many lines the lists go to the box's detail, which scrolls.
constexpr int LINHAS_NO_TEXTO = 15;

// One part of the synchronisation message: the list, or only its count
// when the whole message would grow taller than a screen.
QString parte(const QString& titulo, const QStringList& linhas, bool curto)
{
    const QString cabeca = QStringLiteral("%1 (%2)").arg(titulo, QString::number(linhas.size()));
    return curto ? cabeca + QStringLiteral(":\n") + base::linhas_com_recuo(linhas) : cabeca + QLatin1Char('.');
}

// texto goes in the box itself. detalhe stays empty while texto already lists each line, and holds
// the full lists when texto was cut down to counts.
struct Mensagem
{
    QString texto;
    QString detalhe;
};

// The body of the synchronisation message: imports first, then ports, then
// the rows that could not be imported.
Mensagem mensagem_sincronizacao(const tuneis::RelatorioSincronizacao& r)
{
    const QList<QPair<QString, QStringList>> listas = {
        {QStringLiteral("Túneis importados"), r.importados},
        {QStringLiteral("Portas actualizadas"), r.atualizados},
        {QStringLiteral("Linhas da BD central não importadas"), r.rejeitados},
        {QStringLiteral("Acertado na BD central"), r.acertados},
        {QStringLiteral("Túneis sem registo na BD central"), r.nao_registados},
    };
    qsizetype total = 0;
    for (const auto& [titulo, linhas] : listas)
        total += linhas.size();
    const bool curto = total <= LINHAS_NO_TEXTO;
    QStringList partes;
    QStringList detalhe;
    for (const auto& [titulo, linhas] : listas) {
        if (linhas.isEmpty())
            continue;
        partes << parte(titulo, linhas, curto);
        detalhe << parte(titulo, linhas, true);
    }
    return {partes.join(QStringLiteral("\n\n")), curto ? QString() : detalhe.join(QStringLiteral("\n\n"))};
}

QString juntar(const QStringList& partes) { return partes.join(QStringLiteral("\n\n")); }

const QString CHAVE_LARGURAS = QStringLiteral("tuneis/larguras");

// What the operator can mend in the dialog, which then stays open.
bool corrigivel(tuneis::Recusa r)
{
    using tuneis::Recusa;
    // Any other value, success included, lets executar_dialogo() close the dialog before the
    // outcome is told over the page.
    return r == Recusa::Duplicado || r == Recusa::Limite || r == Recusa::SemLigacao || r == Recusa::Invalido;
}

} // namespace

// The table cuts text on the right. This delegate, set for the name column alone, changes that
// after the base class has filled the option, so a long name keeps both its beginning and its end.
void DelegadoMeio::initStyleOption(QStyleOptionViewItem* opcao, const QModelIndex& indice) const
{
    QStyledItemDelegate::initStyleOption(opcao, indice);
    opcao->textElideMode = Qt::ElideMiddle;
}

// Without operations of its own to use, the page takes the real ones for contexto. The widgets are
// built before the first read because the read's continuation writes to them; with carregar_ja
// false, nothing is read here and the table stays empty until a later load.
PaginaConfig::PaginaConfig(const tuneis::Contexto& contexto, QWidget* parent, bool carregar_ja,
                           std::shared_ptr<OperacoesTuneis> operacoes)
    : Pagina(parent), contexto_(contexto),
      operacoes_(operacoes ? std::move(operacoes) : OperacoesTuneis::reais(contexto))
{
    construir_interface();
    if (carregar_ja)
        carregar();
}

void PaginaConfig::construir_interface()
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(40, 28, 40, 20);
    v->setSpacing(14);

    auto* titulo = new QLabel(QStringLiteral("Configuração Pertula"), this);
    titulo->setObjectName(QStringLiteral("titulo"));
    v->addWidget(titulo);

    auto* sub = new QLabel(QStringLiteral("Proxies:"), this);
    sub->setObjectName(QStringLiteral("sub"));
    v->addWidget(sub);

    // "A preparar…" before the first load, or why the list could not be read.
    linha_estado_ = new QLabel(this);
    linha_estado_->setObjectName(QStringLiteral("sub"));
    linha_estado_->setVisible(false);
    v->addWidget(linha_estado_);

    tabela_ = new QTableWidget(0, 6, this);
    tabela_->setHorizontalHeaderLabels({QStringLiteral("Empresa"), QStringLiteral("Tipo"), QStringLiteral("Nome"),
                                        QStringLiteral("IP Local"), QStringLiteral("Porta Remota"),
                                        QStringLiteral("Estado")});
    QHeaderView* cabecalho = tabela_->horizontalHeader();
    // Sized by ajustar_colunas() and by the operator; the state takes what is left.
    cabecalho->setSectionResizeMode(QHeaderView::Interactive);
    cabecalho->setStretchLastSection(true);
    cabecalho->setMinimumSectionSize(40);
    tabela_->setItemDelegateForColumn(Nome, new DelegadoMeio(tabela_));
    tabela_->setTextElideMode(Qt::ElideRight);
    tabela_->setWordWrap(false);
    tabela_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    tabela_->viewport()->installEventFilter(this);
    connect(cabecalho, &QHeaderView::sectionResized, this, [this](int coluna) {
        // Only what the operator drags; the last column follows the width.
        if (coluna < Estado && arrastar_) {
            arrastada_ = coluna;
            coluna_redimensionada();
        }
    });
    cabecalho->viewport()->installEventFilter(this);
    const QVariantList guardadas = preferencias(contexto_.definicoes())->value(CHAVE_LARGURAS).toList();
    if (guardadas.size() == tabela_->columnCount()) {
        for (const QVariant& l : guardadas)
            larguras_do_operador_ << qMax(40, l.toInt());
    }
    tabela_->verticalHeader()->setVisible(false);
    tabela_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One tunnel is acted on: one row at a time, and the highlight follows
    // the keyboard's current row. Tab goes on to the buttons.
    tabela_->setSelectionMode(QAbstractItemView::SingleSelection);
    tabela_->setTabKeyNavigation(false);
    // Only a key moves it so: a fresh page's current cell is no choice.
    connect(tabela_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& atual) {
        if (tecla_ && atual.isValid() && !tabela_->selectionModel()->isRowSelected(atual.row(), QModelIndex()))
            tabela_->selectRow(atual.row());
    });
    tabela_->installEventFilter(this);
    tabela_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(tabela_, &QTableWidget::cellDoubleClicked, this, [this] { editar(); });
    // A row's own menu: its log, or the edit.
    tabela_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tabela_, &QWidget::customContextMenuRequested, this, [this](const QPoint& ponto) {
        const int linha = tabela_->rowAt(ponto.y());
        if (linha < 0 || linha >= proxies_.size())
            return;
        tabela_->selectRow(linha);
        QMenu menu(this);
        QAction* registo = menu.addAction(QStringLiteral("Ver registo"));
        QAction* edicao = menu.addAction(QStringLiteral("Editar"));
        QAction* escolha = menu.exec(tabela_->viewport()->mapToGlobal(ponto));
        if (escolha == registo)
            mostrar_registo();
        else if (escolha == edicao)
            editar();
    });
    v->addWidget(tabela_);

    auto* botoes = new QHBoxLayout();
    adicionar_ = botao(QStringLiteral("Adicionar"), QStringLiteral("primario"), this);
    editar_ = botao(QStringLiteral("Editar"), QStringLiteral("secundario"), this);
    sincronizar_ = botao(QStringLiteral("Sincronizar"), QStringLiteral("aviso"), this);
    remover_ = botao(QStringLiteral("Remover"), QStringLiteral("perigo"), this);
    ver_registo_ = botao(QStringLiteral("Ver registo"), QStringLiteral("secundario"), this);
    botoes->addWidget(adicionar_);
    botoes->addWidget(editar_);
    botoes->addWidget(sincronizar_);
    botoes->addWidget(ver_registo_);
    botoes->addStretch();
    botoes->addWidget(remover_);
    v->addLayout(botoes);

    connect(adicionar_, &QPushButton::clicked, this, &PaginaConfig::adicionar);
    connect(editar_, &QPushButton::clicked, this, &PaginaConfig::editar);
    connect(sincronizar_, &QPushButton::clicked, this, &PaginaConfig::sincronizar);
    connect(remover_, &QPushButton::clicked, this, &PaginaConfig::remover);
    connect(ver_registo_, &QPushButton::clicked, this, &PaginaConfig::mostrar_registo);
}

// The page only announces the tunnel's name and leaves showing the log to whoever is connected.
// With no row selected, escolhido() has already told the operator and nothing is emitted.
void PaginaConfig::mostrar_registo()
{
    if (const std::optional<db_local::Tunel> t = escolhido())
        emit ver_registo(t->nome);
}

// alinhar gives only the horizontal part, as the vertical centring is added here. The flags leave
// out editing, so a cell can be selected but not typed into.
QTableWidgetItem* PaginaConfig::item_ro(const QString& texto, Qt::Alignment alinhar)
{
    auto* item = new QTableWidgetItem(texto);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setTextAlignment(alinhar | Qt::AlignVCenter);
    // The whole text, also where the cell cuts it.
    item->setToolTip(texto);
    return item;
}

bool PaginaConfig::eventFilter(QObject* alvo, QEvent* e)
{
    if (alvo == tabela_ && (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease))
        tecla_ = e->type() == QEvent::KeyPress;
    if (alvo == tabela_->viewport() && e->type() == QEvent::Resize)
        ajustar_colunas();
    if (alvo == tabela_->horizontalHeader()->viewport()) {
        if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick)
            arrastar_ = true;
        else if (e->type() == QEvent::MouseButtonRelease)
            arrastar_ = false;
    }
    return Pagina::eventFilter(alvo, e);
}

void PaginaConfig::coluna_redimensionada()
{
    if (a_ajustar_)
        return;
    // Dragged by the operator: kept, here and at the next start, but the
    // state stays in view: the name gives up width first, then the
    // column dragged.
    QHeaderView* h = tabela_->horizontalHeader();
    const int arrastada = arrastada_;
    a_ajustar_ = true;
    int excesso = -tabela_->viewport()->width() + reserva_estado();
    for (int c = 0; c < Estado; ++c)
        excesso += h->sectionSize(c);
    if (excesso > 0 && arrastada != Nome) {
        const int nome = qMax(h->sectionSizeHint(Nome), h->sectionSize(Nome) - excesso);
        excesso -= h->sectionSize(Nome) - nome;
        h->resizeSection(Nome, nome);
    }
    if (excesso > 0 && arrastada >= 0 && arrastada < Estado)
        h->resizeSection(arrastada, qMax(h->minimumSectionSize(), h->sectionSize(arrastada) - excesso));
    a_ajustar_ = false;
    larguras_do_operador_.clear();
    QVariantList guardar;
    for (int c = 0; c < tabela_->columnCount(); ++c) {
        larguras_do_operador_ << h->sectionSize(c);
        guardar << h->sectionSize(c);
    }
    preferencias(contexto_.definicoes())->setValue(CHAVE_LARGURAS, guardar);
}

int PaginaConfig::reserva_estado() const
{
    QHeaderView* h = tabela_->horizontalHeader();
    const int quer =
        qMax(h->sectionSizeHint(Estado), static_cast<const QAbstractItemView*>(tabela_)->sizeHintForColumn(Estado));
    // The state and its reason, up to two fifths of the width.
    return qMax(h->sectionSizeHint(Estado), qMin(quer, tabela_->viewport()->width() * 2 / 5));
}

void PaginaConfig::ajustar_colunas()
{
    QHeaderView* h = tabela_->horizontalHeader();
    a_ajustar_ = true;
    const int n = tabela_->columnCount();
    if (larguras_do_operador_.size() == n) {
        for (int c = 0; c < n - 1; ++c)
            h->resizeSection(c, larguras_do_operador_[c]);
        a_ajustar_ = false;
        return;
    }
    QList<int> quer(n);
    QList<int> minimo(n);
    for (int c = 0; c < n; ++c) {
        minimo[c] = h->sectionSizeHint(c);
        quer[c] = qMax(minimo[c], static_cast<const QAbstractItemView*>(tabela_)->sizeHintForColumn(c));
    }
    // The short columns whole; then the state with its reason; the name and
    // the company share what is left, the name (cut in the middle) never
    // above its share, the company (part of the name) at least its own.
    int resto = tabela_->viewport()->width();
    for (int c : {Tipo, IpLocal, PortaRemota})
        resto -= quer[c];
    const int estado = qMin(quer[Estado], qMax(minimo[Estado], resto / 2));
    resto -= estado;
    int empresa = qMin(quer[Empresa], qMax(minimo[Empresa], resto * 2 / 5));
    int nome = qMax(minimo[Nome], qMin(quer[Nome], resto - empresa));
    // Room to spare goes to the company first, then stretches the state.
    empresa = qMax(minimo[Empresa], qMin(quer[Empresa], resto - nome));
    h->resizeSection(Estado, estado);
    h->resizeSection(Empresa, empresa);
    h->resizeSection(Tipo, quer[Tipo]);
    h->resizeSection(Nome, nome);
    h->resizeSection(IpLocal, quer[IpLocal]);
    h->resizeSection(PortaRemota, quer[PortaRemota]);
    a_ajustar_ = false;
}

void PaginaConfig::atualizar() { carregar(); }

// Undone by ler() on either outcome: a list hides the line, a failure replaces its text, and both
// enable the buttons again.
void PaginaConfig::a_preparar()
{
    linha_estado_->setText(QStringLiteral("A preparar…"));
    linha_estado_->setVisible(true);
    ativar_botoes(false);
}

void PaginaConfig::ativar_botoes(bool sim)
{
    for (QPushButton* b : {adicionar_, editar_, sincronizar_, remover_, ver_registo_})
        b->setEnabled(sim);
}

// Takes no guard, unlike a change, so a read can start while a change is still holding it. The
// future ends with the task, not when this call returns.
QFuture<void> PaginaConfig::carregar(Aviso aviso)
{
    auto t = Tarefa::comecar(this, nullptr, QString());
    ler(t, aviso);
    return t->futuro();
}

void PaginaConfig::ler(const Tarefa::Ptr& t, Aviso aviso)
{
    // The step captures its own copy of the shared pointer and not the page, whose members belong
    // to the interface thread.
    t->passo([ops = operacoes_] { return ops->listar(); },
             [this, aviso](QFuture<QList<db_local::Tunel>> f) {
                 // The selection follows the tunnel, not the row number.
                 const std::optional<db_local::Tunel> antes = selecionado();
                 const QString falhou = QStringLiteral("Não foi possível ler os túneis.");
                 try {
                     // result() throws again what listar() threw, before anything is assigned.
                     // After a failed read, proxies_ and the table therefore still hold the
                     // previous list and still match each other.
                     proxies_ = f.result();
                 } catch (...) {
                     // Without the box, the start-up has told this store's fault already.
                     linha_estado_->setText(falhou);
                     linha_estado_->setVisible(true);
                     ativar_botoes(true);
                     // The line above the table tells of the failure in any case; the box is added
                     // only for callers that ask for it, such as the reads after a change.
                     if (aviso == Aviso::Caixa)
                         mostrar_erro(falhou);
                     return;
                 }
                 mostrar_lista();
                 // A name left by an edit wins over the earlier selection, and the exchange
                 // empties it so that it counts for one read only. The earlier tunnel had to be
                 // fetched before proxies_ was replaced, because selecionado() looks the row up in
                 // it.
                 const QString alvo = selecionar_depois_.isEmpty() ? (antes ? antes->nome : QString())
                                                                   : std::exchange(selecionar_depois_, QString());
                 selecionar_nome(alvo);
             },
             false);
}

// Fills the columns that come from the store and leaves the state to mostrar_estados(), which can
// then refresh it alone when the watcher reports a change. Each setItem() deletes the item it
// replaces.
void PaginaConfig::mostrar_lista()
{
    linha_estado_->setVisible(false);
    ativar_botoes(true);
    tabela_->clearSelection();
    tabela_->setRowCount(int(proxies_.size()));
    for (int i = 0; i < proxies_.size(); ++i) {
        const db_local::Tunel& t = proxies_[i];
        tabela_->setItem(i, 0, item_ro(t.empresa));
        tabela_->setItem(i, 1, item_ro(t.categoria, Qt::AlignHCenter));
        tabela_->setItem(i, 2, item_ro(t.nome));
        tabela_->setItem(i, 3, item_ro(t.ip_local));
        tabela_->setItem(i, 4, item_ro(QString::number(t.porta), Qt::AlignHCenter));
    }
    mostrar_estados();
}

// Returns a copy, so a change already under way keeps its tunnel even if the list is read again
// meanwhile. A row outside proxies_ counts as no selection.
std::optional<db_local::Tunel> PaginaConfig::selecionado() const
{
    const QModelIndexList linhas = tabela_->selectionModel()->selectedRows();
    if (linhas.isEmpty())
        return std::nullopt;
    const int i = linhas.first().row();
    if (i < 0 || i >= proxies_.size())
        return std::nullopt;
    return proxies_[i];
}

// An empty name or one that is no longer in the list ends with nothing selected, so that a later
// action can't fall on a tunnel the operator didn't choose.
void PaginaConfig::selecionar_nome(const QString& nome)
{
    for (int i = 0; i < proxies_.size(); ++i) {
        if (!nome.isEmpty() && proxies_[i].nome == nome) {
            tabela_->selectRow(i);
            return;
        }
    }
    // No row highlighted is no row to act on: the current cell goes too.
    tabela_->selectionModel()->clear();
}

std::optional<db_local::Tunel> PaginaConfig::escolhido()
{
    std::optional<db_local::Tunel> t = selecionado();
    if (!t)
        dialogos::informacao(this, QStringLiteral("Velmora"), QStringLiteral("Selecione um proxy primeiro."));
    return t;
}

// The pointer is kept but not owned, so the watcher has to live as long as the page uses it. The
// direct call shows the states at once instead of waiting for the first signal.
void PaginaConfig::definir_vigia(const tuneis::registo::VigiaRegisto* vigia)
{
    vigia_ = vigia;
    connect(vigia, &tuneis::registo::VigiaRegisto::estados_mudaram, this, &PaginaConfig::mostrar_estados);
    mostrar_estados();
}

// Can be called by the watcher at any moment, also before the first list, so the loop stops at the
// shorter of list and table. Without a watcher the cells stay blank. The columns are fitted at the
// end because the new texts may need another width.
void PaginaConfig::mostrar_estados()
{
    for (int i = 0; i < proxies_.size() && i < tabela_->rowCount(); ++i) {
        QTableWidgetItem* item = item_ro(QString());
        if (vigia_) {
            const tuneis::registo::EstadoTunel e = vigia_->estado_tunel(proxies_[i].nome);
            item->setText(tuneis::registo::texto(e));
            // item_ro() took the tooltip from the empty text it was given, so it is set again
            // here.
            item->setToolTip(item->text());
            item->setForeground(registo_ui::cor_estado(e.tipo));
        }
        tabela_->setItem(i, 5, item);
    }
    ajustar_colunas();
}

// Call it only from inside a catch block: the second half of the text describes the exception
// being handled.
void PaginaConfig::mostrar_erro(const QString& contexto)
{
    dialogos::critico(this, TITULO_ERRO, contexto + QStringLiteral("\n\n") + base::descrever_atual());
}

// Turns the callback of com_servico_parado() into a future. The promise sits in a shared_ptr
// because a std::function must be copyable and QPromise can only be moved. If the callback never
// runs, destroying the promise cancels the future, which then has no result.
QFuture<bool> PaginaConfig::servico_parado()
{
    auto t = Tarefa::comecar(this, nullptr, QString());
    auto resposta = std::make_shared<QPromise<bool>>();
    resposta->start();
    QFuture<bool> f = resposta->future();
    com_servico_parado(t, [resposta](bool parado) {
        resposta->addResult(parado);
        resposta->finish();
    });
    return f;
}

void PaginaConfig::com_servico_parado(const Tarefa::Ptr& t, std::function<void(bool)> depois)
{
    t->passo([ops = operacoes_] { return ops->estado_servico(); },
             [this, depois](QFuture<servico::EstadoServico> f) {
                 if (const auto impedimento = tuneis::impedimento_alteracao(f.result())) {
                     dialogos::aviso(this, impedimento->titulo, impedimento->texto);
                     depois(false);
                     return;
                 }
                 depois(true);
             },
             false);
}

// Returns null when the task can't start, and callers must check for it. The buttons are disabled
// only once it has started, and the callback given to comecar() enables them again; that is why
// the early exits of each flow don't do it themselves.
Tarefa::Ptr PaginaConfig::comecar_alteracao()
{
    auto t = Tarefa::comecar(this, &tuneis::guarda(), tuneis::OCUPADO_TUNEIS, [this] { ativar_botoes(true); });
    if (t)
        ativar_botoes(false);
    return t;
}

void PaginaConfig::pode_alterar(const Tarefa::Ptr& t, const QString& operacao, std::function<void()> depois)
{
    const Presenca presenca(this);
    com_servico_parado(t, [this, t, operacao, depois, presenca](bool parado) {
        if (!parado)
            return;
        base::continuar(pedir_senha(this, contexto_.central(), operacao, t->desistencia(), presenca, t->ao_cancelar()),
                        this, [this, t, operacao, depois, presenca](QFuture<bool> sim) {
                            if (sim.resultCount() == 0 || !sim.result())
                                return;
                            // What comes next asks the operator: only on this page.
                            if (presenca.saiu()) {
                                largar_por_saida(this, operacao);
                                return;
                            }
                            depois();
                        });
    });
}

void PaginaConfig::executar_dialogo(const Tarefa::Ptr& t, DialogoProxy& dialogo, Operacao operacao,
                                    const QString& falhou, const QString& verbo,
                                    std::function<void(const tuneis::RelatorioAlteracao&)> feito)
{
    // The operation runs on the dialog's OK with the dialog open: a refusal
    // the operator can mend is told over it and keeps what was typed,
    // within the same password.
    QPointer<DialogoProxy> d(&dialogo);
    // While the operation waits the dialog says so; its Cancelar stays
    // live and gives the operation up, unless it is already applying.
    auto* linha = new LinhaEspera(&dialogo, false);
    if (auto* form = qobject_cast<QFormLayout*>(dialogo.layout()))
        form->insertRow(form->rowCount() - 1, linha);
    const auto campos = [d](bool sim) {
        for (QWidget* w : d->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (w != d->botoes() && !qobject_cast<LinhaEspera*>(w))
                w->setEnabled(sim);
        }
        d->botoes()->button(QDialogButtonBox::Ok)->setEnabled(sim);
    };
    auto a_esperar = std::make_shared<bool>(false);
    connect(&dialogo, &QDialog::rejected, this, [t, a_esperar] {
        if (*a_esperar && t->desistencia()->cancelar())
            t->largar();
    });
    dialogo.definir_confirmacao([this, t, d, operacao, falhou, feito, campos, a_esperar, verbo] {
        const db_local::Tunel novo = d->tunel();
        campos(false);
        t->renovar_desistencia();
        *a_esperar = true;
        t->passo([operacao, novo] { return operacao(novo); },
                 [this, t, d, falhou, feito, campos, a_esperar, verbo](QFuture<tuneis::RelatorioAlteracao> f) {
                     *a_esperar = false;
                     std::optional<tuneis::RelatorioAlteracao> r;
                     protegido(falhou, [&] { r = f.result(); });
                     if (r && r->cancelada)
                         return;
                     if (r && d && corrigivel(r->recusa)) {
                         campos(true);
                         recusa_mostrada(*r, d, verbo);
                         return;
                     }
                     // Closed, or the operator closed it meanwhile: the outcome is told all the same.
                     if (d)
                         d->accept();
                     if (!r)
                         return;
                     if (feito)
                         feito(*r);
                     protegido(falhou, [&] { concluir(t, *r, falhou); });
                 },
                 true, d);
        return false;
    });
    emit dialogo_aberto(&dialogo);
    dialogo.exec();
}

bool PaginaConfig::recusa_mostrada(const tuneis::RelatorioAlteracao& r, QWidget* pai, const QString& verbo)
{
    using tuneis::Recusa;
    switch (r.recusa) {
    case Recusa::Nenhuma: return false;
    case Recusa::Bloqueado: dialogos::critico(pai, QStringLiteral("Acesso bloqueado"), r.mensagem); break;
    case Recusa::Duplicado: dialogos::aviso(pai, QStringLiteral("Duplicado"), r.mensagem); break;
    case Recusa::Limite: dialogos::aviso(pai, QStringLiteral("Limite atingido"), r.mensagem); break;
    case Recusa::SemLigacao:
        dialogos::critico(
            pai, QStringLiteral("Sem ligação"),
            r.mensagem + QStringLiteral("\n\nNão é possível %1 túneis sem ligação ao servidor central.").arg(verbo));
        break;
    case Recusa::Invalido: dialogos::aviso(pai, TITULO_ERRO, r.mensagem); break;
    case Recusa::NaoExiste: dialogos::aviso(pai, QStringLiteral("Velmora"), r.mensagem); break;
    }
    return true;
}

void PaginaConfig::concluir(const Tarefa::Ptr& t, const tuneis::RelatorioAlteracao& r, const QString& falhou)
{
    // A refusal changed nothing, except that the tunnel was found gone.
    if (r.recusa == tuneis::Recusa::Nenhuma || r.recusa == tuneis::Recusa::NaoExiste) {
        auto depois = Tarefa::comecar(this, nullptr, QString());
        ler(depois, Aviso::Caixa);
        base::continuar(depois->futuro(), this, [this, t, r, falhou](QFuture<void>) { contar(r, falhou); });
        return;
    }
    contar(r, falhou);
}

void PaginaConfig::contar(const tuneis::RelatorioAlteracao& r, const QString& falhou)
{
    if (recusa_mostrada(r, this))
        return;
    // Whatever could not be put back is named, so that nothing drifts unseen.
    const QString desfeito =
        r.desfeito ? NADA_MUDOU : QStringLiteral("Não foi possível repor tudo:\n\n") + juntar(r.por_desfazer);
    if (r.erro) {
        dialogos::critico(this, TITULO_ERRO, falhou + QStringLiteral("\n\n") + base::descrever(r.erro));
        return;
    }
    if (!r.falhas_centrais.isEmpty()) {
        // An add or an edit was undone, as was a removal whose file failed;
        // otherwise a removal stays.
        const QString fim = r.desfez() ? desfeito : QStringLiteral("A alteração local foi mantida. ") + SERA_ACERTADA;
        dialogos::aviso(this, QStringLiteral("BD central"), juntar(r.falhas_centrais) + QStringLiteral("\n\n") + fim);
    }
    // The answer was lost: what the operator was told stays true, and the
    // registry is brought in step later.
    if (!r.por_confirmar.isEmpty())
        dialogos::aviso(this, QStringLiteral("BD central"),
                        juntar(r.por_confirmar) + QStringLiteral("\n\nA alteração local foi mantida. ") +
                            SERA_ACERTADA);
    if (!r.bloqueadas.isEmpty())
        dialogos::aviso(this, QStringLiteral("BD central"),
                        juntar(r.bloqueadas) + QStringLiteral("\n\nO túnel foi removido desta máquina."));
    if (!r.nao_registados.isEmpty())
        dialogos::aviso(this, QStringLiteral("BD central"), juntar(r.nao_registados));
    if (r.erro_ficheiro)
        dialogos::critico(this, TITULO_ERRO,
                          QStringLiteral("Não foi possível actualizar a configuração dos túneis.\n\n") +
                              base::descrever(r.erro_ficheiro) + QStringLiteral("\n\n") + desfeito);
    else if (!r.omitidos.isEmpty())
        dialogos::aviso(this, QStringLiteral("Velmora"), tuneis::omissao(r.omitidos));
}

// Inside a continuation: an exception of the step or of what follows it
// becomes the failure's box.
template <class F> void PaginaConfig::protegido(const QString& falhou, F&& fazer)
{
    try {
        // Callers take the step's result inside fazer, because that is where an exception from the
        // other thread is thrown again. Taken outside, it would miss this catch.
        fazer();
    } catch (...) {
        mostrar_erro(falhou);
    }
}

QFuture<void> PaginaConfig::adicionar()
{
    const QString falhou = QStringLiteral("Não foi possível adicionar o túnel.");
    auto t = comecar_alteracao();
    if (!t)
        return Tarefa::nenhuma();
    pode_alterar(t, QStringLiteral("adicionar túnel"), [this, t, falhou] {
        const Presenca presenca(this);
        t->passo([ops = operacoes_] { return ops->propor_adicao(); },
                 [this, t, falhou, presenca](QFuture<tuneis::Proposta> f) {
                     protegido(falhou, [&] {
                         const tuneis::Proposta proposta = f.result();
                         if (proposta.bloqueado) {
                             dialogos::critico(this, QStringLiteral("Acesso bloqueado"), tuneis::TEXTO_BLOQUEIO);
                             return;
                         }
                         if (presenca.saiu()) {
                             largar_por_saida(this, QStringLiteral("adicionar túnel"));
                             return;
                         }
                         DialogoProxy dialogo(std::nullopt, proposta.porta, this, tuneis::empresa_fixa(proxies_));
                         executar_dialogo(
                             t, dialogo,
                             [ops = operacoes_](const db_local::Tunel& novo) { return ops->adicionar(novo); }, falhou,
                             QStringLiteral("adicionar"));
                     });
                 });
    });
    return t->futuro();
}

template <class F> void PaginaConfig::alterar(const Tarefa::Ptr& t, F&& operacao, const QString& falhou)
{
    t->passo(std::forward<F>(operacao), [this, t, falhou](QFuture<tuneis::RelatorioAlteracao> f) {
        protegido(falhou, [&] { concluir(t, f.result(), falhou); });
    });
}

QFuture<void> PaginaConfig::alterar_escolhido(const QString& operacao, const QString& falhou,
                                              std::function<void(const Tarefa::Ptr&, const db_local::Tunel&)> fazer)
{
    // Asked before the password: nothing to type for a click on nothing.
    const std::optional<db_local::Tunel> escolha = escolhido();
    if (!escolha)
        return Tarefa::nenhuma();
    auto t = comecar_alteracao();
    if (!t)
        return Tarefa::nenhuma();
    // The tunnel is captured by value, so fazer gets the one chosen at the click, whatever is
    // selected by the time the password has been accepted.
    pode_alterar(t, operacao,
                 [this, t, falhou, tunel = *escolha, fazer] { protegido(falhou, [&] { fazer(t, tunel); }); });
    return t->futuro();
}

QFuture<void> PaginaConfig::editar()
{
    const QString falhou = QStringLiteral("Não foi possível editar o túnel.");
    return alterar_escolhido(
        QStringLiteral("editar túnel"), falhou, [this, falhou](const Tarefa::Ptr& t, const db_local::Tunel& antigo) {
            DialogoProxy dialogo(antigo, antigo.porta, this, antigo.empresa);
            auto novo_nome = std::make_shared<QString>();
            executar_dialogo(
                t, dialogo,
                [ops = operacoes_, antigo, novo_nome](const db_local::Tunel& novo) {
                    *novo_nome = novo.nome;
                    return ops->editar(antigo, novo);
                },
                falhou, QStringLiteral("editar"),
                // A rename keeps the edited tunnel selected once the list is read again.
                [this, novo_nome](const tuneis::RelatorioAlteracao& r) {
                    if (r.recusa == tuneis::Recusa::Nenhuma && !r.erro && r.falhas_centrais.isEmpty())
                        selecionar_depois_ = *novo_nome;
                });
        });
}

// The confirmation comes last, after the service check and the password. Answering no returns
// before any step is started, so nothing is removed.
QFuture<void> PaginaConfig::remover()
{
    const QString falhou = QStringLiteral("Não foi possível remover o túnel.");
    return alterar_escolhido(
        QStringLiteral("remover túnel"), falhou, [this, falhou](const Tarefa::Ptr& t, const db_local::Tunel& tunel) {
            if (!dialogos::pergunta(
                    this, QStringLiteral("Confirmar"),
                    QStringLiteral("Remover proxy '%1' (porta %2)?").arg(tunel.nome, QString::number(tunel.porta))))
                return;
            alterar(
                t, [ops = operacoes_, tunel] { return ops->remover(tunel); }, falhou);
        });
}

QFuture<void> PaginaConfig::sincronizar()
{
    const QString falhou = QStringLiteral("Não foi possível sincronizar.");
    auto t = comecar_alteracao();
    if (!t)
        return Tarefa::nenhuma();
    com_servico_parado(t, [this, t, falhou](bool parado) {
        if (!parado)
            return;
        const QList<db_local::Tunel> locais = proxies_;
        t->passo([ops = operacoes_, locais] { return ops->examinar_sincronizacao(locais); },
                 [this, t, falhou](QFuture<tuneis::ExameSincronizacao> f) {
                     protegido(falhou, [&] {
                         const tuneis::ExameSincronizacao e = f.result();
                         const tuneis::RelatorioSincronizacao& r = e.relatorio;
                         if (r.recusa == tuneis::Recusa::Bloqueado) {
                             dialogos::critico(this, QStringLiteral("Acesso bloqueado"),
                                               r.mensagem + QStringLiteral("\nNão é possível sincronizar."));
                             return;
                         }
                         if (r.recusa == tuneis::Recusa::SemLigacao) {
                             dialogos::aviso(this, QStringLiteral("Sem ligação"), r.mensagem);
                             return;
                         }
                         if (r.erro) {
                             mostrar_sincronizacao(r);
                             ler(t, Aviso::Caixa);
                             return;
                         }
                         const QList<db_local::Tunel> escolhidos = escolher_importacao(e.por_importar);
                         t->passo(
                             [ops = operacoes_, e, escolhidos] { return ops->concluir_sincronizacao(e, escolhidos); },
                             [this, t, falhou](QFuture<tuneis::RelatorioSincronizacao> g) {
                                 protegido(falhou, [&] {
                                     mostrar_sincronizacao(g.result());
                                     ler(t, Aviso::Caixa);
                                 });
                             });
                     });
                 });
    });
    return t->futuro();
}

QList<db_local::Tunel> PaginaConfig::escolher_importacao(const QList<db_local::Tunel>& por_importar)
{
    if (por_importar.isEmpty())
        return {};
    QList<QStringList> linhas;
    for (const db_local::Tunel& t : por_importar)
        linhas << QStringList{t.nome, QStringLiteral("%1:%2").arg(t.ip_local, QString::number(t.porta_local)),
                              QString::number(t.porta)};
    const QList<int> marcados = dialogos::escolher(
        this, QStringLiteral("Importar túneis"),
        QStringLiteral("A BD central tem estes túneis desta máquina, que não estão na lista local. Importar um "
                       "túnel expõe esse dispositivo da rede desta máquina através do servidor de túneis.\n\n"
                       "Marque só os que reconhece."),
        {QStringLiteral("Nome"), QStringLiteral("Dispositivo"), QStringLiteral("Porta remota")}, linhas,
        QStringLiteral("Importar marcados"), QStringLiteral("Não importar"));
    QList<db_local::Tunel> r;
    for (const int i : marcados) {
        if (i >= 0 && i < por_importar.size())
            r << por_importar[i];
    }
    return r;
}

void PaginaConfig::mostrar_sincronizacao(const tuneis::RelatorioSincronizacao& r)
{
    const Mensagem m = mensagem_sincronizacao(r);
    if (r.erro) {
        // The store changes in one transaction: a failure left it as it was.
        dialogos::critico(this, TITULO_ERRO,
                          QStringLiteral("Não foi possível sincronizar.\n\n") + base::descrever(r.erro) +
                              QStringLiteral("\n\n") + NADA_MUDOU);
    } else if (r.mudou()) {
        dialogos::informacao(this, QStringLiteral("Sincronizado"), m.texto + QStringLiteral("\n\n") + REINICIAR,
                             m.detalhe);
    } else if (!r.rejeitados.isEmpty() || !r.nao_registados.isEmpty()) {
        dialogos::aviso(this, QStringLiteral("Sincronizado"), m.texto, m.detalhe);
    } else if (!r.acertados.isEmpty()) {
        dialogos::informacao(this, QStringLiteral("Sincronizado"), m.texto, m.detalhe);
    } else {
        dialogos::informacao(this, QStringLiteral("Sincronizado"),
                             QStringLiteral("Sem alterações — portas já actualizadas."));
    }
    if (r.erro_ficheiro)
        dialogos::critico(this, TITULO_ERRO,
                          QStringLiteral("Não foi possível actualizar a configuração dos túneis.\n\n") +
                              base::descrever(r.erro_ficheiro));
    else if (!r.omitidos.isEmpty())
        dialogos::aviso(this, QStringLiteral("Velmora"), tuneis::omissao(r.omitidos));
}
