#pragma once

#include "ui/cursor_espera.h"

#include <QEventLoop>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Runs a slow step (the central database, the store, the file, sc) on a
// worker thread while the window goes on painting and answering the system.
// The widget is disabled and shows the wait cursor meanwhile; user input is
// held back, so a second click cannot start the step again. Returns the
// step's result, or rethrows what it threw, on the calling thread.
template <class F> auto esperar(QWidget* pagina, F&& passo) -> std::invoke_result_t<F>
{
    using R = std::invoke_result_t<F>;
    struct Estado
    {
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> valor;
        std::exception_ptr erro;
    };
    auto estado = std::make_shared<Estado>();
    QEventLoop ciclo;
    // ciclo outlives the worker: this function waits for it before leaving.
    QEventLoop* fim = &ciclo;
    QFuture<void> f = QtConcurrent::run([estado, passo = std::forward<F>(passo), fim]() mutable {
        try {
            if constexpr (std::is_void_v<R>)
                passo();
            else
                estado->valor.emplace(passo());
        } catch (...) {
            estado->erro = std::current_exception();
        }
        QMetaObject::invokeMethod(fim, &QEventLoop::quit, Qt::QueuedConnection);
    });
    {
        CursorEspera cursor;
        const bool activa = pagina && pagina->isEnabled();
        if (activa)
            pagina->setEnabled(false);
        if (!f.isFinished())
            ciclo.exec(QEventLoop::ExcludeUserInputEvents);
        f.waitForFinished();
        if (activa && pagina)
            pagina->setEnabled(true);
    }
    if (estado->erro)
        std::rethrow_exception(estado->erro);
    if constexpr (!std::is_void_v<R>)
        return std::move(*estado->valor);
}
