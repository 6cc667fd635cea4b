#include "ui/senha.h"

#include "base/definicoes.h"
#include "db_online/db_online.h"
#include "ui/dialogos.h"
#include "ui/espera.h"

bool pedir_senha(QWidget* parent, const QString& operacao)
{
    const QString versao = QString::fromLatin1(base::APP_VERSION);
    const db_online::ResultadoVersao v = esperar(parent, [versao] { return db_online::verificar_versao(versao); });
    if (v.resposta == db_online::Resposta::Nao) {
        dialogos::critico(parent, QStringLiteral("Versão incompatível"),
                          QStringLiteral("Esta versão do Velmora (%1) não é suportada.\n"
                                         "Versão mínima necessária: %2\n\n"
                                         "Actualize o Velmora para continuar.")
                              .arg(versao, v.minima));
        return false;
    }

    std::optional<QString> senha = dialogos::pedir_senha_texto(parent, QStringLiteral("Acesso restrito"),
                                                               QStringLiteral("Senha para %1:").arg(operacao));
    if (!senha)
        return false;

    // By reference, so that no copy outlives the wipe below: esperar returns
    // only once the check is done.
    const db_online::Resposta r = esperar(parent, [&senha] { return db_online::verificar_senha(*senha); });
    // Not kept beyond the check.
    senha->fill(QChar(u' '));
    senha.reset();

    if (r == db_online::Resposta::Nao) {
        dialogos::critico(parent, QStringLiteral("Acesso negado"), QStringLiteral("Senha incorrecta."));
        return false;
    }
    return true;
}
