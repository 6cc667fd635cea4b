#include "ui/espera.h"

#include "db_online/db_online.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <cmath>

std::chrono::milliseconds prazo_da_accao() { return db_online::tempos().prazo; }

namespace {

// The main window's, in its status bar, or a dialog's own.
LinhaEspera* linha_de(QWidget* w)
{
    QWidget* janela = w ? w->window() : nullptr;
    if (!janela)
        return nullptr;
    QWidget* dono = janela;
    if (qobject_cast<QMainWindow*>(janela))
        dono = janela->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly);
    return dono ? dono->findChild<LinhaEspera*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

} // namespace

struct LinhaEspera::Registo
{
    QPointer<LinhaEspera> linha;
    QDeadlineTimer fim;
    std::shared_ptr<base::Desistencia> desistencia;
    std::function<void()> ao_cancelar;
    bool sem_retorno = false; // Cancelar came too late: told so
};

LinhaEspera::LinhaEspera(QWidget* pai, bool com_botao) : QWidget(pai)
{
    setObjectName(QStringLiteral("linha_espera"));
    auto* h = new QHBoxLayout(this);
    // The status bar's own edge would cut the button's border.
    h->setContentsMargins(0, 0, com_botao ? 6 : 0, 0);
    h->setSpacing(8);
    texto_ = new QLabel(this);
    texto_->setStyleSheet(QStringLiteral("color: #b45309; font-size: 12px;"));
    h->addWidget(texto_, 1);
    if (com_botao) {
        cancelar_ = new QPushButton(QStringLiteral("Cancelar"), this);
        cancelar_->setObjectName(QStringLiteral("secundario"));
        cancelar_->setStyleSheet(QStringLiteral("padding: 2px 12px; font-size: 12px;"));
        connect(cancelar_, &QPushButton::clicked, this, &LinhaEspera::cancelar);
        h->addWidget(cancelar_);
        cancelar_->setVisible(false);
    }
    relogio_ = new QTimer(this);
    relogio_->setInterval(250);
    connect(relogio_, &QTimer::timeout, this, &LinhaEspera::mostrar);
}

void LinhaEspera::dizer(const QString& texto)
{
    texto_->setText(texto);
    if (esperas_.isEmpty() && cancelar_)
        cancelar_->setVisible(false);
}

void LinhaEspera::acrescentar(Registo* r)
{
    esperas_.append(r);
    relogio_->start();
    mostrar();
}

void LinhaEspera::retirar(Registo* r)
{
    esperas_.removeAll(r);
    if (!esperas_.isEmpty()) {
        mostrar();
        return;
    }
    relogio_->stop();
    texto_->clear();
    if (cancelar_)
        cancelar_->setVisible(false);
}

void LinhaEspera::cancelar()
{
    if (esperas_.isEmpty())
        return;
    Registo* r = esperas_.last();
    if (!r->desistencia || !r->desistencia->cancelar()) {
        r->sem_retorno = true;
        mostrar();
        return;
    }
    esperas_.removeAll(r);
    auto ao_cancelar = std::exchange(r->ao_cancelar, {});
    r->linha = nullptr;
    if (esperas_.isEmpty())
        relogio_->stop();
    dizer(QStringLiteral("Cancelado: nada foi alterado."));
    if (ao_cancelar)
        ao_cancelar();
}

void LinhaEspera::mostrar()
{
    if (esperas_.isEmpty())
        return;
    const Registo* r = esperas_.last();
    QString texto = QStringLiteral("A aguardar a BD central…");
    if (r->sem_retorno) {
        texto += QStringLiteral(" A alteração já está a ser aplicada: não pode ser cancelada.");
    } else {
        // The action's own deadline once its worker has opened it; until
        // then the whole of one from now.
        const auto fim = r->desistencia ? r->desistencia->fim() : std::chrono::steady_clock::time_point{};
        const qint64 falta =
            fim != std::chrono::steady_clock::time_point{}
                ? std::chrono::duration_cast<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now()).count()
                : r->fim.remainingTime();
        if (falta > 0)
            texto += QStringLiteral(" (no máximo %1 s)").arg(qint64(std::ceil(double(falta) / 1000.0)));
    }
    texto_->setText(texto);
    if (cancelar_)
        cancelar_->setVisible(!r->sem_retorno);
}

Espera::Ptr Espera::comecar(QWidget* onde, std::shared_ptr<base::Desistencia> desistencia,
                            std::function<void()> ao_cancelar)
{
    Ptr e(new Espera);
    LinhaEspera* linha = linha_de(onde);
    if (!linha)
        return e;
    e->registo_ = std::make_unique<LinhaEspera::Registo>();
    e->registo_->linha = linha;
    e->registo_->fim = QDeadlineTimer(prazo_da_accao());
    // A step before this one left its own deadline behind.
    if (desistencia)
        desistencia->marcar_fim({});
    e->registo_->desistencia = std::move(desistencia);
    e->registo_->ao_cancelar = std::move(ao_cancelar);
    linha->acrescentar(e->registo_.get());
    return e;
}

Espera::~Espera()
{
    // Let go off the GUI thread only at exit, when the line goes anyway.
    if (registo_ && registo_->linha && QThread::currentThread() == registo_->linha->thread())
        registo_->linha->retirar(registo_.get());
}

void avisar_na_janela(QWidget* w, const QString& texto)
{
    LinhaEspera* linha = w && qobject_cast<QMainWindow*>(w->window()) ? linha_de(w) : nullptr;
    if (linha)
        linha->dizer(texto);
}
