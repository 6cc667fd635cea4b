#pragma once

#include "service/servico.h"
#include "tuneis/contexto.h"
#include "ui/operacao_servico.h"
#include "ui/pagina.h"
#include "ui/tarefa.h"

#include <QFuture>
#include <QList>
#include <QPointer>
#include <optional>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
namespace tuneis::registo {
class VigiaRegisto;
}

class PaginaServico : public Pagina
{
    Q_OBJECT
public:
    explicit PaginaServico(const tuneis::Contexto& contexto, QWidget* parent = nullptr);

    void atualizar() override;
    bool pode_fechar() override;
    void a_preparar() override;

    // Where a command can act in a state of the service: start a stopped
    // one, stop or restart a running one, install a missing one. An
    // unrecognised state (a pending one, sc in another language) allows
    // every command, each telling its own outcome.
    static bool pode(OperacaoServico op, servico::EstadoServico estado);

    // Each ends its future once the last box is shown. A command holds
    // tuneis::guarda() from the password to its output: a tunnel change
    // meanwhile is refused, and a command asked during one is too.
    QFuture<void> executar(OperacaoServico op);
    QFuture<void> confirmar_desinstalar();
    QFuture<void> verificar();
    // The line under the state tells the link to the tunnel server from
    // frpc's log; the state read from sc goes back to the reader.
    void definir_vigia(tuneis::registo::VigiaRegisto* vigia);
    void mostrar_ligacao();

    // The command output, built on first need.
    QPlainTextEdit* saida();

    // For the tests only: the command buttons in their order; whether a
    // command or a reading is under way, and which command; the labels of
    // the state, of the link to the tunnel server and of this machine's
    // fingerprint, whose object names are their style.
    QList<QPushButton*> botoes() const;
    bool ocupada() const { return ocupada_; }
    std::optional<OperacaoServico> em_curso() const { return em_curso_; }
    QLabel* rotulo_estado() const { return estado_; }
    QLabel* rotulo_ligacao() const { return ligacao_; }
    QLabel* rotulo_impressao() const { return impressao_; }

private:
    void ao_concluir(const Tarefa::Ptr& t, const QString& texto);
    void ler_estado(const Tarefa::Ptr& t);
    void construir_interface();
    void ativar_botoes(bool sim);
    void mostrar_estado(servico::EstadoServico e);

    QLabel* estado_ = nullptr;
    QLabel* ligacao_ = nullptr;
    QLabel* impressao_ = nullptr;
    QPushButton* copiar_impressao_ = nullptr;
    const tuneis::Contexto contexto_;
    QPointer<tuneis::registo::VigiaRegisto> vigia_;
    QPushButton* iniciar_ = nullptr;
    QPushButton* parar_ = nullptr;
    QPushButton* reiniciar_ = nullptr;
    QPushButton* verificar_ = nullptr;
    QPushButton* instalar_ = nullptr;
    QPushButton* desinstalar_ = nullptr;
    QPlainTextEdit* saida_ = nullptr;
    QFrame* lugar_saida_ = nullptr;
    std::optional<OperacaoServico> em_curso_;
    servico::EstadoServico estado_servico_ = servico::EstadoServico::Desconhecido;
    bool ocupada_ = false;
    // Counts the readings and each command's start and end: a reading shows
    // only if nothing began or ended after it, so that a slow one never
    // covers a newer result.
    unsigned vez_ = 0;
    bool fechar_no_fim_ = false;
};
