#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// Slow work off the GUI thread, one way for all of it: a step runs on the
// pool and its future ends with the step's value or exception; the caller
// goes on from it with .then(context, ...). Jobs are counted, so that a close
// can wait for whatever runs, and a resource is held by one job at a time.
namespace base {

// What runs now, counted by the tokens its jobs hold. GUI thread only.
class Trabalhos : public QObject
{
    Q_OBJECT
public:
    static Trabalhos& todos();
    int ativos() const { return ativos_; }
    // Held from a job's start to its last continuation.
    using Ficha = std::shared_ptr<void>;
    Ficha abrir();

signals:
    void terminaram();

private:
    void fechar();
    int ativos_ = 0;
};

namespace detalhe {
void lancar(std::function<void()> tarefa);
}

// Blocks until no step runs on the pool any more; for a page that goes
// while its steps still read and write the same files as what comes next.
// Each step is bounded by its own time-out.
void esperar_passos();

template <class F> auto correr(F&& passo) -> QFuture<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    auto promessa = std::make_shared<QPromise<R>>();
    QFuture<R> futuro = promessa->future();
    promessa->start();
    detalhe::lancar([promessa, passo = std::forward<F>(passo)]() mutable {
        try {
            if constexpr (std::is_void_v<R>)
                passo();
            else
                promessa->addResult(passo());
        } catch (...) {
            promessa->setException(std::current_exception());
        }
        promessa->finish();
    });
    return futuro;
}

// Set on a window being closed: no continuation under it runs any more,
// so that nothing is asked or shown after the close.
inline constexpr char A_FECHAR[] = "velmora_a_fechar";
bool a_fechar(const QObject* contexto);

// An action the operator may cancel while it waits. Whichever comes first
// wins: the cancel, or the action reaching the point from which it applies
// its change.
class Desistencia
{
public:
    // True: nothing will be applied. False: the change is already under way.
    bool cancelar();
    bool cancelada() const { return fase_.load() == CANCELADA; }
    // On the worker thread, before the first change; false when cancelled.
    bool aplicar();
    // When the action's deadline ends, once its worker knows it (none yet:
    // the epoch), so that the wait line counts what is really left.
    void marcar_fim(std::chrono::steady_clock::time_point fim) { fim_.store(fim.time_since_epoch().count()); }
    std::chrono::steady_clock::time_point fim() const
    {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(fim_.load()));
    }

private:
    enum : int
    {
        A_ESPERAR,
        CANCELADA,
        A_APLICAR,
    };
    std::atomic<int> fase_{A_ESPERAR};
    std::atomic<std::chrono::steady_clock::rep> fim_{0};
};
// The action of the step running on this thread (none: it cannot be
// cancelled); the caller keeps it alive meanwhile.
void definir_desistencia(Desistencia* d);
inline void definir_desistencia(const std::shared_ptr<Desistencia>& d) { definir_desistencia(d.get()); }
// False when the operator cancelled the action running on this thread:
// it must then change nothing.
bool sem_retorno();
// True once the operator cancelled the action running on this thread: its
// waits may end at once.
bool cancelada_na_thread();
// The deadline of the action running on this thread, told to whoever shows
// its wait; nothing without one.
void marcar_fim_da_accao(std::chrono::steady_clock::time_point fim);

// f's continuation, on the GUI thread once f has ended, with f itself
// (result() gives the value or rethrows); dropped when contexto has gone by
// then, or its window is being closed. Qt 6.4's own then(context, ...) asserts when the context goes
// first, so the hand-over goes through Trabalhos, which outlives the pool.
template <class T, class K> void continuar(QFuture<T> f, QObject* contexto, K&& k)
{
    f.then(&Trabalhos::todos(), [contexto = QPointer<QObject>(contexto), k = std::forward<K>(k)](QFuture<T> r) mutable {
        if (contexto && !a_fechar(contexto))
            k(r);
    });
}

// A resource one job holds at a time: who asks meanwhile is refused and
// told who holds it; nobody waits. GUI thread only.
class Guarda
{
public:
    using Posse = std::shared_ptr<void>;
    // Null when taken; ocupante: the words for who is refused meanwhile.
    Posse tomar(const QString& ocupante);
    const QString& ocupante() const { return ocupante_; }
    // While taken: what its holder is doing now.
    void descrever(const QString& ocupante)
    {
        if (tomada_)
            ocupante_ = ocupante;
    }

private:
    bool tomada_ = false;
    QString ocupante_;
};

} // namespace base
