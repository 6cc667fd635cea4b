#include "ui/worker.h"

#include "base/erros.h"
#include "service/servico.h"

QString nome_operacao(OperacaoServico op)
{
    switch (op) {
    case OperacaoServico::Iniciar: return QStringLiteral("iniciar");
    case OperacaoServico::Parar: return QStringLiteral("parar");
    case OperacaoServico::Reiniciar: return QStringLiteral("reiniciar");
    case OperacaoServico::Instalar: return QStringLiteral("instalar");
    case OperacaoServico::Desinstalar: return QStringLiteral("desinstalar");
    case OperacaoServico::Estado: break;
    }
    return QStringLiteral("estado");
}

namespace {

QString correr(OperacaoServico op)
{
    switch (op) {
    case OperacaoServico::Iniciar: return servico::iniciar_servico();
    case OperacaoServico::Parar: return servico::parar_servico();
    case OperacaoServico::Reiniciar: return servico::reiniciar_servico();
    case OperacaoServico::Instalar: return servico::instalar_servico();
    case OperacaoServico::Desinstalar: return servico::desinstalar_servico();
    case OperacaoServico::Estado: break;
    }
    return servico::estado_texto();
}

} // namespace

Worker::Worker(OperacaoServico op, QObject* parent) : QThread(parent), op_(op) {}

void Worker::run()
{
    QString saida;
    // An exception leaving run() ends the program, and the page would wait
    // for concluido forever: it becomes the output instead.
    try {
        saida = correr(op_);
        // A start rotates the logs: the rotated ones stay bounded.
        if (op_ != OperacaoServico::Estado)
            servico::limpar_registos_rodados(servico::pastas().logs());
    } catch (...) {
        saida = QStringLiteral("Erro ao executar %1: %2").arg(nome_operacao(op_), base::descrever_actual());
    }
    emit concluido(saida);
}
