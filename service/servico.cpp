#include "service/servico.h"

#include "base/definicoes.h"
#include "base/erros.h"
#include "base/ficheiros.h"
#include "base/motivo.h"
#include "service/permissoes.h"
#include "service/processo.h"
#include "service/verificacao.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#ifdef Q_OS_WIN
#include "base/win32.h"
#endif

namespace servico {

namespace {

QString nome() { return QString::fromLatin1(base::NOME_SERVICO); }

// sc and net by the full path of the system folder: by a bare name Windows
// would first try the program's own folder and the current folder, where
// anyone could have put an sc.exe. Elsewhere (the tests' stand-ins) on PATH.
QString do_sistema(const char* programa)
{
#ifdef Q_OS_WIN
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return QString(); // the runner then reports it as not found
    return QString::fromWCharArray(dir, int(n)) + QLatin1Char('\\') + QLatin1String(programa) + QStringLiteral(".exe");
#else
    return QLatin1String(programa);
#endif
}

} // namespace

QString Servico::erro_toml(const QString& mensagem) const
{
    return QStringLiteral("Erro ao escrever a configuracao:\n%1\n\n%2").arg(pastas_.frpc_toml(), mensagem);
}

bool pode_correr(EstadoServico e) { return e != EstadoServico::Parado && e != EstadoServico::NaoInstalado; }

QString texto(EstadoServico e)
{
    switch (e) {
    case EstadoServico::ACorrer: return QStringLiteral("running");
    case EstadoServico::Parado: return QStringLiteral("stopped");
    case EstadoServico::EmPausa: return QStringLiteral("paused");
    case EstadoServico::NaoInstalado: return QStringLiteral("not_found");
    case EstadoServico::Desconhecido: break;
    }
    return QStringLiteral("desconhecido");
}

namespace {

bool de_palavra(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

// "failed 1060" or "falha 1060" as whole words. By hand, not with
// QRegularExpression: with mingw a thread that ends after a regular
// expression's match can crash freeing Qt's per-thread JIT stack.
bool sem_servico(const QString& s)
{
    for (const QLatin1String w : {QLatin1String("failed 1060"), QLatin1String("falha 1060")}) {
        for (qsizetype i = s.indexOf(w); i >= 0; i = s.indexOf(w, i + 1)) {
            const qsizetype f = i + w.size();
            if ((i == 0 || !de_palavra(s[i - 1])) && (f == s.size() || !de_palavra(s[f])))
                return true;
        }
    }
    return false;
}

} // namespace

EstadoServico estado_de_saida(const QString& saida_sc_query)
{
    const QString s = saida_sc_query.toLower();
    if (s.contains(QLatin1String("running")))
        return EstadoServico::ACorrer;
    if (s.contains(QLatin1String("paused")))
        return EstadoServico::EmPausa;
    if (s.contains(QLatin1String("stopped")))
        return EstadoServico::Parado;
    // The error code, for a Windows that answers in another language.
    if (s.contains(QLatin1String("does not exist")) || sem_servico(s))
        return EstadoServico::NaoInstalado;
    return EstadoServico::Desconhecido;
}

EstadoServico Servico::estado_servico() const { return estado_de_saida(estado_texto()); }

QString Servico::estado_texto() const
{
    return correr_comando({do_sistema("sc"), QStringLiteral("query"), nome()}).texto();
}

QString Servico::iniciar_servico() const
{
    return correr_comando({do_sistema("net"), QStringLiteral("start"), nome()}).texto();
}

QString Servico::parar_servico() const
{
    return correr_comando({do_sistema("net"), QStringLiteral("stop"), nome()}).texto();
}

QString Servico::reiniciar_servico() const
{
    const Verificacao v = verificar_configuracao(pastas_);
    if (!v.seguir)
        return v.texto;
    const QString parar = parar_servico();
    QThread::sleep(2);
    const QString iniciar = iniciar_servico();
    return QStringLiteral("[Verificar]\n") + v.texto + QStringLiteral("\n\n[Parar]\n") + parar +
           QStringLiteral("\n\n[Iniciar]\n") + iniciar;
}

QString Servico::impedimento_instalacao() const
{
    const QString nssm = pastas_.nssm_exe();
    const QString frpc = pastas_.frpc_exe();
    if (!QFileInfo::exists(nssm))
        return QStringLiteral("nssm.exe nao encontrado em:\n%1\n\nColoque nssm.exe na pasta %2")
            .arg(nssm, pastas_.base);
    if (!QFileInfo::exists(frpc))
        return QStringLiteral("frpc.exe nao encontrado em:\n%1\n\nColoque frpc.exe na pasta %2")
            .arg(frpc, pastas_.base);

    // LocalSystem would run whatever someone else put in their place.
    const QString permissoes = permissoes::verificar_pasta(pastas_.base, {nssm, frpc});
    if (!permissoes.isEmpty())
        return permissoes;

    // The service runs as LocalSystem: it would read, and NSSM write,
    // whatever a link names.
    for (const QString& f : {pastas_.frpc_toml(), pastas_.ficheiro(QStringLiteral("logs/frpc_out.log"))}) {
        const QString ligacao = base::motivo_ligacao(f);
        if (!ligacao.isEmpty())
            return ligacao + QStringLiteral(" O serviço não foi instalado.");
    }

    // frpc would find no configuration there at every start of the service.
    const QFileInfo toml(pastas_.frpc_toml());
    if (toml.exists() && !toml.isFile())
        return erro_toml(QStringLiteral("É uma pasta, não um ficheiro. O serviço não foi instalado."));
    // An existing file is never written here: read-only, it serves the
    // service all the same.
    return QString();
}

QString Servico::instalar_servico() const
{
    if (const QString impedimento = impedimento_instalacao(); !impedimento.isEmpty())
        return impedimento;
    const QString nssm = pastas_.nssm_exe();
    const QString frpc = pastas_.frpc_exe();

    // NSSM opens the service's log files there and gives up when it cannot.
    if (!QDir().mkpath(pastas_.logs()))
        return QStringLiteral("Erro ao criar a pasta dos registos:\n%1").arg(pastas_.logs());

    const Verificacao v = verificar_configuracao(pastas_);
    if (!v.seguir)
        return v.texto;

    // A wrapper that cannot be run is told once, not once per command.
    const Execucao remocao = correr_comando({nssm, QStringLiteral("remove"), nome(), QStringLiteral("confirm")}, 10);
    if (remocao.fim == Execucao::Fim::NaoArrancou)
        return remocao.texto();

    QStringList saidas = {v.texto};
    saidas << correr_comando({nssm, QStringLiteral("install"), nome(), frpc}, 15).texto();
    const QList<QPair<QString, QString>> parametros = {
        {QStringLiteral("AppParameters"), QStringLiteral("-c \"%1\"").arg(pastas_.frpc_toml())},
        {QStringLiteral("DisplayName"), QStringLiteral("Velmora")},
        {QStringLiteral("Description"), QStringLiteral("Quorbit — Gestor de Túneis")},
        {QStringLiteral("Start"), QStringLiteral("SERVICE_AUTO_START")},
        {QStringLiteral("AppRestartDelay"), QStringLiteral("5000")},
        {QStringLiteral("AppStdout"), pastas_.ficheiro(QStringLiteral("logs/frpc_out.log"))},
        {QStringLiteral("AppStderr"), pastas_.ficheiro(QStringLiteral("logs/frpc_err.log"))},
        // Bounded logs: the wrapper renames a log that passed 10 MiB, with a
        // timestamp added, at start and while the service runs.
        {QStringLiteral("AppRotateFiles"), QStringLiteral("1")},
        {QStringLiteral("AppRotateOnline"), QStringLiteral("1")},
        {QStringLiteral("AppRotateBytes"), QStringLiteral("10485760")},
    };
    for (const auto& [parametro, valor] : parametros)
        saidas << correr_comando({nssm, QStringLiteral("set"), nome(), parametro, valor}, 10).texto();
    saidas.removeAll(QString());
    return saidas.join(QLatin1Char('\n'));
}

QStringList limpar_registos_rodados(const QString& dir_logs)
{
    QStringList ficaram;
    const QDir logs(QDir::fromNativeSeparators(dir_logs));
    for (const char* nome : {"frpc_out", "frpc_err"}) {
        // The wrapper's timestamp sorts as text: the newest come first.
        const QFileInfoList rodados =
            base::ficheiros_entre(logs, QLatin1String(nome) + QLatin1Char('-'), QStringLiteral(".log"),
                                  QDir::Files | QDir::Hidden, QDir::Name | QDir::Reversed);
        for (qsizetype i = REGISTOS_RODADOS_GUARDADOS; i < rodados.size(); ++i) {
            if (!QFile::remove(rodados[i].filePath()))
                ficaram << rodados[i].fileName();
        }
    }
    return ficaram;
}

QString Servico::desinstalar_servico() const
{
    correr_comando({do_sistema("net"), QStringLiteral("stop"), nome()}, 10);
    const QString nssm = pastas_.nssm_exe();
    if (QFileInfo::exists(nssm))
        return correr_comando({nssm, QStringLiteral("remove"), nome(), QStringLiteral("confirm")}, 15).texto();
    return correr_comando({do_sistema("sc"), QStringLiteral("delete"), nome()}, 10).texto();
}

} // namespace servico
