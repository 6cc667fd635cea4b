#include "ui/tarefa.h"

#include "ui/dialogos.h"

#include <QApplication>
#include <QThread>

Tarefa::Ptr Tarefa::comecar(QWidget* pagina, base::Guarda* guarda, const QString& ocupante,
                            std::function<void()> no_fim)
{
    base::Guarda::Posse posse;
    if (guarda) {
        posse = guarda->tomar(ocupante);
        if (!posse) {
            dialogos::aviso(pagina, QStringLiteral("Velmora"),
                            guarda->ocupante() + QStringLiteral("\n\nTente de novo quando terminar."));
            return nullptr;
        }
    }
    Ptr t(new Tarefa);
    t->promessa_.start();
    t->ficha_ = base::Trabalhos::todos().abrir();
    t->guarda_ = guarda;
    t->posse_ = std::move(posse);
    t->pagina_ = pagina;
    t->no_fim_ = std::move(no_fim);
    return t;
}

Tarefa::~Tarefa()
{
    // A continuation whose page has gone is dropped on the pool's thread,
    // and at exit after the application: the guard, the count and the
    // cursor belong to the GUI thread.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        const bool cursor = cursor_.has_value();
        if (cursor_)
            cursor_->largar();
        // Its line belongs to the GUI thread too.
        Espera::Ptr espera = std::move(espera_);
        if (app) {
            QMetaObject::invokeMethod(
                app, [posse = std::move(posse_), ficha = std::move(ficha_), cursor, espera = std::move(espera)] {
                    if (cursor)
                        QApplication::restoreOverrideCursor();
                });
        }
        promessa_.finish();
        return;
    }
    cursor_.reset();
    espera_.reset();
    // The guard first: what no_fim shows may already start the next one.
    posse_.reset();
    if (pagina_ && no_fim_)
        std::exchange(no_fim_, {})();
    promessa_.finish();
    ficha_.reset();
}

void Tarefa::largar()
{
    cursor_.reset();
    if (posse_ && guarda_)
        guarda_->descrever(QStringLiteral("Uma acção cancelada ainda está a terminar."));
    if (pagina_ && no_fim_)
        std::exchange(no_fim_, {})();
}

QFuture<void> Tarefa::nenhuma()
{
    QPromise<void> p;
    p.start();
    p.finish();
    return p.future();
}
