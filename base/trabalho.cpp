#include "base/trabalho.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

namespace base {

Trabalhos& Trabalhos::todos()
{
    static Trabalhos t;
    return t;
}

Trabalhos::Ficha Trabalhos::abrir()
{
    ++activos_;
    return Ficha(this, [](Trabalhos* t) {
        // A continuation whose page has gone is dropped on the pool's thread.
        if (QThread::currentThread() == t->thread())
            t->fechar();
        else
            QMetaObject::invokeMethod(t, &Trabalhos::fechar, Qt::QueuedConnection);
    });
}

void Trabalhos::fechar()
{
    if (--activos_ == 0)
        emit terminaram();
}

namespace detalhe {

void lancar(std::function<void()> tarefa)
{
    // Its own pool, so that the log reader's never waits behind these; at
    // exit its destructor waits for what still runs.
    static QThreadPool pool;
    pool.start(std::move(tarefa));
}

} // namespace detalhe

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
