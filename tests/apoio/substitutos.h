#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class BaseTeste;
class QProcess;

// Stand-ins for the Windows commands (tests/substitutos): sc and net found
// as the program finds them, nssm.exe and VelmoraCT.exe copied into the base
// folder on request. Elsewhere they are shell scripts and sc and net are on
// PATH through a folder of their own; on Windows they are native programs
// and sc.exe and net.exe sit in the system folder (under Wine, with
// WINEDLLOVERRIDES="sc.exe=n;net.exe=n"). They share one simulated service,
// kept in a state folder (VELMORA_SUBSTITUTOS_ESTADO), and record every
// call. PATH and the variable are put back when the object goes.
class Substitutos
{
public:
    explicit Substitutos(const BaseTeste& base);
    ~Substitutos();
    Substitutos(const Substitutos&) = delete;
    Substitutos& operator=(const Substitutos&) = delete;

    void instalar_nssm() const; // <base>/nssm.exe
    void instalar_frpc() const; // <base>/VelmoraCT.exe

    QString pasta_estado() const;

    // The service's state as sc prints it ("RUNNING", "STOPPED", "PAUSED",
    // "START_PENDING", ...); empty text: no such service.
    void definir_estado(const QString& estado) const;
    QString estado() const;
    // A parameter NSSM was given with "set" (or "Application"), empty when none.
    QString parametro(const QString& nome) const;

    // Every stand-in answers in Portuguese, as on a Windows in that language.
    void definir_estrangeiro(bool sim) const;
    // Seconds a command sleeps before it answers; sub empty: every subcommand
    // of programa ("sc", "net" or "nssm"). Zero or less removes the knob.
    void definir_demora(const QString& programa, const QString& sub, double segundos) const;
    // While held, a call of programa sub waits before it reads or acts (30 s
    // at most): its answer comes after whatever the test does meanwhile.
    void reter(const QString& programa, const QString& sub, bool sim) const;
    // Text the command prints instead of acting (the state is left alone).
    void definir_saida(const QString& programa, const QString& sub, const QByteArray& texto) const;

    // What VelmoraCT.exe verify prints and its exit code, instead of the
    // "syntax is ok" line and 0.
    void definir_verificacao(const QByteArray& saida, int codigo) const;

    // <base>/VelmoraCT.exe run as the service wrapper runs it, its output
    // appended to `destino`: it writes `linhas` one by one, `intervalo`
    // seconds apart, and ends. Needs instalar_frpc().
    std::unique_ptr<QProcess> correr_frpc(const QStringList& linhas, double intervalo, const QString& destino) const;

    // Every call in order: the program ("sc", "net", or the full path of
    // nssm.exe / VelmoraCT.exe) followed by its arguments.
    QList<QStringList> comandos() const;
    void limpar_comandos() const;

    // Every call of a native stand-in in order, as Windows delivered it:
    // the process, the program that ran and the raw command line. Empty
    // elsewhere.
    struct Linha
    {
        qint64 pid = 0;
        QString executavel;
        QString linha;
    };
    QList<Linha> linhas() const;

private:
    QString ficheiro(const QString& nome) const;

    const BaseTeste& base_;
    QTemporaryDir dir_;
    QByteArray path_anterior_;
    QByteArray estado_anterior_;
    bool havia_estado_ = false;
};
