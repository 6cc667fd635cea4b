#pragma once

#include "base/trabalho.h"

#include <QDeadlineTimer>
#include <QList>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QTimer;

// How long one action may wait on the central database: what a wait shows
// until the action's worker has told its own deadline (Desistencia::fim).
std::chrono::milliseconds prazo_da_accao();

// Says what a step waits for and how long it may still take; with its
// button, Cancelar gives the action up. One in the window's status bar, one
// in a dialog that runs the action with it still open.
class LinhaEspera : public QWidget
{
    Q_OBJECT
public:
    explicit LinhaEspera(QWidget* pai, bool com_botao = true);

    struct Registo;
    // What a wait left behind: that it was cancelled, or dropped.
    void dizer(const QString& texto);

    // Registo only.
    void acrescentar(Registo* r);
    void retirar(Registo* r);
    void cancelar();

private:
    void mostrar();

    QLabel* texto_ = nullptr;
    QPushButton* cancelar_ = nullptr;
    QTimer* relogio_ = nullptr;
    QList<Registo*> esperas_;
};

// One wait, shown while it lives in the LinhaEspera of onde's window (none
// when that window has none). Cancelar runs ao_cancelar once the action
// could still be given up; past its point of no return it is told that.
class Espera
{
public:
    using Ptr = std::shared_ptr<Espera>;
    static Ptr comecar(QWidget* onde, std::shared_ptr<base::Desistencia> desistencia,
                       std::function<void()> ao_cancelar = {});
    ~Espera();
    Espera(const Espera&) = delete;
    Espera& operator=(const Espera&) = delete;

private:
    Espera() = default;
    std::unique_ptr<LinhaEspera::Registo> registo_;
};

// A line in the status bar of w's window, for what needs no box; nothing
// outside the main window.
void avisar_na_janela(QWidget* w, const QString& texto);
