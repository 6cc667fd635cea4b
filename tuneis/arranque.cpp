#include "tuneis/arranque.h"

#include "base/definicoes.h"
#include "base/erros.h"
#include "service/servico.h"
#include "tuneis/config_frpc.h"
#include "tuneis/operacoes.h"

#include <QDir>
#include <QFileInfo>

namespace tuneis {

namespace {

QString falha_ficheiro(const QString& descricao)
{
    return descricao + QStringLiteral("\n\nO ficheiro anterior ficou como estava.");
}

// Writes the file; a fault becomes one of the start-up's failures.
void escrever(const Contexto& c, Arranque& r, bool bloqueado)
{
    try {
        const EscritaToml e = gerar_toml(c, bloqueado);
        if (!e.omitidos.isEmpty())
            r.falhas << omissao(e.omitidos);
    } catch (const base::ErroFicheiro&) {
        r.falhas << falha_ficheiro(base::descrever_atual());
    } catch (...) {
        r.falhas << base::descrever_atual();
    }
}

bool sem_ficheiro(const base::Definicoes& d) { return !d.falha_ficheiro.isEmpty() && !QFileInfo::exists(d.ficheiro); }

QString dica_primeiro_arranque(const base::Definicoes& d)
{
    QString texto =
        QStringLiteral("Esta instalação ainda não tem definições. O ficheiro velmora.ini fica em:\n%1").arg(d.ficheiro);
    // The installer leaves the example there when the machine has no settings yet.
    const QString exemplo = d.pastas.ficheiro(QStringLiteral("velmora.ini.example"));
    if (QFileInfo(exemplo).isFile())
        texto += QStringLiteral("\n\nHá um exemplo comentado em:\n%1\n"
                                "Copie-o para velmora.ini e preencha os valores desta instalação.")
                     .arg(exemplo);
    else
        texto += QStringLiteral("\n\nO Velmora traz um exemplo comentado, velmora.ini.example: copie-o para essa "
                                "pasta com o nome velmora.ini e preencha os valores desta instalação.");
    const QString toml = d.pastas.frpc_toml();
    if (QFileInfo::exists(toml))
        texto += QStringLiteral("\n\nO ficheiro %1 que já existe fica como está até lá.").arg(toml);
    else
        texto += QStringLiteral("\n\nAinda não há %1: é escrito no primeiro arranque com as definições.").arg(toml);
    return texto + QStringLiteral("\n\nAté lá o Velmora corre sem servidor de túneis nem BD central.");
}

// One message for everything wrong with velmora.ini; empty when nothing is
// (or when it is only not there yet).
QString falha_definicoes(const base::Definicoes& d)
{
    QString texto;
    if (sem_ficheiro(d))
        return texto;
    const QString mantido =
        QStringLiteral("\n\nO ficheiro %1 não foi reescrito e ficou como estava.").arg(d.pastas.frpc_toml());
    if (!d.falha_ficheiro.isEmpty()) {
        texto = QStringLiteral("Não foi possível ler o ficheiro de definições:\n%1\n\n%2")
                    .arg(d.ficheiro, d.falha_ficheiro) +
                mantido;
    } else if (d.servidor_tuneis.isEmpty())
        texto = QStringLiteral("O ficheiro de definições não indica o servidor de túneis ([tuneis] servidor):\n%1")
                    .arg(d.ficheiro) +
                mantido;
    if (!d.chaves_desconhecidas.isEmpty()) {
        const QString chaves = QStringLiteral("Chaves desconhecidas em %1, ignoradas:\n").arg(d.ficheiro) +
                               base::linhas_com_recuo(d.chaves_desconhecidas);
        texto = texto.isEmpty() ? chaves : texto + QStringLiteral("\n\n") + chaves;
    }
    if (!d.chaves_repetidas.isEmpty()) {
        const QString chaves =
            QStringLiteral("Chaves repetidas em %1; conta o último valor de cada uma:\n").arg(d.ficheiro) +
            base::linhas_com_recuo(d.chaves_repetidas);
        texto = texto.isEmpty() ? chaves : texto + QStringLiteral("\n\n") + chaves;
    }
    return texto;
}

} // namespace

QString omissao(const QStringList& omitidos)
{
    return QStringLiteral("Túneis deixados fora da configuração (porta inválida na base de dados local):\n  ") +
           omitidos.join(QStringLiteral("\n  "));
}

Arranque preparar_arranque(const Contexto& c)
{
    // One link and one deadline for every central question of the start-up.
    const db_online::Accao accao(c.central());
    Arranque r;
    const base::Definicoes& d = c.definicoes();
    const QString definicoes = falha_definicoes(d);
    if (!definicoes.isEmpty())
        r.falhas << definicoes;
    if (sem_ficheiro(d))
        r.dica = dica_primeiro_arranque(d);

    servico::limpar_registos_rodados(d.pastas.logs());

    if (!QDir().mkpath(QDir::fromNativeSeparators(d.dir_base))) {
        r.falhas << QStringLiteral("Não foi possível criar a pasta base:\n%1").arg(d.dir_base);
        return r;
    }

    bool loja_aberta = true;
    try {
        c.loja().inicializar();
    } catch (...) {
        r.falhas << base::descrever_atual();
        loja_aberta = false;
    }
    // Asked before writing, so that the block is told even when the file
    // cannot be written. Without the store the old file stays as it is,
    // unless the machine is blocked: the block cuts its tunnels off all the same.
    r.bloqueado = c.central().verificar_bloqueio() == db_online::Resposta::Sim;
    // A refused secure link counts as no answer; its reason is told here, once.
    const QString recusa = c.central().recusa_segura();
    if (!recusa.isEmpty())
        r.falhas << recusa;
    // Central writes whose answer was lost in an earlier run.
    if (loja_aberta) {
        try {
            r.falhas << acertar_pendentes(c).nao_registados;
        } catch (...) {
            // What is pending stays, to be replayed at the next contact.
            r.falhas << base::descrever_atual();
        }
    }
    // Without a tunnel server the file is left alone (told above).
    if (!d.servidor_tuneis.isEmpty() && (loja_aberta || r.bloqueado))
        escrever(c, r, r.bloqueado);
    return r;
}

} // namespace tuneis
