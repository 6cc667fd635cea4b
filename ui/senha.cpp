#include "ui/senha.h"

#include "base/definicoes.h"
#include "base/trabalho.h"
#include "db_online/db_online.h"
#include "tuneis/regras.h"
#include "ui/cursor_espera.h"
#include "ui/dialogos.h"

#include <QPromise>
#include <QWidget>
#include <memory>
#include <optional>

namespace {

using Promessa = std::shared_ptr<QPromise<bool>>;

void responder(const Promessa& p, bool sim)
{
    p->addResult(sim);
    p->finish();
}

void verificar(QWidget* parent, const db_online::Central& central, const Promessa& promessa,
               std::shared_ptr<QString> senha)
{
    auto cursor = std::make_shared<CursorEspera>();
    base::continuar(base::correr([central, senha] { return central.conferir_senha(*senha); }), parent,
                    [parent, promessa, senha, cursor](QFuture<db_online::ResultadoSenha> f) mutable {
                        cursor.reset();
                        const tuneis::DecisaoSenha d = tuneis::decisao_senha(f.result(), QTime::currentTime());
                        // Not kept beyond the check.
                        senha->fill(QChar(u' '));
                        senha->clear();
                        if (d.aviso && d.segue)
                            dialogos::aviso(parent, d.aviso->titulo, d.aviso->texto);
                        else if (d.aviso)
                            dialogos::critico(parent, d.aviso->titulo, d.aviso->texto);
                        responder(promessa, d.segue);
                    });
}

} // namespace

QFuture<bool> pedir_senha(QWidget* parent, const db_online::Central& central, const QString& operacao)
{
    auto promessa = std::make_shared<QPromise<bool>>();
    promessa->start();
    QFuture<bool> resposta = promessa->future();
    const QString versao = QString::fromLatin1(base::APP_VERSION);
    auto cursor = std::make_shared<CursorEspera>();
    base::continuar(
        base::correr([central, versao] { return central.verificar_versao(versao); }), parent,
        [parent, central, promessa, versao, operacao, cursor](QFuture<db_online::ResultadoVersao> f) mutable {
            cursor.reset();
            const db_online::ResultadoVersao v = f.result();
            if (const auto impedimento = tuneis::impedimento_versao(v, versao)) {
                dialogos::critico(parent, impedimento->titulo, impedimento->texto);
                responder(promessa, false);
                return;
            }
            std::optional<QString> senha = dialogos::pedir_senha_texto(parent, QStringLiteral("Acesso restrito"),
                                                                       QStringLiteral("Senha para %1:").arg(operacao));
            if (!senha) {
                responder(promessa, false);
                return;
            }
            auto partilhada = std::make_shared<QString>(std::move(*senha));
            senha.reset();
            verificar(parent, central, promessa, std::move(partilhada));
        });
    return resposta;
}
