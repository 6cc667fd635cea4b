#include "ui/instancia.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>
#include <QWidget>

// Native calls rather than Qt's local sockets: Qt Network and what it
// brings with it would be loaded at every start for this alone.
#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <QWinEventNotifier>
#include <windows.h>
#else
#include <QFile>
#include <QSocketNotifier>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

// A name per base folder, the same for every process that uses it.
QString nome_servidor(const QString& dir_base)
{
    const QByteArray pasta = QDir::cleanPath(QDir(dir_base).absolutePath()).toLower().toUtf8();
    return QStringLiteral("velmora-") +
           QString::fromLatin1(QCryptographicHash::hash(pasta, QCryptographicHash::Sha1).toHex().left(16));
}

#ifdef Q_OS_WIN
// In this session's namespace: a Velmora of another user's session cannot
// be brought to this one's screen.
std::wstring nome_evento(const QString& nome) { return (QStringLiteral("Local\\") + nome).toStdWString(); }
#else
sockaddr_un endereco(const QString& nome)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const QByteArray caminho = QFile::encodeName(QDir(QDir::tempPath()).filePath(nome));
    std::memcpy(a.sun_path, caminho.constData(), qMin<size_t>(caminho.size(), sizeof a.sun_path - 1));
    return a;
}
#endif

// One call: true when a first one listens and got it.
bool chamar(const QString& nome)
{
#ifdef Q_OS_WIN
    HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, nome_evento(nome).c_str());
    if (!e)
        return false;
    const bool ok = SetEvent(e);
    CloseHandle(e);
    return ok;
#else
    // Without blocking: a full queue of a first one that hangs is no answer.
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return false;
    const sockaddr_un a = endereco(nome);
    const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
#endif
}

// Waits up to 2 s for an answer; with `a_comecar`, also for a first one
// that holds the lock but does not listen yet (it makes its window first).
bool responde(const QString& nome, bool a_comecar = false)
{
    const QDeadlineTimer prazo(2000);
    for (;;) {
        if (chamar(nome))
            return true;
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
    // A little patience: on Windows a lock left by a process that is gone
    // cannot be removed while someone else reads it (a virus scanner that
    // looks at every new file, say), and that start would end as if a
    // Velmora ran. A second start waits this long before calling the first.
    primeira_ = trinco_.tryLock(300);
    qint64 pid = 0;
    QString maquina_lida;
    QString programa;
    if (!primeira_ && trinco_.error() == QLockFile::LockFailedError &&
        trinco_.getLockInfo(&pid, &maquina_lida, &programa)) {
        // Qt never takes over a lock written under another host name (the
        // machine was renamed): here it is stale when no Velmora answers.
        const bool outra_maquina = !maquina_lida.isEmpty() && maquina_lida != maquina_ && !responde(nome_);
        // Nor one that names this very process: left by an earlier one that
        // had the same pid (pids come round again after a restart), which
        // Windows takes for a Velmora that runs.
        const bool este_processo =
            pid == QCoreApplication::applicationPid() && (maquina_lida.isEmpty() || maquina_lida == maquina_);
        // Removing it fails while a live holder has it (its flock, or its
        // handle that does not share removal).
        if ((outra_maquina || este_processo) && trinco_.removeStaleLockFile())
            primeira_ = trinco_.tryLock(0);
    }
    // A folder where no lock can be written: better one window too many
    // than none.
    if (!primeira_ && trinco_.error() != QLockFile::LockFailedError)
        primeira_ = true;
}

void InstanciaUnica::ouvir()
{
    if (!primeira_ || escuta_)
        return;
#ifdef Q_OS_WIN
    evento_ = CreateEventW(nullptr, FALSE, FALSE, nome_evento(nome_).c_str());
    if (!evento_)
        return;
    auto* n = new QWinEventNotifier(evento_, this);
    connect(n, &QWinEventNotifier::activated, this, &InstanciaUnica::chamada);
    escuta_ = n;
#else
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket_ < 0)
        return;
    const sockaddr_un a = endereco(nome_);
    ::unlink(a.sun_path); // left by a process that crashed; the lock is ours
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(socket_, 8) != 0) {
        ::close(socket_);
        socket_ = -1;
        return;
    }
    auto* n = new QSocketNotifier(socket_, QSocketNotifier::Read, this);
    connect(n, &QSocketNotifier::activated, this, [this] {
        for (int c; (c = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            ::close(c);
        emit chamada();
    });
    escuta_ = n;
#endif
}

InstanciaUnica::~InstanciaUnica()
{
    // The watcher first: it must not watch what is closed under it.
    delete escuta_;
#ifdef Q_OS_WIN
    if (evento_)
        CloseHandle(evento_);
#else
    if (socket_ >= 0) {
        ::close(socket_);
        ::unlink(endereco(nome_).sun_path);
    }
#endif
}

bool InstanciaUnica::chamar_a_primeira() const
{
#ifdef Q_OS_WIN
    // Windows lets a process take the foreground only when the one that has
    // it, this one just started by the operator, allows it.
    qint64 pid = 0;
    QString maquina;
    QString programa;
    if (trinco_.getLockInfo(&pid, &maquina, &programa) && pid > 0)
        AllowSetForegroundWindow(DWORD(pid));
#endif
    return responde(nome_, true);
}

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
