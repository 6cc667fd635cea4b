#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

class QWidget;

// One Velmora per base folder: a second start finds the lock taken, asks
// the running one to come to the front and ends without touching anything.
// A lock left by a process that no longer runs is taken over, and so is one
// left under another host name when no Velmora answers here.
class InstanciaUnica : public QObject
{
    Q_OBJECT
public:
    // maquina: this machine's name as QLockFile writes it.
    InstanciaUnica(const QString& dir_base, const QString& maquina, QObject* parent = nullptr);
    // In two steps, for the start-up: tomar() takes the lock and may run on
    // another thread (it writes the lock file and syncs it to disk) while
    // this one makes the window; ouvir() then answers calls, on this one.
    struct Adiada
    {
    };
    InstanciaUnica(const QString& dir_base, const QString& maquina, Adiada, QObject* parent = nullptr);
    void tomar();
    void ouvir();
    ~InstanciaUnica() override;

    // True when this is the only one: the lock is ours and we answer calls.
    bool primeira() const { return primeira_; }
    // From a second start: asks the first to come forward, waiting up to
    // 2 s for one that is still making its window; false when it could not
    // be reached.
    bool chamar_a_primeira() const;
    // The window the calls bring to the front.
    void mostrar_ao_chamar(QWidget* janela);

signals:
    void chamada();

private:
    QString nome_;
    QString dir_base_;
    QString maquina_;
    QLockFile trinco_;
    // What the calls arrive on: a named event on Windows, a local socket
    // elsewhere, watched by `escuta_`.
    QObject* escuta_ = nullptr;
#ifdef Q_OS_WIN
    void* evento_ = nullptr;
#else
    int socket_ = -1;
#endif
    bool primeira_ = false;
};

// Brings a window to the front, out of the taskbar if minimised.
void trazer_para_frente(QWidget* janela);
