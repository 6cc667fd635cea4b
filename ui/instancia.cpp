#include "ui/instancia.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QWidget>

namespace {

// A name per base folder, the same for every process that uses it.
QString nome_servidor(const QString& dir_base)
{
    const QByteArray pasta = QDir::cleanPath(QDir(dir_base).absolutePath()).toLower().toUtf8();
    return QStringLiteral("velmora-") +
           QString::fromLatin1(QCryptographicHash::hash(pasta, QCryptographicHash::Sha1).toHex().left(16));
}

// Waits up to 2 s for an answer; with `a_comecar`, also for a first one
// that holds the lock but does not listen yet (it makes its window first).
bool responde(const QString& nome, bool a_comecar = false)
{
    const QDeadlineTimer prazo(2000);
    for (;;) {
        QLocalSocket s;
        s.connectToServer(nome);
        if (s.waitForConnected(int(qMax<qint64>(prazo.remainingTime(), 0)))) {
            s.disconnectFromServer();
            return true;
        }
        if (!a_comecar || prazo.hasExpired())
            return false;
        QThread::msleep(20);
    }
}

} // namespace

InstanciaUnica::InstanciaUnica(const QString& dir_base, const QString& maquina, QObject* parent)
    : InstanciaUnica(dir_base, maquina, Adiada{}, parent)
{
    tomar();
    ouvir();
}

InstanciaUnica::InstanciaUnica(const QString& dir_base, const QString& maquina, Adiada, QObject* parent)
    : QObject(parent), nome_(nome_servidor(dir_base)), dir_base_(dir_base), maquina_(maquina),
      trinco_(QDir(QDir::fromNativeSeparators(dir_base)).filePath(QStringLiteral("velmora.lock")))
{
    // Stale only when its process is gone, never by age: the program may
    // run for months.
    trinco_.setStaleLockTime(0);
}

void InstanciaUnica::tomar()
{
    QDir().mkpath(QDir::fromNativeSeparators(dir_base_));
    primeira_ = trinco_.tryLock(0);
    // Qt never takes over a lock written under another host name (the
    // machine was renamed): here it is stale when no Velmora answers.
    qint64 pid = 0;
    QString maquina_lida;
    QString programa;
    if (!primeira_ && trinco_.error() == QLockFile::LockFailedError &&
        trinco_.getLockInfo(&pid, &maquina_lida, &programa) && !maquina_lida.isEmpty() && maquina_lida != maquina_ &&
        !responde(nome_) && trinco_.removeStaleLockFile())
        primeira_ = trinco_.tryLock(0);
    // A folder where no lock can be written: better one window too many
    // than none.
    if (!primeira_ && trinco_.error() != QLockFile::LockFailedError)
        primeira_ = true;
}

void InstanciaUnica::ouvir()
{
    if (!primeira_ || servidor_)
        return;
    servidor_ = new QLocalServer(this);
    QLocalServer::removeServer(nome_); // left by a process that crashed
    if (servidor_->listen(nome_)) {
        connect(servidor_, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* s = servidor_->nextPendingConnection()) {
                s->disconnectFromServer();
                s->deleteLater();
            }
            emit chamada();
        });
    }
}

InstanciaUnica::~InstanciaUnica() = default;

bool InstanciaUnica::chamar_a_primeira() const { return responde(nome_, true); }

void InstanciaUnica::mostrar_ao_chamar(QWidget* janela)
{
    connect(this, &InstanciaUnica::chamada, janela, [janela] { trazer_para_frente(janela); });
}

void trazer_para_frente(QWidget* janela)
{
    janela->setWindowState((janela->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    janela->show();
    janela->raise();
    janela->activateWindow();
}
