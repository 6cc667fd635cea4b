#pragma once

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdio>

// For the start-up measurements: ends the event loop once the shown
// window's first frame is drawn, without closing it (closing writes the
// remembered geometry, which is no part of starting). The widgets paint a
// window while its first exposure is handled; the loop ends right after,
// printing the monotonic clock, so that the measurement ends with the frame
// and not with the process's tear-down. Header only, for the bare window's
// own binary too.
inline void sair_no_primeiro_quadro(QWidget* janela)
{
    class PrimeiroQuadro : public QObject
    {
    public:
        using QObject::QObject;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::Expose && static_cast<QWindow*>(o)->isExposed()) {
                o->removeEventFilter(this);
                QTimer::singleShot(0, QCoreApplication::instance(), [] {
                    const auto agora = std::chrono::steady_clock::now().time_since_epoch();
                    std::printf("quadro_ns %lld\n", static_cast<long long>(std::chrono::nanoseconds(agora).count()));
                    std::fflush(stdout);
                    QCoreApplication::exit(0);
                });
            }
            return false;
        }
    };
    QWindow* w = janela->windowHandle();
    w->installEventFilter(new PrimeiroQuadro(w));
}
