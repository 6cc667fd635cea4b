#include "ui/operacao_servico.h"

#include "base/erros.h"
#include "service/servico.h"
#include "tuneis/instalacao.h"

QString nome_operacao(OperacaoServico op)
{
    switch (op) {
    case OperacaoServico::Iniciar: return QStringLiteral("iniciar");
    case OperacaoServico::Parar: return QStringLiteral("parar");
    case OperacaoServico::Reiniciar: return QStringLiteral("reiniciar");
    case OperacaoServico::Instalar: return QStringLiteral("instalar");
    case OperacaoServico::Desinstalar: return QStringLiteral("desinstalar");
    // Leaves the switch for the return below it, which also covers a value outside the enum.
    case OperacaoServico::Estado: break;
    }
    return QStringLiteral("estado");
}

namespace {

QString comando_servico(const tuneis::Contexto& c, OperacaoServico op)
{
    const servico::Servico& s = c.servico();
    switch (op) {
    case OperacaoServico::Iniciar: return s.iniciar_servico();
    case OperacaoServico::Parar: return s.parar_servico();
    case OperacaoServico::Reiniciar: return s.reiniciar_servico();
    case OperacaoServico::Instalar: return tuneis::instalar_servico(c);
    case OperacaoServico::Desinstalar: return s.desinstalar_servico();
    case OperacaoServico::Estado: break;
    }
    return s.estado_texto();
}

} // namespace

QString correr_operacao(const tuneis::Contexto& c, OperacaoServico op)
{
    // Nothing above waits for an exception: it becomes the output instead.
    try {
        const QString saida = comando_servico(c, op);
        // A start rotates the logs: the rotated ones stay bounded.
        if (op != OperacaoServico::Estado)
            servico::limpar_registos_rodados(c.pastas().logs());
        return saida;
    } catch (...) {
        return QStringLiteral("Erro ao executar %1: %2").arg(nome_operacao(op), base::descrever_atual());
    }
}
