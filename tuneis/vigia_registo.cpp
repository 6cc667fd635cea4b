#include "tuneis/vigia_registo.h"

#include <QDir>
#include <QFileInfo>

namespace tuneis::registo {

VigiaRegisto::VigiaRegisto(const QString& dir_logs, QObject* parent, bool iniciar_ja)
    : QObject(parent), dir_(dir_logs), leitor_(std::make_shared<LeitorRegisto>(dir_logs))
{
    fios_.setMaxThreadCount(1);
    relogio_.setInterval(1000);
    connect(&relogio_, &QTimer::timeout, this, &VigiaRegisto::ler_agora);
    connect(&observador_, &QFileSystemWatcher::directoryChanged, this, &VigiaRegisto::ler_agora);
    connect(&observador_, &QFileSystemWatcher::fileChanged, this, &VigiaRegisto::ler_agora);
    if (iniciar_ja)
        iniciar();
}

void VigiaRegisto::iniciar()
{
    if (relogio_.isActive())
        return;
    relogio_.start();
    vigiar_caminhos();
    ler_agora();
}

VigiaRegisto::~VigiaRegisto()
{
    relogio_.stop();
    // Closing the window must not wait for a search through a long log.
    leitor_->cancelar();
    fios_.waitForDone();
}

void VigiaRegisto::ler_agora()
{
    if (a_ler_) {
        de_novo_ = true;
        return;
    }
    a_ler_ = true;
    const bool primeira = primeira_;
    primeira_ = false;
    std::shared_ptr<LeitorRegisto> leitor = leitor_;
    // The reader is only ever used by one task at a time. Results are
    // posted to this object; the destructor waits for the task, and posted
    // calls die with the object.
    fios_.start([this, leitor, primeira] {
        const Lote lote = leitor->ler();
        QMetaObject::invokeMethod(
            this, [this, lote] { receber(lote); }, Qt::QueuedConnection);
        // The lines first: the search for the states may read further back.
        if (primeira)
            leitor->procurar_estado();
        const Estados depois = leitor->estados();
        QMetaObject::invokeMethod(
            this, [this, depois] { concluir(depois); }, Qt::QueuedConnection);
    });
}

void VigiaRegisto::receber(const Lote& lote)
{
    ha_registo_ = lote.ha_registo;
    if (lote.inicial) {
        linhas_ = lote.linhas;
    } else {
        linhas_ += lote.linhas;
        if (linhas_.size() > LeitorRegisto::MAX_LINHAS)
            linhas_.remove(0, linhas_.size() - LeitorRegisto::MAX_LINHAS);
    }
    lido_ = true;
    if (lote.inicial || !lote.linhas.isEmpty())
        emit linhas_lidas(lote.linhas, lote.inicial);
}

void VigiaRegisto::concluir(const Estados& estados)
{
    a_ler_ = false;
    const bool mudou = !(estados == estados_);
    estados_ = estados;
    vigiar_caminhos();
    if (mudou)
        emit estados_mudaram();
    if (de_novo_) {
        de_novo_ = false;
        ler_agora();
    }
}

void VigiaRegisto::definir_servico(bool corre)
{
    if (corre == servico_corre_)
        return;
    servico_corre_ = corre;
    emit estados_mudaram();
}

void VigiaRegisto::vigiar_caminhos()
{
    // A watched file that was renamed or deleted is dropped by the watcher:
    // what is there now is watched again after every read.
    const QDir logs(dir_);
    QStringList querer;
    if (logs.exists()) {
        querer << dir_;
        for (const char* nome : {"frpc_out.log", "frpc_err.log"}) {
            const QString f = logs.filePath(QLatin1String(nome));
            if (QFileInfo::exists(f))
                querer << f;
        }
    } else {
        // The folder does not exist yet: its parent tells when it does.
        const QString pai = QFileInfo(dir_).absolutePath();
        if (QFileInfo::exists(pai))
            querer << pai;
    }
    const QStringList agora = observador_.files() + observador_.directories();
    QStringList sair;
    for (const QString& p : agora) {
        if (!querer.contains(p))
            sair << p;
    }
    if (!sair.isEmpty())
        observador_.removePaths(sair);
    QStringList entrar;
    for (const QString& p : std::as_const(querer)) {
        if (!agora.contains(p))
            entrar << p;
    }
    if (!entrar.isEmpty())
        observador_.addPaths(entrar);
}

} // namespace tuneis::registo
