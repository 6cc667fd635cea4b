#pragma once

#include "base/trabalho.h"
#include "ui/cursor_espera.h"
#include "ui/espera.h"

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
    // answering meanwhile. espera: a step that waits on the central
    // database before the next question, under the wait cursor and told in
    // the window (onde's, the page's by default) with its Cancelar; once
    // cancelled, depois never runs. A reading or a service command shows
    // none.
    template <class F, class K> void passo(F&& trabalho, K&& depois, bool espera = true, QWidget* onde = nullptr)
    {
        using R = std::invoke_result_t<F>;
        if (espera) {
            cursor_.emplace();
            std::weak_ptr<Tarefa> fraca = weak_from_this();
            espera_ = Espera::comecar(onde ? onde : pagina_.data(), desistencia_, ao_cancelar());
        }
        base::continuar(base::correr([d = desistencia_, trabalho = std::forward<F>(trabalho)]() mutable {
                            base::definir_desistencia(d.get());
                            struct Fim
                            {
                                ~Fim() { base::definir_desistencia(nullptr); }
                            } fim;
                            return trabalho();
                        }),
                        pagina_.data(),
                        [eu = shared_from_this(), depois = std::forward<K>(depois)](QFuture<R> f) mutable {
                            eu->cursor_.reset();
                            eu->espera_.reset();
                            if (eu->desistencia_->cancelada())
                                return;
                            depois(f);
                        });
    }
    bool cancelada() const { return desistencia_->cancelada(); }
    // A fresh chance to cancel, for a step tried again after a refusal
    // that changed nothing.
    void renovar_desistencia()
    {
        if (!desistencia_->cancelada())
            desistencia_ = std::make_shared<base::Desistencia>();
    }
    const std::shared_ptr<base::Desistencia>& desistencia() const { return desistencia_; }
    // Once the operator has cancelled: the page is given back at once,
    // while the guard stays taken (and says why) until the abandoned step
    // has ended, since it may still read and write the store.
    void largar();
    // largar() for a wait's Cancelar, as long as the operation lives.
    std::function<void()> ao_cancelar()
    {
        return [fraca = weak_from_this()] {
            if (auto t = fraca.lock())
                t->largar();
        };
    }
    // An already finished future, for an operation that did not start.
    static QFuture<void> nenhuma();

private:
    Tarefa() = default;
    QPromise<void> promessa_;
    base::Trabalhos::Ficha ficha_;
    base::Guarda* guarda_ = nullptr;
    base::Guarda::Posse posse_;
    QPointer<QWidget> pagina_;
    std::function<void()> no_fim_;
    std::optional<CursorEspera> cursor_;
    std::shared_ptr<base::Desistencia> desistencia_ = std::make_shared<base::Desistencia>();
    Espera::Ptr espera_;
};
