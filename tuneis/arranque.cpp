#include "tuneis/arranque.h"

#include "base/definicoes.h"
#include "base/erros.h"
#include "db_local/db_local.h"
#include "db_online/db_online.h"
#include "tuneis/config_frpc.h"

#include <QDir>

namespace tuneis {

namespace {

QString falha_ficheiro(const QString& descricao)
{
    return descricao + QStringLiteral("\n\nO ficheiro anterior ficou como estava.");
}

// Writes the file; a fault becomes one of the start-up's failures.
void escrever(Arranque& r, bool bloqueado)
{
    try {
        const EscritaToml e = gerar_toml(bloqueado);
        if (!e.omitidos.isEmpty())
            r.falhas << omissao(e.omitidos);
    } catch (const base::ErroFicheiro&) {
        r.falhas << falha_ficheiro(base::descrever_actual());
    } catch (...) {
        r.falhas << base::descrever_actual();
    }
}

} // namespace

QString omissao(const QStringList& omitidos)
{
    return QStringLiteral("Túneis deixados fora da configuração (porta inválida na base de dados local):\n  ") +
           omitidos.join(QStringLiteral("\n  "));
}

Arranque preparar_arranque()
{
    Arranque r;
    base::carregar_definicoes();
    const base::Definicoes& d = base::definicoes();
    if (!d.ficheiro_lido)
        r.falhas << QStringLiteral("Ficheiro de definições não encontrado:\n%1\n\n"
                                   "O Velmora continua com os valores por omissão: sem servidor de túneis "
                                   "nem base de dados central configurados.")
                        .arg(d.ficheiro);

    if (!QDir().mkpath(QDir::fromNativeSeparators(d.dir_base))) {
        r.falhas << QStringLiteral("Não foi possível criar a pasta base:\n%1").arg(d.dir_base);
        return r;
    }

    bool loja_aberta = true;
    try {
        db_local::inicializar();
    } catch (...) {
        r.falhas << base::descrever_actual();
        loja_aberta = false;
    }
    // Asked before writing, so that the block is told even when the file
    // cannot be written. Without the store the old file stays as it is,
    // unless the machine is blocked: the block cuts its tunnels off all the same.
    r.bloqueado = db_online::verificar_bloqueio() == db_online::Resposta::Sim;
    if (loja_aberta || r.bloqueado)
        escrever(r, r.bloqueado);
    return r;
}

} // namespace tuneis
