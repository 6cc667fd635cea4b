#pragma once

#include "service/servico.h"
#include "ui/pagina.h"
#include "ui/worker.h"

#include <QList>
#include <QPointer>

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
    explicit PaginaServico(QWidget* parent = nullptr);
    ~PaginaServico() override;

    void atualizar() override;
    bool pode_fechar() override;
    void a_preparar() override;

    // Where a command can act in a state of the service: start a stopped
    // one, stop or restart a running one, install a missing one. An
    // unrecognised state (a pending one, sc in another language) allows
    // every command, each telling its own outcome.
    static bool pode(OperacaoServico op, servico::EstadoServico estado);

    void executar(OperacaoServico op);
    void confirmar_desinstalar();
    void atualizar_badge();
    // The line under the state tells the link to the tunnel server from
    // frpc's log; the state read from sc goes back to the reader.
    void definir_vigia(tuneis::registo::VigiaRegisto* vigia);
    void mostrar_ligacao();

    bool ocupada() const { return ocupada_; }
    QLabel* rotulo_estado() const { return estado_; }
    QLabel* rotulo_ligacao() const { return ligacao_; }
    QPlainTextEdit* saida() const { return saida_; }
    QPushButton* botao_iniciar() const { return iniciar_; }
    QPushButton* botao_parar() const { return parar_; }
    QPushButton* botao_reiniciar() const { return reiniciar_; }
    QPushButton* botao_verificar() const { return verificar_; }
    QPushButton* botao_instalar() const { return instalar_; }
    QPushButton* botao_desinstalar() const { return desinstalar_; }
    QList<QPushButton*> botoes() const;
    Worker* ultimo_worker() const { return worker_; }

private slots:
    void ao_concluir(const QString& saida);

private:
    void build_ui();
    void ativar_botoes(bool sim);
    void mostrar_estado(servico::EstadoServico e);

    QLabel* estado_ = nullptr;
    QLabel* ligacao_ = nullptr;
    QPointer<tuneis::registo::VigiaRegisto> vigia_;
    QPushButton* iniciar_ = nullptr;
    QPushButton* parar_ = nullptr;
    QPushButton* reiniciar_ = nullptr;
    QPushButton* verificar_ = nullptr;
    QPushButton* instalar_ = nullptr;
    QPushButton* desinstalar_ = nullptr;
    QPlainTextEdit* saida_ = nullptr;
    QPointer<Worker> worker_;
    servico::EstadoServico estado_servico_ = servico::EstadoServico::Desconhecido;
    bool ocupada_ = false;
    bool fechar_no_fim_ = false;
};
