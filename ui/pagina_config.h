#pragma once

#include "db_local/db_local.h"
#include "tuneis/contexto.h"
#include "tuneis/operacoes.h"
#include "ui/operacoes_tuneis.h"
#include "ui/pagina.h"
#include "ui/tarefa.h"

#include <QFuture>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>
#include <optional>

class DialogoProxy;
class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
namespace tuneis::registo {
class VigiaRegisto;
}

// Tunnel names of one company differ at their end: they are cut in the
// middle, so that both ends stay readable.
class DelegadoMeio : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void initStyleOption(QStyleOptionViewItem* opcao, const QModelIndex& indice) const override;
};

// The machine's tunnels: the local store listed, and every change kept in
// step across the local store, the central registry and VelmoraCT.toml.
class PaginaConfig : public Pagina
{
    Q_OBJECT
public:
    // carregar_ja: the list is read at once (otherwise at the first refresh).
    // contexto: the installation, as the start-up read its settings.
    // operacoes: what lists and changes the tunnels; by default the tunnel
    // operations on contexto.
    explicit PaginaConfig(const tuneis::Contexto& contexto, QWidget* parent = nullptr, bool carregar_ja = true,
                          std::shared_ptr<OperacoesTuneis> operacoes = nullptr);
    void atualizar() override;
    void a_preparar() override;

    enum class Aviso
    {
        Caixa,     // a failure to read the store in a critical box
        SoNaPagina // only in the page's line: someone else tells it
    };
    // Each operation ends its future once its last box is shown.
    QFuture<void> carregar(Aviso aviso = Aviso::Caixa);
    // The "Estado" column follows frpc's log through this reader.
    void definir_vigia(const tuneis::registo::VigiaRegisto* vigia);
    void mostrar_estados();
    // The tunnel of the selected row; none when no row is selected.
    std::optional<db_local::Tunel> selecionado() const;

    static QTableWidgetItem* item_ro(const QString& texto, Qt::Alignment alinhar = Qt::AlignLeft);

    enum Coluna
    {
        Empresa,
        Tipo,
        Nome,
        IpLocal,
        PortaRemota,
        Estado,
    };
    // Each column to its content; when the width is short, the fixed-size
    // columns first, then the name, then company and state share the rest.
    // Widths the operator set by hand are kept instead.
    void ajustar_colunas();

    // For the tests only: the line over the table ("A preparar…", or why the
    // list could not be read), whose object name is its style; and the gate
    // every change passes, false with the operator told so when the service
    // runs.
    QLabel* linha_estado() const { return linha_estado_; }
    QFuture<bool> servico_parado();

    // A change holds tuneis::guarda() from the first question to the last
    // box: asked while a service command runs, it is refused.
public slots:
    QFuture<void> adicionar();
    QFuture<void> editar();
    QFuture<void> remover();
    QFuture<void> sincronizar();
    // frpc's log for the selected tunnel.
    void mostrar_registo();

signals:
    // Just before the tunnel dialog runs modally; the dialog lives until it
    // has been answered.
    void dialogo_aberto(DialogoProxy* dialogo);
    // The log page is asked to show this tunnel's lines.
    void ver_registo(const QString& nome);

protected:
    bool eventFilter(QObject* alvo, QEvent* e) override;

private:
    void construir_interface();
    void ler(const Tarefa::Ptr& t, Aviso aviso);
    void mostrar_lista();
    void com_servico_parado(const Tarefa::Ptr& t, std::function<void(bool)> depois);
    // Null when refused; the buttons stay off until it ends.
    Tarefa::Ptr comecar_alteracao();
    // A change goes on only with the service not running and the password given.
    void pode_alterar(const Tarefa::Ptr& t, const QString& operacao, std::function<void()> depois);
    template <class F> void alterar(const Tarefa::Ptr& t, F&& operacao, const QString& falhou);
    // Editar and Remover: the selected tunnel, then the gate, then fazer.
    QFuture<void> alterar_escolhido(const QString& operacao, const QString& falhou,
                                    std::function<void(const Tarefa::Ptr&, const db_local::Tunel&)> fazer);
    template <class F> void protegido(const QString& falhou, F&& fazer);
    // Inside a catch block only: the failure in a critical box.
    void mostrar_erro(const QString& contexto);
    using Operacao = std::function<tuneis::RelatorioAlteracao(const db_local::Tunel&)>;
    // Runs the dialog; the operation runs on its OK with the dialog still
    // open. feito sees the report before it is told.
    // verbo: what the operation does ("adicionar", "editar"), in its refusals.
    void executar_dialogo(const Tarefa::Ptr& t, DialogoProxy& dialogo, Operacao operacao, const QString& falhou,
                          const QString& verbo, std::function<void(const tuneis::RelatorioAlteracao&)> feito = {});
    // The selected tunnel, or the request to select one.
    std::optional<db_local::Tunel> escolhido();
    void selecionar_nome(const QString& nome);
    // A refusal in its box over pai; false when there was none.
    bool recusa_mostrada(const tuneis::RelatorioAlteracao& r, QWidget* pai,
                         const QString& verbo = QStringLiteral("adicionar"));
    // After a change: reload, then tell what was refused or failed.
    void concluir(const Tarefa::Ptr& t, const tuneis::RelatorioAlteracao& r, const QString& falhou);
    void contar(const tuneis::RelatorioAlteracao& r, const QString& falhou);
    void mostrar_sincronizacao(const tuneis::RelatorioSincronizacao& r);
    // The operator's choice among the tunnels a synchronisation may import.
    QList<db_local::Tunel> escolher_importacao(const QList<db_local::Tunel>& por_importar);

    void ativar_botoes(bool sim);
    void coluna_redimensionada();
    // The width the state column keeps, also when the operator widens another.
    int reserva_estado() const;

    const tuneis::Contexto contexto_;
    std::shared_ptr<OperacoesTuneis> operacoes_;
    QList<db_local::Tunel> proxies_;
    QPointer<const tuneis::registo::VigiaRegisto> vigia_;
    QLabel* linha_estado_ = nullptr;
    QTableWidget* tabela_ = nullptr;
    QPushButton* adicionar_ = nullptr;
    QPushButton* editar_ = nullptr;
    QPushButton* sincronizar_ = nullptr;
    QPushButton* remover_ = nullptr;
    QPushButton* ver_registo_ = nullptr;
    bool a_ajustar_ = false;
    bool arrastar_ = false; // the operator holds the header
    int arrastada_ = -1;    // the column the operator drags
    bool tecla_ = false;    // a key is moving the table's current row
    QList<int> larguras_do_operador_;
    QString selecionar_depois_; // after an edit, the tunnel's new name
};
