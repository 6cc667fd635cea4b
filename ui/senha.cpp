#include "ui/senha.h"

#include "base/definicoes.h"
#include "base/trabalho.h"
#include "db_online/db_online.h"
#include "tuneis/regras.h"
#include "ui/cursor_espera.h"
#include "ui/dialogos.h"
#include "ui/espera.h"

#include <QPromise>
#include <QStackedWidget>
#include <QWidget>
#include <memory>
#include <optional>

namespace {

using Promessa = std::shared_ptr<QPromise<bool>>;

// The result goes in before finish(), since QPromise ignores results added later. A path that
// answers must return straight after.
void responder(const Promessa& p, bool sim)
{
    p->addResult(sim);
    p->finish();
}

// Under the wait cursor and told in the window; the continuation comes
// only if the operator did not cancel meanwhile.
template <class F, class K>
void esperar(QWidget* parent, const std::shared_ptr<base::Desistencia>& d, const std::function<void()>& ao_cancelar,
             F&& pergunta, K&& depois)
{
    using R = std::invoke_result_t<F>;
    auto cursor = std::make_shared<std::optional<CursorEspera>>(std::in_place);
    auto espera = Espera::comecar(parent, d, [cursor, ao_cancelar] {
        cursor->reset();
        if (ao_cancelar)
            ao_cancelar();
    });
    // Cancelled, the question's own wait ends at once.
    auto correr = [d, pergunta = std::forward<F>(pergunta)]() mutable {
        base::definir_desistencia(d);
        struct Fim
        {
            ~Fim() { base::definir_desistencia(nullptr); }
        } fim;
        return pergunta();
    };
    base::continuar(base::correr(std::move(correr)), parent,
                    [d, cursor, espera, depois = std::forward<K>(depois)](QFuture<R> f) mutable {
                        cursor->reset();
                        espera.reset();
                        depois(f, d->cancelada());
                    });
}

void verificar(QWidget* parent, const db_online::Central& central, const Promessa& promessa,
               std::shared_ptr<QString> senha, const std::shared_ptr<base::Desistencia>& d,
               const std::function<void()>& ao_cancelar)
{
    esperar(
        parent, d, ao_cancelar, [central, senha] { return central.conferir_senha(*senha); },
        [parent, promessa, senha](QFuture<db_online::ResultadoSenha> f, bool cancelada) {
            const tuneis::DecisaoSenha decisao = tuneis::decisao_senha(f.result(), QTime::currentTime());
            // Not kept beyond the check.
            senha->fill(QChar(u' '));
            senha->clear();
            if (cancelada) {
                responder(promessa, false);
                return;
            }
            if (!decisao.segue) {
                dialogos::critico(parent, decisao.aviso->titulo, decisao.aviso->texto);
                responder(promessa, false);
                return;
            }
            // Let through without an answer: told in the window.
            if (decisao.aviso)
                dizer_senha_nao_verificada(parent);
            responder(promessa, true);
        });
}

} // namespace

bool na_pagina(const QWidget* pagina)
{
    if (!pagina || base::a_fechar(pagina))
        return false;
    for (const QWidget* w = pagina; w; w = w->parentWidget()) {
        const auto* pilha = qobject_cast<const QStackedWidget*>(w->parentWidget());
        if (pilha && pilha->currentWidget() != w)
            return false;
    }
    return true;
}

void largar_por_saida(QWidget* pagina, const QString& operacao)
{
    avisar_na_janela(pagina, QStringLiteral("Não foi possível %1: saiu da página enquanto esperava pela BD central. "
                                            "Nada foi alterado.")
                                 .arg(operacao));
}

void dizer_senha_nao_verificada(QWidget* pai) { avisar_na_janela(pai, tuneis::SENHA_NAO_VERIFICADA); }

QFuture<bool> pedir_senha(QWidget* parent, const db_online::Central& central, const QString& operacao,
                          std::shared_ptr<base::Desistencia> desistencia, std::optional<Presenca> inicio,
                          std::function<void()> ao_cancelar)
{
    auto promessa = std::make_shared<QPromise<bool>>();
    promessa->start();
    QFuture<bool> resposta = promessa->future();
    const QString versao = QString::fromLatin1(base::APP_VERSION);
    auto d = desistencia ? std::move(desistencia) : std::make_shared<base::Desistencia>();
    const Presenca presenca = inicio ? *inicio : Presenca(parent);
    esperar(
        parent, d, ao_cancelar, [central, versao] { return central.verificar_versao(versao); },
        [parent, central, promessa, versao, operacao, d, presenca, ao_cancelar](QFuture<db_online::ResultadoVersao> f,
                                                                                bool cancelada) {
            const db_online::ResultadoVersao v = f.result();
            if (cancelada) {
                responder(promessa, false);
                return;
            }
            if (const auto impedimento = tuneis::impedimento_versao(v, versao)) {
                dialogos::critico(parent, impedimento->titulo, impedimento->texto);
                responder(promessa, false);
                return;
            }
            // The prompt only over the page it was asked on.
            if (presenca.saiu()) {
                largar_por_saida(parent, operacao);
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
            verificar(parent, central, promessa, std::move(partilhada), d, ao_cancelar);
        });
    return resposta;
}
