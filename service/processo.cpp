/*
 * Runs one command to its end or its time-out and turns the outcome into an Execucao.
 * correr_comando starts the child, polls it while draining both output streams into capped
 * buffers, then joins and decodes them. One clock covers starting and running. On time-out the
 * child's whole job or process group is killed, and what it had written is discarded.
 */
#include "service/processo.h"

#include "base/autoridades.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include "base/win32.h"
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace servico {

namespace {

// Console programs write in the console's code page, not the ANSI one: on
// Windows that is the OEM code page, or accented text comes out garbled.
QString decodificar(const QByteArray& bytes)
{
#ifdef Q_OS_WIN
    if (bytes.isEmpty())
        return QString();
    const UINT cp = GetOEMCP();
    // The first call only counts the UTF-16 units, the second fills the string. The length is
    // passed explicitly, so no terminator is needed or counted.
    const int n = MultiByteToWideChar(cp, 0, bytes.constData(), int(bytes.size()), nullptr, 0);
    if (n <= 0)
        return QString::fromLocal8Bit(bytes);
    QString s(n, Qt::Uninitialized);
    MultiByteToWideChar(cp, 0, bytes.constData(), int(bytes.size()), reinterpret_cast<wchar_t*>(s.data()), n);
    return s;
#else
    return QString::fromLocal8Bit(bytes);
#endif
}

// Asked only after a failed start, to choose between "not found" and "could not be run". A name
// with a slash is taken as a path; a bare one is searched for on PATH.
bool programa_existe(const QString& programa)
{
    if (programa.isEmpty())
        return false;
    if (programa.contains(QLatin1Char('/')) || programa.contains(QLatin1Char('\\')))
        return QFileInfo(programa).isFile();
    return !QStandardPaths::findExecutable(programa).isEmpty();
}

// Keeps the last LIMITE_SAIDA bytes.
void acrescentar(QByteArray& destino, const QByteArray& novo, bool& cortada)
{
    destino += novo;
    if (destino.size() > LIMITE_SAIDA) {
        // With 1,048,000 bytes held and 1,000 new ones, 424 are dropped from the front to return
        // to 1,048,576.
        destino.remove(0, destino.size() - LIMITE_SAIDA);
        cortada = true;
    }
}

#ifdef Q_OS_WIN
// The child and whatever it starts share one job: closing it ends them all.
class Trabalho
{
public:
    Trabalho() : h_(CreateJobObjectW(nullptr, nullptr))
    {
        if (!h_)
            return;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(h_, JobObjectExtendedLimitInformation, &info, sizeof info);
    }
    // Closing the handle kills what is still in the job, so on Windows a process the command left
    // behind ends when correr_comando returns, even after success.
    ~Trabalho()
    {
        if (h_)
            CloseHandle(h_);
    }
    Trabalho(const Trabalho&) = delete;
    Trabalho& operator=(const Trabalho&) = delete;

    void juntar(qint64 pid)
    {
        HANDLE p = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(pid));
        if (!p)
            return;
        if (h_)
            AssignProcessToJobObject(h_, p);
        // Membership of the job outlasts this handle. If joining failed, terminar still ends the
        // direct child through QProcess.
        CloseHandle(p);
    }
    void terminar()
    {
        if (h_)
            TerminateJobObject(h_, 1);
    }

private:
    HANDLE h_;
};
#endif

} // namespace

QString Execucao::texto() const
{
    switch (fim) {
    case Fim::NaoArrancou:
        if (existe)
            return QStringLiteral("Não foi possível executar o programa: %1").arg(erro);
        return QStringLiteral("Comando nao encontrado: ") + erro;
    case Fim::Expirou: return QStringLiteral("Timeout ao executar comando.");
    case Fim::Terminou: break;
    }
    // Output wins over the exit code: a command that failed but wrote something shows only what it
    // wrote. Callers who need the result use com_exito.
    if (saida.isEmpty()) {
        if (anormal)
            return QStringLiteral("(sem saída; o programa terminou de forma anormal)");
        if (codigo != 0)
            return QStringLiteral("(sem saída; código de saída %1)").arg(codigo);
        return QString();
    }
    if (cortada)
        return QStringLiteral("(início da saída cortado: mostra-se só o último MiB)\n") + saida;
    return saida;
}

Execucao correr_comando(const QStringList& args, int prazo_s, Codificacao codificacao)
{
    Execucao r;
    const QString programa = args.value(0);
    // A limit of zero or less becomes 1 second. The cast comes before the multiplication, which
    // could overflow an int.
    const qint64 limite_ms = qint64(qMax(prazo_s, 1)) * 1000;

    QProcess p;
#ifdef Q_OS_WIN
    p.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) { a->flags |= CREATE_NO_WINDOW; });
    Trabalho trabalho;
#else
    // A group of its own, so that a time-out ends what it started too.
    p.setChildProcessModifier([] { ::setsid(); });
    p.setProcessEnvironment(base::ambiente_dos_programas());
#endif
    p.setProgram(programa);
    p.setArguments(args.mid(1));

    const auto terminar = [&] {
#ifdef Q_OS_WIN
        trabalho.terminar();
#else
        // After setsid the child's pid is also its group's id, and a negative pid signals the
        // group. The test matters: processId is 0 once the child is gone, and kill(0) would signal
        // this program's own group.
        if (p.processId() > 0)
            ::kill(-pid_t(p.processId()), SIGKILL);
#endif
        p.kill();
        p.waitForFinished(2000);
        r.fim = Execucao::Fim::Expirou;
    };

    QElapsedTimer relogio;
    relogio.start();
    p.start(QIODevice::ReadOnly);
    if (!p.waitForStarted(int(limite_ms))) {
        // Only a real start failure is reported as NaoArrancou; a start that outlasts the limit
        // counts as a time-out.
        if (p.error() == QProcess::FailedToStart) {
            r.erro = p.errorString();
            r.existe = programa_existe(programa);
            return r;
        }
        terminar();
        return r;
    }
#ifdef Q_OS_WIN
    trabalho.juntar(p.processId());
#endif

    QByteArray saida;
    QByteArray erros;
    while (p.state() != QProcess::NotRunning) {
        const qint64 resta = limite_ms - relogio.elapsed();
        if (resta <= 0) {
            terminar();
            return r;
        }
        // Short waits: what arrives meanwhile is read, and cut to the limit.
        p.waitForFinished(int(qMin<qint64>(resta, 20)));
        acrescentar(saida, p.readAllStandardOutput(), r.cortada);
        acrescentar(erros, p.readAllStandardError(), r.cortada);
    }
    // A child that ended before the loop's first test is read only here.
    acrescentar(saida, p.readAllStandardOutput(), r.cortada);
    acrescentar(erros, p.readAllStandardError(), r.cortada);
    // The joined text is capped again: 700 KiB of output and 600 KiB of errors lose the first 276
    // KiB of output, so the errors at the end survive.
    acrescentar(saida, erros, r.cortada);

    r.fim = Execucao::Fim::Terminou;
    r.anormal = p.exitStatus() == QProcess::CrashExit;
    r.codigo = p.exitCode();
    r.saida = (codificacao == Codificacao::Utf8 ? QString::fromUtf8(saida) : decodificar(saida)).trimmed();
    return r;
}

} // namespace servico
