#include "ui/instancia.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

namespace {

// A name per base folder, the same for every process that uses it.
QString nome_servidor(const QString& dir_base)
{
    const QByteArray pasta = QDir::cleanPath(QDir(dir_base).absolutePath()).toLower().toUtf8();
    return QStringLiteral("velmora-") +
           QString::fromLatin1(QCryptographicHash::hash(pasta, QCryptographicHash::Sha1).toHex().left(16));
}

bool responde(const QString& nome)
{
    QLocalSocket s;
    s.connectToServer(nome);
    if (!s.waitForConnected(2000))
        return false;
    s.disconnectFromServer();
    return true;
}

} // namespace

InstanciaUnica::InstanciaUnica(const QString& dir_base, const QString& maquina, QObject* parent)
    : QObject(parent), nome_(nome_servidor(dir_base)),
      trinco_(QDir(QDir::fromNativeSeparators(dir_base)).filePath(QStringLiteral("velmora.lock")))
{
    // Stale only when its process is gone, never by age: the program may
    // run for months.
    trinco_.setStaleLockTime(0);
    QDir().mkpath(QDir::fromNativeSeparators(dir_base));
    primeira_ = trinco_.tryLock(0);
    // Qt never takes over a lock written under another host name (the
    // machine was renamed): here it is stale when no Velmora answers.
    qint64 pid = 0;
    QString maquina_lida;
    QString programa;
    if (!primeira_ && trinco_.error() == QLockFile::LockFailedError &&
        trinco_.getLockInfo(&pid, &maquina_lida, &programa) && !maquina_lida.isEmpty() && maquina_lida != maquina &&
        !responde(nome_) && trinco_.removeStaleLockFile())
        primeira_ = trinco_.tryLock(0);
    // A folder where no lock can be written: better one window too many
    // than none.
    if (!primeira_ && trinco_.error() != QLockFile::LockFailedError)
        primeira_ = true;
    if (!primeira_)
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

bool InstanciaUnica::chamar_a_primeira() const { return responde(nome_); }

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
