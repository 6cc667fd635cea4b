#include "ui/pagina_config.h"

#include "base/erros.h"
#include "db_online/db_online.h"
#include "service/servico.h"
#include "tuneis/categorias.h"
#include "tuneis/config_frpc.h"
#include "tuneis/vigia_registo.h"
#include "ui/cursor_espera.h"
#include "ui/dialog_proxy.h"
#include "ui/dialogos.h"
#include "ui/estilo.h"
#include "ui/registo_ui.h"
#include "ui/senha.h"

#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <exception>

namespace {

const QString TITULO_ERRO = QStringLiteral("Erro");

// What the operator entered in the dialog.
struct Entrada
{
    QString nome;
    int remota;
    QString tipo;
    QString categoria;
    QString empresa;
    QString ip;
    int porta_local;
};

Entrada entrada(const DialogProxy& dialogo)
{
    const QVariantMap v = dialogo.valores();
    return {v.value(QStringLiteral("name")).toString(),    v.value(QStringLiteral("remotePort")).toInt(),
            v.value(QStringLiteral("type")).toString(),    v.value(QStringLiteral("categoria")).toString(),
            v.value(QStringLiteral("empresa")).toString(), v.value(QStringLiteral("localIP")).toString(),
            v.value(QStringLiteral("localPort")).toInt()};
}

// A central write that failed after the local change: told, not hidden.
void anotar(QStringList& falhas, const db_online::Escrita& r)
{
    if (!r.ok)
        falhas << r.mensagem;
}

// The operator's words for a failure of the store, a file or anything else.
QString descrever(const std::exception_ptr& erro)
{
    try {
        std::rethrow_exception(erro);
    } catch (const db_local::ErroBD& e) {
        return QStringLiteral("Erro na base de dados local:\n") + e.mensagem();
    } catch (const base::ErroFicheiro& e) {
        return QStringLiteral("Não foi possível escrever %1:\n%2").arg(e.ficheiro(), e.mensagem());
    } catch (const std::exception& e) {
        return QStringLiteral("Erro inesperado:\n") + QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Erro desconhecido.");
    }
}

// Runs f under the wait cursor; the cursor is gone before any box shows.
template <class F> auto com_espera(F&& f)
{
    CursorEspera cursor;
    return f();
}

QString linhas_com_recuo(const QStringList& linhas)
{
    QStringList r;
    for (const QString& l : linhas)
        r << QStringLiteral("  ") + l;
    return r.join(QLatin1Char('\n'));
}

// The body of the synchronisation message: imports first, then ports.
QStringList partes_sincronizacao(const QStringList& importados, const QStringList& actualizados)
{
    QStringList partes;
    if (!importados.isEmpty())
        partes << QStringLiteral("Túneis importados (%1):\n").arg(importados.size()) + linhas_com_recuo(importados);
    if (!actualizados.isEmpty())
        partes << QStringLiteral("Portas actualizadas (%1):\n").arg(actualizados.size()) +
                      linhas_com_recuo(actualizados);
    return partes;
}

} // namespace

PaginaConfig::PaginaConfig(QWidget* parent) : Pagina(parent)
{
    build_ui();
    carregar();
}

void PaginaConfig::build_ui()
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

    tabela_ = new QTableWidget(0, 6, this);
    tabela_->setHorizontalHeaderLabels({QStringLiteral("Empresa"), QStringLiteral("Tipo"), QStringLiteral("Nome"),
                                        QStringLiteral("IP Local"), QStringLiteral("Porta Remota"),
                                        QStringLiteral("Estado")});
    QHeaderView* cabecalho = tabela_->horizontalHeader();
    cabecalho->setStretchLastSection(false);
    for (int c : {0, 2, 3, 5})
        cabecalho->setSectionResizeMode(c, QHeaderView::Stretch);
    // The short columns take their text's width, so that the header
    // "Porta Remota" is never cut at the window's smallest size.
    for (int c : {1, 4})
        cabecalho->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    tabela_->verticalHeader()->setVisible(false);
    tabela_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tabela_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(tabela_, &QTableWidget::cellDoubleClicked, this, [this] { editar(); });
    v->addWidget(tabela_);

    auto* botoes = new QHBoxLayout();
    adicionar_ = new QPushButton(QStringLiteral("Adicionar"), this);
    adicionar_->setObjectName(QStringLiteral("primario"));
    editar_ = new QPushButton(QStringLiteral("Editar"), this);
    editar_->setObjectName(QStringLiteral("secundario"));
    sincronizar_ = new QPushButton(QStringLiteral("Sincronizar"), this);
    sincronizar_->setObjectName(QStringLiteral("aviso"));
    remover_ = new QPushButton(QStringLiteral("Remover"), this);
    remover_->setObjectName(QStringLiteral("perigo"));
    botoes->addWidget(adicionar_);
    botoes->addWidget(editar_);
    botoes->addWidget(sincronizar_);
    botoes->addStretch();
    botoes->addWidget(remover_);
    v->addLayout(botoes);

    connect(adicionar_, &QPushButton::clicked, this, &PaginaConfig::adicionar);
    connect(editar_, &QPushButton::clicked, this, &PaginaConfig::editar);
    connect(sincronizar_, &QPushButton::clicked, this, &PaginaConfig::sincronizar);
    connect(remover_, &QPushButton::clicked, this, &PaginaConfig::remover);
}

QTableWidgetItem* PaginaConfig::item_ro(const QString& texto, Qt::Alignment alinhar)
{
    auto* item = new QTableWidgetItem(texto);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setTextAlignment(alinhar | Qt::AlignVCenter);
    return item;
}

void PaginaConfig::atualizar() { carregar(); }

void PaginaConfig::carregar()
{
    try {
        proxies_ = db_local::listar_tuneis();
    } catch (...) {
        mostrar_erro(QStringLiteral("Não foi possível ler os túneis."));
        return;
    }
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

void PaginaConfig::definir_vigia(const tuneis::registo::VigiaRegisto* vigia)
{
    vigia_ = vigia;
    connect(vigia, &tuneis::registo::VigiaRegisto::estados_mudaram, this, &PaginaConfig::mostrar_estados);
    mostrar_estados();
}

void PaginaConfig::mostrar_estados()
{
    for (int i = 0; i < proxies_.size(); ++i) {
        QTableWidgetItem* item = item_ro(QString());
        if (vigia_) {
            const tuneis::registo::EstadoTunel e = vigia_->estado_tunel(proxies_[i].nome);
            item->setText(tuneis::registo::texto(e));
            item->setToolTip(item->text());
            item->setForeground(registo_ui::cor_estado(e.tipo));
        }
        tabela_->setItem(i, 5, item);
    }
}

void PaginaConfig::mostrar_erro(const QString& contexto)
{
    dialogos::critico(this, TITULO_ERRO, contexto + QStringLiteral("\n\n") + descrever(std::current_exception()));
}

bool PaginaConfig::servico_parado()
{
    const servico::EstadoServico estado = com_espera([] { return servico::estado_servico(); });
    if (estado == servico::EstadoServico::Running) {
        dialogos::aviso(this, QStringLiteral("Serviço activo"),
                        QStringLiteral("Pare o serviço antes de modificar os túneis.\n\nSeparador Serviço → Parar."));
        return false;
    }
    return true;
}

bool PaginaConfig::pode_alterar(const QString& operacao) { return servico_parado() && pedir_senha(this, operacao); }

bool PaginaConfig::verificar_online(const QString& nome, int porta, const QString& tipo,
                                    const std::optional<QString>& nome_original, std::optional<int> porta_original)
{
    const db_online::Verificacao r = com_espera(
        [&] { return db_online::verificar_disponibilidade(nome, porta, tipo, nome_original, porta_original); });
    switch (r.resposta) {
    case db_online::Resposta::Sim: return true;
    case db_online::Resposta::Nao: dialogos::aviso(this, QStringLiteral("Duplicado"), r.mensagem); return false;
    case db_online::Resposta::SemResposta: break;
    }
    dialogos::critico(this, QStringLiteral("Sem ligação"),
                      r.mensagem +
                          QStringLiteral("\n\nNão é possível adicionar túneis sem ligação ao servidor central."));
    return false;
}

bool PaginaConfig::executar_dialogo(DialogProxy& dialogo)
{
    emit dialogo_aberto(&dialogo);
    return dialogo.exec() == QDialog::Accepted;
}

void PaginaConfig::concluir(const QStringList& falhas_centrais)
{
    // The file follows the store even when the central write failed.
    std::exception_ptr erro_toml;
    try {
        com_espera([] { return tuneis::gerar_toml(); });
    } catch (...) {
        erro_toml = std::current_exception();
    }
    carregar();
    if (!falhas_centrais.isEmpty())
        dialogos::aviso(this, QStringLiteral("BD central"),
                        falhas_centrais.join(QStringLiteral("\n\n")) +
                            QStringLiteral("\n\nA alteração local foi mantida."));
    if (erro_toml)
        dialogos::critico(this, TITULO_ERRO,
                          QStringLiteral("Não foi possível actualizar a configuração dos túneis.\n\n") +
                              descrever(erro_toml));
}

void PaginaConfig::adicionar()
{
    try {
        if (!pode_alterar(QStringLiteral("adicionar túnel")))
            return;

        const int porta = com_espera([] {
            int p = db_online::proxima_porta_livre();
            while (db_local::porta_existe(p) && p < db_online::PORTA_MAX)
                ++p;
            return p;
        });
        const QString empresa_fixa = proxies_.isEmpty() ? QString() : proxies_.first().empresa;

        DialogProxy dialogo(std::nullopt, porta, this, empresa_fixa);
        if (!executar_dialogo(dialogo))
            return;
        const Entrada e = entrada(dialogo);

        if (!verificar_online(e.nome, e.remota, e.categoria))
            return;

        // A local failure stops here, before anything is registered centrally.
        const db_online::Escrita registo = com_espera([&] {
            db_local::adicionar_tunel(e.nome, e.remota, e.tipo, e.categoria, e.empresa, e.ip, e.porta_local);
            return db_online::registar_tunel(e.nome, e.remota, e.categoria, e.ip, e.porta_local);
        });
        QStringList falhas;
        anotar(falhas, registo);
        concluir(falhas);
    } catch (...) {
        mostrar_erro(QStringLiteral("Não foi possível adicionar o túnel."));
    }
}

void PaginaConfig::editar()
{
    try {
        if (!pode_alterar(QStringLiteral("editar túnel")))
            return;
        const int linha = tabela_->currentRow();
        if (linha < 0 || linha >= proxies_.size())
            return;
        const db_local::Tunel antigo = proxies_[linha];

        DialogProxy dialogo(antigo, antigo.porta, this, antigo.empresa);
        if (!executar_dialogo(dialogo))
            return;
        const Entrada e = entrada(dialogo);

        if (!verificar_online(e.nome, e.remota, e.categoria, antigo.nome, antigo.porta))
            return;

        // Local update first: while it can still fail, the central row keeps
        // the port for this machine.
        QStringList falhas = com_espera([&] {
            db_local::atualizar_tunel(antigo.nome, e.nome, e.remota, e.tipo, e.categoria, e.empresa, e.ip,
                                      e.porta_local);
            QStringList f;
            if (e.nome != antigo.nome || e.remota != antigo.porta)
                anotar(f, db_online::remover_tunel(antigo.porta));
            anotar(f, db_online::registar_tunel(e.nome, e.remota, e.categoria, e.ip, e.porta_local));
            return f;
        });
        concluir(falhas);
    } catch (...) {
        mostrar_erro(QStringLiteral("Não foi possível editar o túnel."));
    }
}

void PaginaConfig::remover()
{
    try {
        if (!pode_alterar(QStringLiteral("remover túnel")))
            return;
        const int linha = tabela_->currentRow();
        if (linha < 0 || linha >= proxies_.size()) {
            dialogos::informacao(this, QStringLiteral("Velmora"), QStringLiteral("Selecione um proxy primeiro."));
            return;
        }
        const db_local::Tunel t = proxies_[linha];
        if (!dialogos::pergunta(this, QStringLiteral("Confirmar"),
                                QStringLiteral("Remover proxy '%1' (porta %2)?").arg(t.nome, QString::number(t.porta))))
            return;

        const QStringList falhas = com_espera([&] {
            QStringList f;
            if (const std::optional<int> porta = db_local::remover_tunel(t.nome))
                anotar(f, db_online::remover_tunel(*porta));
            return f;
        });
        concluir(falhas);
    } catch (...) {
        mostrar_erro(QStringLiteral("Não foi possível remover o túnel."));
    }
}

void PaginaConfig::sincronizar()
{
    try {
        if (!servico_parado())
            return;
        if (com_espera([] { return db_online::verificar_bloqueio(); }) == db_online::Resposta::Sim) {
            dialogos::critico(this, QStringLiteral("Acesso bloqueado"),
                              QStringLiteral("Esta maquina esta sem acesso, contacte o administrador!\n"
                                             "Não é possível sincronizar."));
            return;
        }
        const db_online::Sincronizacao s = com_espera([] { return db_online::sincronizar_portas(); });
        if (s.resposta == db_online::Resposta::SemResposta) {
            dialogos::aviso(this, QStringLiteral("Sem ligação"), s.mensagem);
            return;
        }

        QHash<QString, db_local::Tunel> locais;
        for (const db_local::Tunel& t : proxies_)
            locais.insert(t.nome, t);

        QStringList importados;
        QStringList actualizados;
        QString onde;
        std::exception_ptr erro;
        {
            CursorEspera cursor;
            for (const db_online::TunelCentral& c : s.linhas) {
                try {
                    const auto local = locais.constFind(c.nome);
                    if (local != locais.constEnd()) {
                        if (local->porta != c.porta) {
                            db_local::atualizar_porta(c.nome, c.porta);
                            actualizados << QStringLiteral("%1: %2 → %3")
                                                .arg(c.nome, QString::number(local->porta), QString::number(c.porta));
                        }
                        continue;
                    }
                    const QString ip =
                        c.ip_local.trimmed().isEmpty() ? QStringLiteral("127.0.0.1") : c.ip_local.trimmed();
                    const int porta_local = c.porta_local == 0 ? tuneis::porta_por_omissao(c.tipo) : c.porta_local;
                    db_local::adicionar_tunel(c.nome, c.porta, QStringLiteral("tcp"), c.tipo,
                                              tuneis::empresa_do_nome(c.nome, c.tipo), ip, porta_local);
                    importados << c.nome;
                } catch (...) {
                    // Each store call commits by itself: what came before stays.
                    erro = std::current_exception();
                    onde = c.nome;
                    break;
                }
            }
        }

        const bool mudou = !importados.isEmpty() || !actualizados.isEmpty();
        std::exception_ptr erro_toml;
        if (mudou) {
            try {
                com_espera([] { return tuneis::gerar_toml(); });
            } catch (...) {
                erro_toml = std::current_exception();
            }
        }
        const QStringList partes = partes_sincronizacao(importados, actualizados);
        if (erro) {
            QString texto = QStringLiteral("A sincronização parou em '%1'.\n\n").arg(onde) + descrever(erro);
            if (mudou)
                texto += QStringLiteral("\n\nAlterações feitas antes do erro:\n\n") +
                         partes.join(QStringLiteral("\n\n")) + QStringLiteral("\n\nReinicie o serviço para aplicar.");
            else
                texto += QStringLiteral("\n\nNenhuma alteração foi feita.");
            dialogos::critico(this, TITULO_ERRO, texto);
        } else if (mudou) {
            dialogos::informacao(this, QStringLiteral("Sincronizado"),
                                 partes.join(QStringLiteral("\n\n")) +
                                     QStringLiteral("\n\nReinicie o serviço para aplicar."));
        } else {
            dialogos::informacao(this, QStringLiteral("Sincronizado"),
                                 QStringLiteral("Sem alterações — portas já actualizadas."));
        }
        if (erro_toml)
            dialogos::critico(this, TITULO_ERRO,
                              QStringLiteral("Não foi possível actualizar a configuração dos túneis.\n\n") +
                                  descrever(erro_toml));
        carregar();
    } catch (...) {
        mostrar_erro(QStringLiteral("Não foi possível sincronizar."));
    }
}
