#include "tuneis/regras.h"

namespace tuneis {

std::optional<Impedimento> impedimento_alteracao(servico::EstadoServico estado)
{
    switch (estado) {
    case servico::EstadoServico::ACorrer:
        return Impedimento{
            QStringLiteral("Serviço activo"),
            QStringLiteral("Pare o serviço antes de modificar os túneis.\n\nSeparador Serviço → Parar.")};
    case servico::EstadoServico::Desconhecido:
        return Impedimento{QStringLiteral("Estado do serviço desconhecido"),
                           QStringLiteral("Não foi possível confirmar que o serviço está parado.\n\n"
                                          "Veja o estado no separador Serviço e tente de novo.")};
    case servico::EstadoServico::Parado:
    case servico::EstadoServico::EmPausa:
    case servico::EstadoServico::NaoInstalado: break;
    }
    return std::nullopt;
}

std::optional<Impedimento> impedimento_versao(const db_online::ResultadoVersao& v, const QString& versao)
{
    if (v.resposta != db_online::Resposta::Nao)
        return std::nullopt;
    return Impedimento{QStringLiteral("Versão incompatível"),
                       QStringLiteral("Esta versão do Velmora (%1) não é suportada.\n"
                                      "Versão mínima necessária: %2\n\n"
                                      "Actualize o Velmora para continuar.")
                           .arg(versao, v.minima)};
}

DecisaoSenha decisao_senha(const db_online::ResultadoSenha& r, const QTime& agora)
{
    const QString negado = QStringLiteral("Acesso negado");
    switch (r.resposta) {
    case db_online::Resposta::Sim: return {true, std::nullopt};
    case db_online::Resposta::SemResposta:
        // No password configured, or no link: the operation stays possible offline.
        if (!r.sem_ligacao)
            return {true, std::nullopt};
        return {true, Impedimento{QStringLiteral("Acesso restrito"), SENHA_NAO_VERIFICADA}};
    case db_online::Resposta::Nao: break;
    }
    if (r.espera > 0)
        return {false, Impedimento{negado, QStringLiteral("Demasiadas tentativas de senha.\nTente de novo dentro de %1 "
                                                          "s (às %2).")
                                               .arg(QString::number(r.espera),
                                                    agora.addSecs(r.espera).toString(QStringLiteral("HH:mm:ss")))}};
    if (!r.erro.isEmpty())
        return {false, Impedimento{negado, QStringLiteral("A senha não pôde ser verificada:\n") + r.erro}};
    return {false, Impedimento{negado, QStringLiteral("Senha incorrecta.")}};
}

std::optional<Impedimento> impedimento_tunel(const db_local::Tunel& t)
{
    if (t.empresa.trimmed().isEmpty())
        return Impedimento{QStringLiteral("Erro"), QStringLiteral("O nome da empresa é obrigatório.")};
    if (t.ip_local.trimmed().isEmpty())
        return Impedimento{QStringLiteral("Erro"), QStringLiteral("O IP do dispositivo é obrigatório.")};
    return std::nullopt;
}

QString empresa_fixa(const QList<db_local::Tunel>& locais)
{
    return locais.isEmpty() ? QString() : locais.first().empresa;
}

} // namespace tuneis
