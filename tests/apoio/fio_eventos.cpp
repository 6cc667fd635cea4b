#include "apoio/fio_eventos.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>

FioEventos::FioEventos() : fio_([this] { ciclo(); })
{
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [this] { return despachante_ != nullptr; });
}

FioEventos::~FioEventos()
{
    {
        // Woken under the lock: the thread, seeing parar_, ends and takes
        // its dispatcher with it.
        const std::lock_guard<std::mutex> g(m_);
        parar_ = true;
        despachante_->wakeUp();
    }
    fio_.join();
}

void FioEventos::fazer(const std::function<void()>& f)
{
    std::unique_lock<std::mutex> g(m_);
    pedido_ = &f;
    despachante_->wakeUp();
    cv_.wait(g, [this] { return pedido_ == nullptr; });
}

void FioEventos::ciclo()
{
    // Makes this thread's event dispatcher.
    QEventLoop ciclo;
    {
        const std::lock_guard<std::mutex> g(m_);
        despachante_ = QAbstractEventDispatcher::instance();
    }
    cv_.notify_all();
    for (;;) {
        {
            const std::lock_guard<std::mutex> g(m_);
            if (pedido_) {
                (*pedido_)();
                pedido_ = nullptr;
                cv_.notify_all();
            }
            if (parar_)
                return;
        }
        // What a request let go with deleteLater() outside any event is
        // not deleted by processEvents() outside exec(): deleted here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ciclo.processEvents(QEventLoop::WaitForMoreEvents);
    }
}
