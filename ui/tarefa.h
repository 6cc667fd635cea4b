#pragma once

#include "base/trabalho.h"
#include "ui/cursor_espera.h"

#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// One operation of a page, from the click to its last box. Every step's
// continuation holds it; when the last lets go, the page gets its buttons
// back, the guard and the close are released and futuro() ends.
class Tarefa : public std::enable_shared_from_this<Tarefa>
{
public:
    using Ptr = std::shared_ptr<Tarefa>;
    // Null when guarda (if any) is taken: the refusal is then shown, in a
    // box over pagina, and nothing starts.
    static Ptr comecar(QWidget* pagina, base::Guarda* guarda, const QString& ocupante,
                       std::function<void()> no_fim = {});
    ~Tarefa();
    Tarefa(const Tarefa&) = delete;
    Tarefa& operator=(const Tarefa&) = delete;

    QFuture<void> futuro() { return promessa_.future(); }

    // A slow step on the pool; then depois(future) on the page's thread,
    // where future.result() gives the value or rethrows. The window goes on
    // answering meanwhile. espera: under the wait cursor, for a step the
    // operator waits on before the next question; a reading or a service
    // command shows none.
    template <class F, class K> void passo(F&& trabalho, K&& depois, bool espera = true)
    {
        using R = std::invoke_result_t<F>;
        if (espera)
            cursor_.emplace();
        base::continuar(base::correr(std::forward<F>(trabalho)), pagina_.data(),
                        [eu = shared_from_this(), depois = std::forward<K>(depois)](QFuture<R> f) mutable {
                            eu->cursor_.reset();
                            depois(f);
                        });
    }
    // An already finished future, for an operation that did not start.
    static QFuture<void> nenhuma();

private:
    Tarefa() = default;
    QPromise<void> promessa_;
    base::Trabalhos::Ficha ficha_;
    base::Guarda::Posse posse_;
    QPointer<QWidget> pagina_;
    std::function<void()> no_fim_;
    std::optional<CursorEspera> cursor_;
};
