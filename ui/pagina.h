#pragma once

#include "base/trabalho.h"

#include <QWidget>

// A page of the main window: refreshed every time it is shown.
class Pagina : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    // A page goes only once its steps have ended: they read and write the
    // same store and files as whatever comes next.
    ~Pagina() override { base::esperar_passos(); }
    virtual void atualizar() = 0;
    // Asked before the window closes; a page that is still busy answers
    // false and closes the window itself once it is done.
    virtual bool pode_fechar() { return true; }
    // Before the program's preparation has run: the page shows that it is
    // preparing and takes no action; its first refresh ends that.
    virtual void a_preparar() = 0;
};
