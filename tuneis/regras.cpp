/*
 * Checks a state, a central answer or a tunnel's fields against fixed conditions and builds the
 * operator's message when one fails. The functions share no state and do no input or output of
 * their own, so a caller may run them in whatever order it likes. An empty optional means nothing
 * stands in the way, except in the password decision, where the notice is separate from the
 * verdict.
 */
#include "tuneis/regras.h"

#include "base/categorias.h"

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
    // There is no default case: a state without its own case reaches the nullopt below and permits
    // the change, so a new enum value needs a deliberate place here.
    case servico::EstadoServico::Parado:
    case servico::EstadoServico::EmPausa:
    case servico::EstadoServico::NaoInstalado: break;
    }
    return std::nullopt;
}

std::optional<Impedimento> impedimento_versao(const db_online::ResultadoVersao& v, const QString& versao)
{
    // Only an explicit Nao blocks, so v.minima is read for that answer alone.
    if (v.resposta != db_online::Resposta::Nao)
        return std::nullopt;
    // The two-argument arg fills both places in one pass, so a "%2" inside versao would stay as
    // text.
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
        // segue is true although aviso is set: a caller must decide by segue, never by the
        // presence of a notice.
        return {true, Impedimento{QStringLiteral("Acesso restrito"), SENHA_NAO_VERIFICADA}};
    case db_online::Resposta::Nao: break;
    }
    // Only Nao gets here. The wait comes first, since it can hold whatever the password was; then
    // a failed check, and last a wrong password. The clock time wraps at midnight: 20 s from
    // 23:59:50 shows 00:00:10.
    if (r.espera > 0)
        return {false, Impedimento{negado, QStringLiteral("Demasiadas tentativas de senha.\nTente de novo dentro de %1 "
                                                          "s (às %2).")
                                               .arg(QString::number(r.espera),
                                                    agora.addSecs(r.espera).toString(QStringLiteral("HH:mm:ss")))}};
    if (!r.erro.isEmpty())
        return {false, Impedimento{negado, QStringLiteral("A senha não pôde ser verificada:\n") + r.erro}};
    return {false, Impedimento{negado, QStringLiteral("Senha incorrecta.")}};
}

std::optional<Impedimento> impedimento_tunel(const db_local::Tunel& t, const std::optional<db_local::Tunel>& guardado)
{
    const auto erro = [](const QString& texto) { return Impedimento{QStringLiteral("Erro"), texto}; };
    // Compared exactly, spaces included: an edit that only trims the stored text counts as a
    // change and loses the exemption.
    const bool empresa_guardada = guardado && guardado->empresa == t.empresa;
    const bool ip_guardado = guardado && guardado->ip_local == t.ip_local;
    // The first failure is the one reported. Blank fields are refused even when the stored tunnel
    // has them.
    if (t.empresa.trimmed().isEmpty())
        return erro(QStringLiteral("O nome da empresa é obrigatório."));
    if (t.ip_local.trimmed().isEmpty())
        return erro(QStringLiteral("O IP do dispositivo é obrigatório."));
    // size() counts UTF-16 units of the untrimmed text, so outer spaces count and an emoji usually
    // takes two or more.
    if (t.empresa.size() > base::EMPRESA_MAX && !empresa_guardada)
        return erro(QStringLiteral("O nome da empresa tem %1 caracteres; o máximo é %2.")
                        .arg(QString::number(t.empresa.size()), QString::number(base::EMPRESA_MAX)));
    if (t.ip_local.size() > base::ENDERECO_MAX && !ip_guardado)
        return erro(QStringLiteral("O endereço do dispositivo tem %1 caracteres; o máximo é %2.")
                        .arg(QString::number(t.ip_local.size()), QString::number(base::ENDERECO_MAX)));
    if (base::tem_controlo(t.empresa) && !empresa_guardada)
        return erro(QStringLiteral("O nome da empresa contém caracteres de controlo."));
    if (base::tem_controlo(t.ip_local) && !ip_guardado)
        return erro(QStringLiteral("O endereço do dispositivo contém caracteres de controlo."));
    // Comes before the port and name rules, which look things up by category.
    if (!base::categoria_conhecida(t.categoria))
        return erro(QStringLiteral("A categoria '%1' não existe.").arg(t.categoria));
    if (!base::porta_valida(t.porta_local))
        return erro(QStringLiteral("A porta do dispositivo %1 é inválida.").arg(t.porta_local));
    // The dialog gives the category's own, or keeps what an edited tunnel stored.
    if (!base::escolhe_porta_local(t.categoria) && t.porta_local != base::porta_por_omissao(t.categoria) &&
        !(guardado && guardado->porta_local == t.porta_local))
        return erro(QStringLiteral("A porta do dispositivo de um túnel %1 é %2, não %3.")
                        .arg(t.categoria, QString::number(base::porta_por_omissao(t.categoria)),
                             QString::number(t.porta_local)));
    // The name is derived from trimmed values, while the fields themselves may keep outer spaces.
    // A stored tunnel gives no exemption here.
    const QString nome = base::nome_tunel(t.empresa.trimmed(), t.categoria, t.ip_local.trimmed());
    if (t.nome != nome)
        return erro(QStringLiteral("O nome do túnel não segue a regra: seria '%1'.").arg(nome));
    return std::nullopt;
}

QString empresa_fixa(const QList<db_local::Tunel>& locais)
{
    // The list's order decides, and the other entries are not compared with the first.
    return locais.isEmpty() ? QString() : locais.first().empresa;
}

} // namespace tuneis
