#include "tuneis/arranque.h"

#include "base/definicoes.h"
#include "base/erros.h"
#include "db_local/db_local.h"
#include "db_online/db_online.h"
#include "tuneis/config_frpc.h"

#include <QDir>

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

QString linhas_com_recuo(const QStringList& linhas)
{
    QStringList r;
    for (const QString& l : linhas)
        r << QStringLiteral("  ") + l;
    return r.join(QLatin1Char('\n'));
}

// One message for everything wrong with velmora.ini; empty when nothing is.
QString falha_definicoes(const base::Definicoes& d)
{
    QString texto;
    const QString mantido =
        QStringLiteral("\n\nO ficheiro %1 não foi reescrito e ficou como estava.").arg(base::FRPC_TOML());
    if (!d.falha_ficheiro.isEmpty())
        texto = QStringLiteral("Não foi possível ler o ficheiro de definições:\n%1\n\n%2")
                    .arg(d.ficheiro, d.falha_ficheiro) +
                mantido;
    else if (d.servidor_tuneis.isEmpty())
        texto = QStringLiteral("O ficheiro de definições não indica o servidor de túneis ([tuneis] servidor):\n%1")
                    .arg(d.ficheiro) +
                mantido;
    if (!d.chaves_desconhecidas.isEmpty()) {
        const QString chaves = QStringLiteral("Chaves desconhecidas em %1, ignoradas:\n").arg(d.ficheiro) +
                               linhas_com_recuo(d.chaves_desconhecidas);
        texto = texto.isEmpty() ? chaves : texto + QStringLiteral("\n\n") + chaves;
    }
    return texto;
}

} // namespace

Arranque preparar_arranque()
{
    Arranque r;
    base::carregar_definicoes();
    const base::Definicoes& d = base::definicoes();
    const QString definicoes = falha_definicoes(d);
    if (!definicoes.isEmpty())
        r.falhas << definicoes;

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

    if (d.servidor_tuneis.isEmpty()) {
        // Already told above; the block is still worth knowing.
        r.bloqueado = db_online::verificar_bloqueio() == db_online::Resposta::Sim;
        return r;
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
