#pragma once

#include "db_local/db_local.h"
#include "ui/pagina.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

class DialogProxy;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
namespace tuneis::registo {
class VigiaRegisto;
}

// The machine's tunnels: the local store listed, and every change kept in
// step across the local store, the central registry and VelmoraCT.toml.
class PaginaConfig : public Pagina
{
    Q_OBJECT
public:
    explicit PaginaConfig(QWidget* parent = nullptr);
    void atualizar() override;

    void carregar();
    // The "Estado" column follows frpc's log through this reader.
    void definir_vigia(const tuneis::registo::VigiaRegisto* vigia);
    void mostrar_estados();
    bool servico_parado();
    bool verificar_online(const QString& nome, int porta, const QString& tipo,
                          const std::optional<QString>& nome_original = std::nullopt,
                          std::optional<int> porta_original = std::nullopt);

    const QList<db_local::Tunel>& proxies() const { return proxies_; }
    QTableWidget* tabela() const { return tabela_; }
    QPushButton* botao_adicionar() const { return adicionar_; }
    QPushButton* botao_editar() const { return editar_; }
    QPushButton* botao_sincronizar() const { return sincronizar_; }
    QPushButton* botao_remover() const { return remover_; }

    static QTableWidgetItem* item_ro(const QString& texto, Qt::Alignment alinhar = Qt::AlignLeft);

public slots:
    void adicionar();
    void editar();
    void remover();
    void sincronizar();

signals:
    // Just before the tunnel dialog runs modally; the dialog lives until it
    // has been answered.
    void dialogo_aberto(DialogProxy* dialogo);

private:
    void build_ui();
    // A change starts only with the service not running and the password given.
    bool pode_alterar(const QString& operacao);
    // Inside a catch block only: the failure in a critical box.
    void mostrar_erro(const QString& contexto);
    bool executar_dialogo(DialogProxy& dialogo);
    // After a change: rewrite the file, reload, then report what failed.
    void concluir(const QStringList& falhas_centrais);

    QList<db_local::Tunel> proxies_;
    QPointer<const tuneis::registo::VigiaRegisto> vigia_;
    QTableWidget* tabela_ = nullptr;
    QPushButton* adicionar_ = nullptr;
    QPushButton* editar_ = nullptr;
    QPushButton* sincronizar_ = nullptr;
    QPushButton* remover_ = nullptr;
};
