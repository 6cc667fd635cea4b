#pragma once

#include "ui/cursor_espera.h"

#include <QEventLoop>
#include <QObject>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Tells when no slow step is running any more, so that a window asked to
// close meanwhile closes then.
class Esperas : public QObject
{
    Q_OBJECT
public:
    static Esperas& instancia();
    int activas() const { return activas_; }
    void entrar() { ++activas_; }
    void sair()
    {
        if (--activas_ == 0)
            emit todas_terminaram();
    }

signals:
    void todas_terminaram();

private:
    int activas_ = 0;
};

// Runs a slow step (the central database, the store, the file, sc) on a
// worker thread while the window goes on painting and answering the system.
// The window takes no input meanwhile (disabled, with the wait cursor), so a
// second click does nothing. Returns the step's result, or rethrows what it
// threw, on the calling thread.
template <class F> auto esperar(QWidget* pagina, F&& passo) -> std::invoke_result_t<F>
{
    using R = std::invoke_result_t<F>;
    struct Estado
    {
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> valor{};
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
    Esperas::instancia().entrar();
    {
        CursorEspera cursor;
        QWidget* janela = pagina ? pagina->window() : nullptr;
        const bool desactivar = janela && janela->isEnabled();
        if (desactivar)
            janela->setEnabled(false);
        if (!f.isFinished())
            ciclo.exec();
        f.waitForFinished();
        if (desactivar)
            janela->setEnabled(true);
    }
    Esperas::instancia().sair();
    if (estado->erro)
        std::rethrow_exception(estado->erro);
    if constexpr (!std::is_void_v<R>)
        return std::move(*estado->valor);
}
