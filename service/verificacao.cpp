#include "service/verificacao.h"

#include "base/definicoes.h"
#include "service/processo.h"

#include <QFileInfo>

namespace servico {

namespace {

const QString NAO_ALTERADO = QStringLiteral("o serviço não foi alterado.");

} // namespace

Verificacao verificar_configuracao(const base::Pastas& pastas, int prazo_s)
{
    const QString frpc = pastas.frpc_exe();
    const QString sem_frpc = QStringLiteral("VelmoraCT.exe não encontrado em %1: a configuração não foi verificada.");
    if (!QFileInfo::exists(frpc))
        return {true, sem_frpc.arg(frpc)};

    const Execucao r = correr_comando({frpc, QStringLiteral("verify"), QStringLiteral("-c"), pastas.frpc_toml()},
                                      prazo_s, Codificacao::Utf8);
    switch (r.fim) {
    case Execucao::Fim::NaoArrancou:
        if (!r.existe)
            return {true, sem_frpc.arg(frpc)};
        return {false, QStringLiteral("Não foi possível verificar a configuração (%1); ").arg(r.erro) + NAO_ALTERADO};
    case Execucao::Fim::Expirou:
        return {
            false,
            QStringLiteral("O cliente de túneis não respondeu à verificação da configuração em %1 s; ").arg(prazo_s) +
                NAO_ALTERADO};
    case Execucao::Fim::Terminou: break;
    }
    if (r.com_exito())
        return {true, r.saida};
    QString texto = r.saida;
    if (!texto.isEmpty())
        texto += QStringLiteral("\n\n");
    return {false, texto + QStringLiteral("A configuração foi recusada pelo cliente de túneis; ") + NAO_ALTERADO};
}

} // namespace servico
