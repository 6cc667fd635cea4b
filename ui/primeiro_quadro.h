#pragma once

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

// For the start-up measurements: ends the event loop once the shown
// window's first frame is drawn, without closing it (closing writes the
// remembered geometry, which is no part of starting). The widgets paint a
// window while its first exposure is handled; the loop ends right after.
// Header only, for the bare window's own binary too.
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
                QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
            }
            return false;
        }
    };
    QWindow* w = janela->windowHandle();
    w->installEventFilter(new PrimeiroQuadro(w));
}
