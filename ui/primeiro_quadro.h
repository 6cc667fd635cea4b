#pragma once

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <functional>

// Runs `depois` on the window's thread once the shown window's first frame
// is drawn: the widgets paint a window while its first exposure is handled,
// and `depois` runs right after. A window that is never exposed (started
// minimised) runs it after `limite` all the same. Header only, for the bare
// window's own binary too.
inline void no_primeiro_quadro(QWidget* janela, std::function<void()> depois,
                               std::chrono::milliseconds limite = std::chrono::seconds(1))
{
    // Belongs to the window: gone with it, and what it was to run with it.
    class PrimeiroQuadro : public QObject
    {
    public:
        PrimeiroQuadro(QWidget* j, std::function<void()> f) : QObject(j), f_(std::move(f)) {}
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::Expose && static_cast<QWindow*>(o)->isExposed()) {
                o->removeEventFilter(this);
                disparar();
            }
            return false;
        }
        void disparar()
        {
            if (!f_)
                return;
            // After the exposure's own painting, not inside it.
            QTimer::singleShot(0, this, [f = std::move(f_), this] {
                f();
                deleteLater();
            });
            f_ = nullptr;
        }

    private:
        std::function<void()> f_;
    };
    auto* filtro = new PrimeiroQuadro(janela, std::move(depois));
    if (QWindow* w = janela->windowHandle())
        w->installEventFilter(filtro);
    QTimer::singleShot(limite, filtro, [filtro] { filtro->disparar(); });
}

// For the start-up measurements: ends the event loop once the first frame
// is drawn, printing the monotonic clock, without closing the window
// (closing writes the remembered geometry, which is no part of starting),
// so that the measurement ends with the frame and not with the process's
// tear-down.
inline void sair_no_primeiro_quadro(QWidget* janela)
{
    no_primeiro_quadro(janela, [] {
        const auto agora = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("quadro_ns %lld\n", static_cast<long long>(std::chrono::nanoseconds(agora).count()));
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
}
