#pragma once

#include "base/trabalho.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <QThread>
#include <type_traits>

// Runs the event loop until an operation's future has ended, as the window
// would while the operator waits; its value, or T() when it had none.
template <class T> T aguardar(QFuture<T> f, int ms = 120000)
{
    QDeadlineTimer prazo(ms);
    while (!f.isFinished() && !prazo.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    // The continuations posted as it ended.
    QCoreApplication::processEvents();
    if constexpr (!std::is_void_v<T>) {
        if (f.isFinished() && f.resultCount() > 0)
            return f.result();
        return T();
    }
}

// Until nothing runs any more: whatever a click, a refresh or a page's
// construction started has shown its last box.
inline void aguardar_tudo(int ms = 120000)
{
    QDeadlineTimer prazo(ms);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (base::Trabalhos::todos().ativos() > 0)
            QThread::msleep(1);
    } while (base::Trabalhos::todos().ativos() > 0 && !prazo.hasExpired());
    QCoreApplication::processEvents();
}
