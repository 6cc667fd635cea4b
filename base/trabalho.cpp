#include "base/trabalho.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QVariant>

namespace base {

Trabalhos& Trabalhos::todos()
{
    static Trabalhos t;
    return t;
}

Trabalhos::Ficha Trabalhos::abrir()
{
    ++ativos_;
    return Ficha(this, [](Trabalhos* t) {
        // Let go off the GUI thread (at exit): counted there.
        if (QThread::currentThread() == t->thread())
            t->fechar();
        else
            QMetaObject::invokeMethod(t, &Trabalhos::fechar, Qt::QueuedConnection);
    });
}

void Trabalhos::fechar()
{
    if (--ativos_ == 0)
        emit terminaram();
}

namespace detalhe {

namespace {

QThreadPool& fios()
{
    // Its own pool, so that the log reader's never waits behind these; at
    // exit its destructor waits for what still runs, while Trabalhos, made
    // first, still takes the continuations.
    Trabalhos::todos();
    static QThreadPool p;
    return p;
}

} // namespace

void lancar(std::function<void()> tarefa) { fios().start(std::move(tarefa)); }

} // namespace detalhe

void esperar_passos() { detalhe::fios().waitForDone(); }

bool a_fechar(const QObject* contexto)
{
    for (const QObject* o = contexto; o; o = o->parent()) {
        if (o->property(A_FECHAR).toBool())
            return true;
    }
    return false;
}

bool Desistencia::cancelar()
{
    int f = A_ESPERAR;
    return fase_.compare_exchange_strong(f, CANCELADA) || f == CANCELADA;
}

bool Desistencia::aplicar()
{
    int f = A_ESPERAR;
    return fase_.compare_exchange_strong(f, A_APLICAR) || f == A_APLICAR;
}

namespace {
// A plain pointer: with mingw's emulated TLS one with a destructor is
// destroyed after its storage is freed. The step that sets it holds it.
thread_local Desistencia* desistencia_da_thread = nullptr;
} // namespace

void definir_desistencia(Desistencia* d) { desistencia_da_thread = d; }

bool sem_retorno() { return !desistencia_da_thread || desistencia_da_thread->aplicar(); }

bool cancelada_na_thread() { return desistencia_da_thread && desistencia_da_thread->cancelada(); }

void marcar_fim_da_accao(std::chrono::steady_clock::time_point fim)
{
    if (desistencia_da_thread)
        desistencia_da_thread->marcar_fim(fim);
}

Guarda::Posse Guarda::tomar(const QString& ocupante)
{
    if (tomada_)
        return nullptr;
    tomada_ = true;
    ocupante_ = ocupante;
    return Posse(this, [](Guarda* g) {
        g->tomada_ = false;
        g->ocupante_.clear();
    });
}

} // namespace base
