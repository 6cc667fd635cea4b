#pragma once

#include <QString>
#include <QThread>

// The service commands the page runs off the interface thread.
enum class OperacaoServico
{
    Iniciar,
    Parar,
    Reiniciar,
    Instalar,
    Desinstalar,
    Estado,
};

// The operation's word, as the page shows it ("iniciar", "parar"...).
QString nome_operacao(OperacaoServico op);

// Runs one service command off the interface thread and hands its text
// output back through concluido, delivered on the interface thread.
class Worker : public QThread
{
    Q_OBJECT
public:
    Worker(OperacaoServico op, QObject* parent);
    OperacaoServico operacao() const { return op_; }

signals:
    void concluido(const QString& saida);

protected:
    void run() override;

private:
    OperacaoServico op_;
};
