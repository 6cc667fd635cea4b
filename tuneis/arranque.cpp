#include "tuneis/arranque.h"

#include "base/definicoes.h"
#include "base/erros.h"
#include "db_local/db_local.h"
#include "tuneis/config_frpc.h"

#include <QDir>
#include <QFileInfo>

namespace tuneis {

namespace {

QString falha_store(const db_local::ErroBD& e)
{
    return QStringLiteral("Não foi possível abrir a base de dados local:\n%1\n\n%2").arg(e.ficheiro(), e.mensagem());
}

QString falha_ficheiro(const base::ErroFicheiro& e)
{
    return QStringLiteral("Não foi possível escrever o ficheiro de configuração:\n%1\n\n%2\n\n"
                          "O ficheiro anterior ficou como estava.")
        .arg(e.ficheiro(), e.mensagem());
}

} // namespace

Arranque preparar_arranque()
{
    Arranque r;
    base::carregar_definicoes();
    const base::Definicoes& d = base::definicoes();
    if (!d.ficheiro_lido) {
        QString falta = QStringLiteral("Ficheiro de definições não encontrado:\n%1\n\n"
                                       "O Velmora continua com os valores por omissão: sem servidor de túneis "
                                       "nem base de dados central configurados.")
                            .arg(d.ficheiro);
        // The installer leaves the example there when the machine has no settings yet.
        const QString exemplo = base::no_dir_base(QStringLiteral("velmora.ini.example"));
        if (QFileInfo(exemplo).isFile())
            falta += QStringLiteral("\n\nHá um exemplo comentado em:\n%1\n"
                                    "Copie-o para velmora.ini e preencha os valores desta instalação.")
                         .arg(exemplo);
        r.falhas << falta;
    }

    if (!QDir().mkpath(QDir::fromNativeSeparators(d.dir_base))) {
        r.falhas << QStringLiteral("Não foi possível criar a pasta base:\n%1").arg(d.dir_base);
        return r;
    }

    try {
        db_local::inicializar();
    } catch (const db_local::ErroBD& e) {
        r.falhas << falha_store(e);
        return r; // without the store the old configuration file stays as it is
    }

    try {
        r.bloqueado = !gerar_toml();
    } catch (const db_local::ErroBD& e) {
        r.falhas << falha_store(e);
    } catch (const base::ErroFicheiro& e) {
        r.falhas << falha_ficheiro(e);
    } catch (const std::exception& e) {
        r.falhas << QStringLiteral("Erro ao preparar o arranque:\n%1").arg(QString::fromStdString(e.what()));
    }
    return r;
}

} // namespace tuneis
