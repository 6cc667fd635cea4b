#include "apoio/base_teste.h"
#include "apoio/ligacao_teste.h"
#include "apoio/substitutos.h"
#include "base/definicoes.h"
#include "db_local/db_local.h"
#include "service/permissoes.h"
#include "service/processo.h"
#include "service/servico.h"
#include "service/verificacao.h"
#include "tuneis/instalacao.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <future>

#ifdef Q_OS_WIN
#include "base/win32.h"
#else
#include <signal.h>
#endif

using servico::EstadoServico;
using servico::Execucao;
using servico::permissoes::Entrada;

// Lets the data columns hold these types and QFETCH read them back; the columns of QList<Entrada>
// rest on the second.
Q_DECLARE_METATYPE(EstadoServico)
Q_DECLARE_METATYPE(Entrada)

namespace QTest {
// QCOMPARE prints this text on a mismatch and then frees it with delete[], so it has to be a copy
// from qstrdup and not a plain literal.
template <> inline char* toString(const Execucao::Fim& f)
{
    switch (f) {
    case Execucao::Fim::Terminou: return qstrdup("Terminou");
    case Execucao::Fim::NaoArrancou: return qstrdup("NaoArrancou");
    // With no default in the switch the compiler can warn about an enumerator added later; until
    // it gets a case of its own it would be printed as Expirou.
    case Execucao::Fim::Expirou: break;
    }
    return qstrdup("Expirou");
}
} // namespace QTest

namespace {

// The name the service is registered under and that sc, net and nssm are given. The display name
// is another one, set during the installation.
const QString NOME = QStringLiteral("Halvane");

QStringList linha(std::initializer_list<QString> partes) { return QStringList(partes); }

// One command per line with "|" between the arguments, so that an argument with spaces in it can
// still be told from two arguments when a comparison fails.
QString mostrar(const QList<QStringList>& comandos)
{
    QStringList r;
    for (const QStringList& c : comandos)
        r << c.join(QLatin1Char('|'));
    return r.join(QLatin1Char('\n'));
}

QString ok_de(const QString& toml) { return QStringLiteral("frpc: the configuration file %1 syntax is ok").arg(toml); }

// The sentence that closes a refused check. frpc's own words, if it printed any, come before it
// with an empty line between.
const QString RECUSADA =
    QStringLiteral("A configuração foi recusada pelo cliente de túneis; o serviço não foi alterado.");

#ifdef Q_OS_WIN
QString pasta_do_sistema()
{
    wchar_t dir[MAX_PATH];
    // On success the count leaves out the final zero, which is just the length that fromWCharArray
    // takes below.
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    return QString::fromWCharArray(dir, int(n));
}

bool vivo(qint64 pid)
{
    // SYNCHRONIZE is the one right that the wait below needs. A process that can no longer be
    // opened counts as ended.
    const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!h)
        return false;
    // A process handle becomes signalled when the process ends, so a wait of zero milliseconds
    // that times out means it is still running.
    const bool corre = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return corre;
}
#else
// Running, and not just a zombie left for init to reap.
bool vivo(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // The state letter follows the program's name in brackets, as in "1234 (sleep) S 1", so a
    // zombie shows as ") Z ". A file that can't be opened means that the process is gone.
    return !f.readAll().contains(") Z ");
}
#endif

} // namespace

// QtTest pairs a slot with the one of the same name ending in _data, which fills its rows
// beforehand, so the two must be renamed together. There is no init or cleanup: tests that need a
// folder build their own BaseTeste, then the Substitutos that takes it, and both are undone in
// reverse order when the test returns.
class TesteServico : public QObject
{
    Q_OBJECT

private slots:
    void estado_do_servico_data();
    void estado_do_servico();
    void estado_de_saida_data();
    void estado_de_saida();
    void sc_e_net_da_pasta_do_sistema_data();
    void sc_e_net_da_pasta_do_sistema();
    void comando_sem_shell_e_saidas_juntas();
    void comando_fora_do_prazo();
    void comando_programa_em_falta_data();
    void comando_programa_em_falta();
    void comando_sem_saida_data();
    void comando_sem_saida();
    void comando_saida_enorme_cortada();
    void saida_acentuada_descodificada_data();
    void saida_acentuada_descodificada();
    void iniciar_parar_reiniciar();
    void instalar_linhas_de_comando_data();
    void instalar_linhas_de_comando();
    void instalar_pasta_dos_registos_data();
    void instalar_pasta_dos_registos();
    void instalar_sem_ficheiro_data();
    void instalar_sem_ficheiro();
    void instalar_escreve_toml_em_falta();
    void instalar_toml_com_erro_nao_instala();
    void instalar_toml_que_e_pasta();
    void instalar_toml_so_de_leitura();
    void instalar_nssm_que_nao_corre();
    void instalar_atraves_de_ligacao_data();
    void instalar_atraves_de_ligacao();
    void escritores_alheios_data();
    void escritores_alheios();
    void sddl_lido_de_volta();
    void pasta_protegida();
    void instalar_com_pasta_alheia_data();
    void instalar_com_pasta_alheia();
    void verificacao_antes_de_alterar_data();
    void verificacao_antes_de_alterar();
    void verificacao_sem_resposta();
    void desinstalar_data();
    void desinstalar();
    void registos_rodados_data();
    void registos_rodados();
};

void TesteServico::estado_do_servico_data()
{
    QTest::addColumn<QString>("estado");
    QTest::addColumn<bool>("estrangeiro");
    QTest::addColumn<EstadoServico>("esperado");
    QTest::addColumn<QString>("texto");
    QTest::addColumn<bool>("pode_correr");

    QTest::newRow("RUNNING em maiusculas") << "RUNNING" << false << EstadoServico::ACorrer << "running" << true;
    QTest::newRow("parado") << "STOPPED" << false << EstadoServico::Parado << "stopped" << false;
    QTest::newRow("suspenso") << "PAUSED" << false << EstadoServico::EmPausa << "paused" << true;
    // The two pending states are reported as unknown and yet pode_correr is true for them: a
    // service on its way up or down may have a process running. Only the stopped and the missing
    // service give false.
    QTest::newRow("inicio pendente") << "START_PENDING" << false << EstadoServico::Desconhecido << "desconhecido"
                                     << true;
    QTest::newRow("paragem pendente") << "STOP_PENDING" << false << EstadoServico::Desconhecido << "desconhecido"
                                      << true;
    QTest::newRow("nao instalado") << "" << false << EstadoServico::NaoInstalado << "not_found" << false;
    QTest::newRow("nao instalado, outra lingua") << "" << true << EstadoServico::NaoInstalado << "not_found" << false;
    QTest::newRow("a correr, outra lingua") << "RUNNING" << true << EstadoServico::ACorrer << "running" << true;
}

void TesteServico::estado_do_servico()
{
    QFETCH(QString, estado);
    QFETCH(bool, estrangeiro);
    QFETCH(EstadoServico, esperado);
    QFETCH(QString, texto);
    QFETCH(bool, pode_correr);

    BaseTeste base;
    Substitutos s(base);
    s.definir_estado(estado);
    s.definir_estrangeiro(estrangeiro);

    QCOMPARE(teste::servico().estado_servico(), esperado);
    QCOMPARE(servico::texto(esperado), texto);
    QCOMPARE(servico::pode_correr(esperado), pode_correr);
    // One query and nothing else, as asking must not change the service. The list is compared
    // before estado_texto is called, whose own command could add to it.
    QCOMPARE(s.comandos(), QList<QStringList>({linha({"sc", "query", NOME})}));

    // The text shown to the operator, put through estado_de_saida, must lead to the same state
    // that estado_servico gave.
    const QString saida = teste::servico().estado_texto();
    QCOMPARE(servico::estado_de_saida(saida), esperado);
    if (!estado.isEmpty())
        QVERIFY2(saida.contains(estado), qPrintable(saida));
}

void TesteServico::estado_de_saida_data()
{
    QTest::addColumn<QString>("saida");
    QTest::addColumn<EstadoServico>("esperado");
    // A missing service is known by its error code in any language.
    QTest::newRow("1060, texto noutra lingua")
        << "[SC] OpenService FAILED 1060:\n\nDer angegebene Dienst ist kein installierter Dienst."
        << EstadoServico::NaoInstalado;
    QTest::newRow("1060 em portugues, sem texto") << "[SC] OpenService FALHA 1060:" << EstadoServico::NaoInstalado;
    // Error 5 says that access was denied, not that the service is missing, so the state stays
    // unknown.
    QTest::newRow("outro codigo") << "[SC] OpenService FAILED 5:\n\nAccess is denied." << EstadoServico::Desconhecido;
    // 10600 contains 1060: the code has to be matched as a whole number and not as a piece of the
    // text.
    QTest::newRow("outro numero") << "[SC] OpenService FAILED 10600:" << EstadoServico::Desconhecido;
}

void TesteServico::estado_de_saida()
{
    QFETCH(QString, saida);
    QFETCH(EstadoServico, esperado);
    QCOMPARE(servico::estado_de_saida(saida), esperado);
}

void TesteServico::sc_e_net_da_pasta_do_sistema_data()
{
    QTest::addColumn<bool>("pasta_atual");
    QTest::newRow("sc.exe e net.exe na pasta atual") << true;
    QTest::newRow("sc.exe e net.exe na pasta do programa") << false;
}

void TesteServico::sc_e_net_da_pasta_do_sistema()
{
#ifndef Q_OS_WIN
    QSKIP("Windows looks for a program in its own folder and the current folder before the system's");
#else
    QFETCH(bool, pasta_atual);
    BaseTeste base;
    base.escrever_ini();
    Substitutos s(base);
    s.definir_estado(QStringLiteral("STOPPED"));

    // Copies of the stand-ins, planted where a bare name would find them
    // first; they record where they ran from.
    QTemporaryDir atual;
    const QString pasta = pasta_atual ? atual.path() : QCoreApplication::applicationDirPath();
    const QString anterior = QDir::currentPath();
    if (pasta_atual)
        QVERIFY(QDir::setCurrent(atual.path()));
    QStringList plantados;
    // A failing check returns at once, and the planted sc.exe and net.exe would stay where a bare
    // name finds them. The guard holds anterior and plantados by reference, so both are declared
    // before it. On the normal path the files are already gone and removing them again does
    // nothing.
    const auto limpar = qScopeGuard([&] {
        QDir::setCurrent(anterior);
        for (const QString& p : plantados)
            QFile::remove(p);
    });
    for (const char* p : {"sc.exe", "net.exe"}) {
        const QString destino = QDir(pasta).filePath(QLatin1String(p));
        // QFile::copy does not overwrite, so a copy left by an interrupted run has to go first.
        QFile::remove(destino);
        QVERIFY(QFile::copy(QStringLiteral(VELMORA_SUBSTITUTOS_DIR "/") + QLatin1String(p), destino));
        plantados << destino;
    }

    teste::servico().estado_servico();
    teste::servico().iniciar_servico();
    teste::servico().parar_servico();
    teste::servico().desinstalar_servico(); // no nssm.exe: sc delete

    const QString sistema = pasta_do_sistema();
    // Four calls give five programs, as desinstalar_servico sends net stop and then sc delete.
    const QStringList programas = {"sc", "net", "net", "net", "sc"};
    const QList<Substitutos::Linha> linhas = s.linhas();
    QCOMPARE(linhas.size(), programas.size());
    for (int i = 0; i < linhas.size(); ++i) {
        const QString exe =
            QDir::toNativeSeparators(sistema + QLatin1Char('/') + programas[i] + QStringLiteral(".exe"));
        QCOMPARE(linhas[i].executavel.toLower(), exe.toLower());
        // Started by that full path, not by a name left to the search.
        const QString programa = linhas[i].linha.section(QLatin1Char(' '), 0, 0).remove(QLatin1Char('"'));
        QVERIFY2(programa.compare(exe, Qt::CaseInsensitive) == 0, qPrintable(linhas[i].linha));
    }
    QCOMPARE(s.comandos(), QList<QStringList>({linha({"sc", "query", NOME}), linha({"net", "start", NOME}),
                                               linha({"net", "stop", NOME}), linha({"net", "stop", NOME}),
                                               linha({"sc", "delete", NOME})}));

    // Wine lets go of the folder a moment after the children ended, and not
    // while removals follow one another quickly.
    QDir::setCurrent(anterior);
    // Windows does not delete a program that is still running, so a removal that works also shows
    // that the planted copies are not in use.
    for (const QString& p : std::as_const(plantados))
        QVERIFY(QFile::remove(p));
    if (pasta_atual) {
        const std::wstring w = QDir::toNativeSeparators(atual.path()).toStdWString();
        bool removida = false;
        // At most twenty tries with half a second before each, ten seconds in all. The wait comes
        // first, as quick attempts in a row would keep the folder held.
        for (int i = 0; i < 20 && !removida; ++i) {
            QTest::qWait(500);
            removida = RemoveDirectoryW(w.c_str());
        }
        QVERIFY(removida);
    }
#endif
}

void TesteServico::comando_sem_shell_e_saidas_juntas()
{
    BaseTeste base;
    Substitutos s(base);

    // Handed over unchanged: a shell would split, expand or unquote these.
    const QStringList args = {"net", "start", "a b", "$HOME", "\"aspas\"", "*", "x;y", "%PATH%", "tab\there", ""};
    QVERIFY(servico::correr_comando(args).terminou());
    // The empty last argument counts as well: it must arrive as an argument of its own and not
    // vanish.
    QCOMPARE(s.comandos(), QList<QStringList>({args}));

    // Standard output first, then standard error, trimmed as a whole.
#ifdef Q_OS_WIN
    const Execucao r =
        servico::correr_comando({"cmd", "/d", "/c", "echo.&echo   saida 1&>&2 echo erro 1&echo saida 2&exit 3"});
    const QString esperada = QStringLiteral("saida 1\r\nsaida 2\r\nerro 1");
#else
    // "erro 1" is written between the two lines of output, and the sleep keeps them apart in time,
    // yet it is expected last: the streams are gathered separately and joined at the end, not
    // mixed in the order of writing.
    const Execucao r = servico::correr_comando(
        {"sh", "-c", "printf '\\n  saida 1\\n'; printf 'erro 1\\n' >&2; sleep 0.2; printf 'saida 2\\n'; exit 3"});
    const QString esperada = QStringLiteral("saida 1\nsaida 2\nerro 1");
#endif
    QCOMPARE(r.fim, Execucao::Fim::Terminou);
    // A command that fails has still run to its end, so fim is Terminou with code 3, and
    // com_exito() is what tells the failure.
    QCOMPARE(r.codigo, 3);
    QVERIFY(!r.com_exito());
    QCOMPARE(r.saida, esperada);
    QCOMPARE(r.texto(), r.saida);
}

// Both wait for the same one-second time-out, side by side.
void TesteServico::comando_fora_do_prazo()
{
    BaseTeste base;
    Substitutos s(base);
    s.definir_estado(QStringLiteral("STOPPED"));
    // Long enough that a command left running is still there when checked.
    s.definir_demora(QStringLiteral("net"), QStringLiteral("start"), 20);
    const QString pid_neto = base.ficheiro(QStringLiteral("neto.pid"));

    QElapsedTimer t;
    t.start();
    // correr_comando blocks until the command ends or its time is up, so each call gets a thread
    // of its own; one after the other, their waits would add up.
    auto net = std::async(std::launch::async, [] { return servico::correr_comando({"net", "start", NOME}, 1); });
    // What the command started is ended with it.
#ifdef Q_OS_WIN
    // Under Wine cmd and then net.exe take a while to start: three seconds,
    // so that the grandchild is there when the time-out comes.
    Q_UNUSED(pid_neto);
    const int prazo_grupo = 3;
    auto grupo = std::async(std::launch::async, [] {
        return servico::correr_comando({"cmd", "/d", "/c", QStringLiteral("net start ") + NOME}, prazo_grupo);
    });
#else
    const int prazo_grupo = 1;
    auto grupo = std::async(std::launch::async, [&] {
        // Ending sh alone would leave the sleep running for its 30 seconds, so the command's whole
        // group has to be ended. The wait keeps the shell alive until the time is up.
        return servico::correr_comando({"sh", "-c", "sleep 30 & echo $! > '" + pid_neto + "'; wait"}, prazo_grupo);
    });
#endif
    const Execucao r = net.get();
    const Execucao g = grupo.get();
    // 900 ms leaves room for coarse timers around the one-second limit. The upper bound follows
    // the longer of the two limits, since both results are awaited: 3000 ms plus the slack on
    // Windows, 1000 ms plus the slack elsewhere.
    QVERIFY2(t.elapsed() >= 900 && t.elapsed() < prazo_grupo * 1000 + FOLGA_MS,
             qPrintable(QString::number(t.elapsed())));
    QCOMPARE(r.fim, Execucao::Fim::Expirou);
    QCOMPARE(r.texto(), QStringLiteral("Timeout ao executar comando."));
    QCOMPARE(g.fim, Execucao::Fim::Expirou);

#ifdef Q_OS_WIN
    // The net.exe that cmd started, and only waits in its delay.
    const QList<Substitutos::Linha> linhas = s.linhas();
    QCOMPARE(linhas.size(), 2);
    for (const Substitutos::Linha& l : linhas)
        QTRY_VERIFY_WITH_TIMEOUT(!vivo(l.pid), FOLGA_MS);
    const qsizetype chamadas = 2;
#else
    const pid_t neto = pid_t(base.ler(QStringLiteral("neto.pid")).trimmed().toLongLong());
    // Text that is not a number converts to 0, which is no process to look for.
    QVERIFY(neto > 0);
    // Asked again until it holds, as a killed process may take a moment to leave the process
    // table.
    QTRY_VERIFY_WITH_TIMEOUT(!vivo(neto), FOLGA_MS);
    const qsizetype chamadas = 1;
#endif
    // Ended before it could act.
    QTest::qWait(200);
    QCOMPARE(s.estado(), QStringLiteral("STOPPED"));
    QCOMPARE(s.comandos().size(), chamadas);
}

void TesteServico::comando_programa_em_falta_data()
{
    QTest::addColumn<QString>("programa");
    QTest::addColumn<QString>("prefixo");
    // A program that is not found and one that is there but can't be run have different messages,
    // so the operator can tell which it is.
    const QString falta = QStringLiteral("Comando nao encontrado: ");
    QTest::newRow("no PATH") << "velmora-comando-que-nao-existe" << falta;
    QTest::newRow("caminho completo") << "/nao/existe/nssm.exe" << falta;
    // Turned into an empty list of arguments in the test, so that correr_comando has no first item
    // to start and must still answer with a message.
    QTest::newRow("sem programa") << "" << falta;
    // Windows has no execute permission: a file that is no program.
#ifdef Q_OS_WIN
    QTest::newRow("nao e um programa") << "sem_x.exe" << QStringLiteral("Não foi possível executar o programa: ");
#else
    QTest::newRow("sem permissao de execucao") << "sem_x" << QStringLiteral("Não foi possível executar o programa: ");
#endif
}

void TesteServico::comando_programa_em_falta()
{
    QFETCH(QString, programa);
    QFETCH(QString, prefixo);
    BaseTeste base;
    // The only rows whose program has to exist: the file is written to the base folder and then
    // named by its full path. The other rows name something that is nowhere to be found.
    if (programa.startsWith(QLatin1String("sem_x"))) {
        base.escrever(programa, "MZ #!/bin/sh\necho nunca\n");
        programa = base.ficheiro(programa);
    }
    const Execucao r = servico::correr_comando(programa.isEmpty() ? QStringList() : QStringList{programa, "query"});
    QCOMPARE(r.fim, Execucao::Fim::NaoArrancou);
    const QString saida = r.texto();
    QVERIFY2(saida.startsWith(prefixo), qPrintable(saida));
    // The system's own words follow.
    QVERIFY2(saida.size() > prefixo.size() + 3, qPrintable(saida));
}

void TesteServico::comando_sem_saida_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("texto");
#ifdef Q_OS_WIN
    // cmd's script; an exit code that is an exception's status is a crash.
    QTest::newRow("codigo 4") << "exit 4"
                              << "(sem saída; código de saída 4)";
    // Silence with code 0 stays an empty text; the note in brackets is kept for commands that
    // failed.
    QTest::newRow("codigo 0") << "exit 0"
                              << "";
    QTest::newRow("so linhas vazias, codigo 1") << "echo.&echo.&exit 1"
                                                << "(sem saída; código de saída 1)";
    QTest::newRow("excecao") << "exit -1073741819"
                             << "(sem saída; o programa terminou de forma anormal)";
#else
    QTest::newRow("codigo 4") << "exit 4"
                              << "(sem saída; código de saída 4)";
    QTest::newRow("codigo 0") << "exit 0"
                              << "";
    // Blank output counts as none: the note depends on what is left after trimming, not on whether
    // bytes were written.
    QTest::newRow("so espacos, codigo 1") << "printf '  \\n\\n'; exit 1"
                                          << "(sem saída; código de saída 1)";
    // "$$" is the shell's own process number, so sh kills itself and there is no exit code to
    // report.
    QTest::newRow("morto por sinal") << "kill -9 $$"
                                     << "(sem saída; o programa terminou de forma anormal)";
#endif
}

// A failure without a word must not leave a blank output area.
void TesteServico::comando_sem_saida()
{
    QFETCH(QString, script);
    QFETCH(QString, texto);
#ifdef Q_OS_WIN
    QCOMPARE(servico::correr_comando({"cmd", "/d", "/c", script}).texto(), texto);
#else
    QCOMPARE(servico::correr_comando({"sh", "-c", script}).texto(), texto);
#endif
}

// A command that prints a lot keeps only the end of it, and says so.
void TesteServico::comando_saida_enorme_cortada()
{
#ifdef Q_OS_WIN
    // The stand-in writes it in one go; cmd's type would take seconds.
    BaseTeste base;
    Substitutos s(base);
    // Five million letters in front of the last line, far more than the one MiB that the message
    // speaks of, so the beginning has to be dropped.
    s.definir_saida(QStringLiteral("sc"), QStringLiteral("query"), QByteArray(5000000, 'a') + "\nfim\n");
    const Execucao r = servico::correr_comando({"sc", "query", NOME});
    const QString fim = QStringLiteral("aaa\nfim");
#else
    // The same amount from a real pipe. "erro" is written before "fim" but expected after it, as
    // standard error is joined last; the end that is kept must hold the last words of both
    // streams.
    const Execucao r =
        servico::correr_comando({"sh", "-c", "head -c 5000000 /dev/zero | tr '\\0' a; echo; echo erro >&2; echo fim"});
    const QString fim = QStringLiteral("aaa\nfim\nerro");
#endif
    // Losing the beginning is no failure: the exit code alone decides, and cortada tells of the
    // cut separately.
    QVERIFY(r.com_exito());
    QVERIFY(r.cortada);
    QVERIFY2(r.saida.size() <= servico::LIMITE_SAIDA, qPrintable(QString::number(r.saida.size())));
    QVERIFY2(r.saida.endsWith(fim), qPrintable(r.saida.right(40)));
    // The note is followed at once by the long run of letters, so the part kept starts somewhere
    // inside that run.
    QVERIFY(r.texto().startsWith(QStringLiteral("(início da saída cortado: mostra-se só o último MiB)\naaa")));
}

void TesteServico::saida_acentuada_descodificada_data()
{
    QTest::addColumn<QByteArray>("bytes"); // empty: the stand-in's own text
    QTest::addColumn<int>("pagina");       // the code page they are in; 0: any
    QTest::addColumn<QString>("texto");

    const QString falha = QStringLiteral("[SC] EnumQueryServicesStatus:OpenService FALHA 1060:\n\n"
                                         "O serviço especificado não existe como serviço instalado.");
    // The stand-in writes as sc.exe does: in the console's code page.
    QTest::newRow("sc em portugues") << QByteArray() << 0 << falha;
#ifdef Q_OS_WIN
    // Bytes of a Portuguese Windows (OEM code page 850), not the ANSI ones.
    QTest::newRow("CP850") << QByteArray("[SC] OpenService FALHA 1060:\n\nO servi\x87o n\xc6o existe.\n") << 850
                           << QStringLiteral("[SC] OpenService FALHA 1060:\n\nO serviço não existe.");
#endif
}

void TesteServico::saida_acentuada_descodificada()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, pagina);
    QFETCH(QString, texto);
    Q_UNUSED(pagina); // only Windows has code pages to check
#ifdef Q_OS_WIN
    // scripts/windows/test.sh runs Wine in pt_PT, whose OEM code page is 850;
    // 437 (en_US) has no "ã".
    if (pagina != 0 && GetOEMCP() != UINT(pagina))
        QSKIP(qPrintable(QStringLiteral("the OEM code page is %1, not %2").arg(GetOEMCP()).arg(pagina)));
    // perdido becomes true when a character has no place in the code page. WC_NO_BEST_FIT_CHARS
    // stops a similar letter from being taken instead, and with no output buffer the call only
    // measures.
    BOOL perdido = FALSE;
    const std::wstring w = texto.toStdWString();
    WideCharToMultiByte(GetOEMCP(), WC_NO_BEST_FIT_CHARS, w.c_str(), int(w.size()), nullptr, 0, nullptr, &perdido);
    if (perdido)
        QSKIP(qPrintable(QStringLiteral("the OEM code page %1 cannot hold this text").arg(GetOEMCP())));
#endif
    BaseTeste base;
    Substitutos s(base);
    s.definir_estrangeiro(true);
    if (!bytes.isEmpty())
        s.definir_saida(QStringLiteral("sc"), QStringLiteral("query"), bytes);
    QCOMPARE(teste::servico().estado_texto(), texto);
    // Both texts carry 1060, so the state is found from the number and does not depend on how the
    // accents were read.
    QCOMPARE(teste::servico().estado_servico(), EstadoServico::NaoInstalado);
}

void TesteServico::iniciar_parar_reiniciar()
{
    BaseTeste base;
    Substitutos s(base);
    s.definir_estado(QStringLiteral("STOPPED"));

    // net's answer is compared whole, as it goes to the operator just as it was printed, apart
    // from the trimming.
    QCOMPARE(teste::servico().iniciar_servico(), QStringLiteral("The Halvane service is starting.\n"
                                                                "The Halvane service was started successfully."));
    QCOMPARE(s.estado(), QStringLiteral("RUNNING"));
    // A refusal is text for the operator, read from standard error.
    QCOMPARE(teste::servico().iniciar_servico(), QStringLiteral("The requested service has already been started.\n\n"
                                                                "More help is available by typing NET HELPMSG 2182."));
    QCOMPARE(teste::servico().parar_servico(), QStringLiteral("The Halvane service is stopping.\n"
                                                              "The Halvane service was stopped successfully."));
    QCOMPARE(s.estado(), QStringLiteral("STOPPED"));

    s.definir_estado(QStringLiteral("RUNNING"));
    // Forgets the three commands of the first half, so that the list below holds the restart
    // alone.
    s.limpar_comandos();
    QElapsedTimer t;
    t.start();
    const QString saida = teste::servico().reiniciar_servico();
    QVERIFY2(t.elapsed() >= 2000, "pause between stop and start");
    // Without VelmoraCT.exe there is nothing to check the file with.
    QCOMPARE(saida, QStringLiteral("[Verificar]\n"
                                   "VelmoraCT.exe não encontrado em %1: a configuração não foi verificada."
                                   "\n\n[Parar]\n")
                            .arg(teste::definicoes().pastas.frpc_exe()) +
                        QStringLiteral("The Halvane service is stopping.\n"
                                       "The Halvane service was stopped successfully."
                                       "\n\n[Iniciar]\n"
                                       "The Halvane service is starting.\n"
                                       "The Halvane service was started successfully."));
    // No verify in the list: without the program the check is reported as not made and the restart
    // goes on. A check that was made and failed stops it, as verificacao_antes_de_alterar shows.
    QCOMPARE(s.comandos(), QList<QStringList>({linha({"net", "stop", NOME}), linha({"net", "start", NOME})}));
    QCOMPARE(s.estado(), QStringLiteral("RUNNING"));
}

void TesteServico::instalar_linhas_de_comando_data()
{
    QTest::addColumn<QString>("pasta");
    QTest::newRow("pasta simples") << QString();
    // The configuration path travels inside one argument, in quotes.
    QTest::newRow("pasta com espacos e acentos") << QStringLiteral("Túneis da Loja Ção");
}

void TesteServico::instalar_linhas_de_comando()
{
    QFETCH(QString, pasta);
    BaseTeste base(pasta);
    // Guards the fixture: if the name were dropped, the second row would test the same as the
    // first. For the empty name this is always true.
    QVERIFY(base.dir().contains(pasta));
    base.escrever_ini();
    Substitutos s(base);
    s.instalar_nssm();
    s.instalar_frpc();
    // A comment and Windows line ends that a newly written file would hardly have; the bytes are
    // read back at the end to show that an existing configuration is left alone.
    const QByteArray toml = "# escrito antes\r\n[common]\r\n";
    base.escrever(QStringLiteral("VelmoraCT.toml"), toml);
    // An earlier installation, running: the remove clears it first.
    s.definir_estado(QStringLiteral("RUNNING"));

    const QString nssm = teste::definicoes().pastas.nssm_exe();
    const QString frpc = teste::definicoes().pastas.frpc_exe();
    QCOMPARE(nssm, base.ficheiro(QStringLiteral("nssm.exe")));
    const QString saida = tuneis::instalar_servico(teste::contexto());

    const QString registo_out = base.ficheiro(QStringLiteral("logs/frpc_out.log"));
    const QString registo_err = base.ficheiro(QStringLiteral("logs/frpc_err.log"));
    // The quotes belong to the stored value. Windows hands the service one command line, which is
    // split again at the start, and a folder with spaces in its name would fall into several
    // arguments without them.
    const QString parametros = QStringLiteral("-c \"%1\"").arg(base.ficheiro(QStringLiteral("VelmoraCT.toml")));
    const QString toml_caminho = base.ficheiro(QStringLiteral("VelmoraCT.toml"));
    // The order matters: verify comes before remove, so that a refused file leaves the old service
    // in place, and install comes before the settings, which need a service to belong to. One
    // check, one remove, one install and ten settings make the 13 commands that later tests count.
    // AppRotateBytes is 10 x 1024 x 1024, ten MiB.
    const QList<QStringList> esperados = {
        linha({frpc, "verify", "-c", toml_caminho}),
        linha({nssm, "remove", NOME, "confirm"}),
        linha({nssm, "install", NOME, frpc}),
        linha({nssm, "set", NOME, "AppParameters", parametros}),
        linha({nssm, "set", NOME, "DisplayName", "Velmora"}),
        linha({nssm, "set", NOME, "Description", QStringLiteral("Quorbit — Gestor de Túneis")}),
        linha({nssm, "set", NOME, "Start", "SERVICE_AUTO_START"}),
        linha({nssm, "set", NOME, "AppRestartDelay", "5000"}),
        linha({nssm, "set", NOME, "AppStdout", registo_out}),
        linha({nssm, "set", NOME, "AppStderr", registo_err}),
        linha({nssm, "set", NOME, "AppRotateFiles", "1"}),
        linha({nssm, "set", NOME, "AppRotateOnline", "1"}),
        linha({nssm, "set", NOME, "AppRotateBytes", "10485760"}),
    };
    const QList<QStringList> comandos = s.comandos();
    // On a mismatch this prints the complete list together with the operator's text; QCOMPARE
    // would show only the first element that differs.
    QVERIFY2(comandos == esperados,
             qPrintable(QStringLiteral("%1\n\nand the output:\n%2").arg(mostrar(comandos), saida)));

    // The check's line first; the remove's output is dropped; the others
    // are joined line by line.
    QStringList linhas = {ok_de(toml_caminho), QStringLiteral("Service \"Halvane\" installed successfully!")};
    for (const char* p : {"AppParameters", "DisplayName", "Description", "Start", "AppRestartDelay", "AppStdout",
                          "AppStderr", "AppRotateFiles", "AppRotateOnline", "AppRotateBytes"})
        linhas << QStringLiteral("Set parameter \"%1\" for service \"Halvane\".").arg(QLatin1String(p));
    QCOMPARE(saida, linhas.join(QLatin1Char('\n')));

    QCOMPARE(s.parametro(QStringLiteral("AppParameters")), parametros);
    QCOMPARE(s.parametro(QStringLiteral("Description")), QStringLiteral("Quorbit — Gestor de Túneis"));
    QCOMPARE(s.estado(), QStringLiteral("STOPPED")); // installed, not started
    QCOMPARE(base.ler(QStringLiteral("VelmoraCT.toml")), toml);
    // The folder the service's output goes to.
    QVERIFY(QFileInfo(base.ficheiro(QStringLiteral("logs"))).isDir());
}

void TesteServico::instalar_pasta_dos_registos_data()
{
    QTest::addColumn<QString>("antes"); // what is at <base>/logs beforehand
    QTest::newRow("nada") << "";
    QTest::newRow("a pasta, com registos") << "pasta";
    QTest::newRow("um ficheiro com o nome") << "ficheiro";
}

void TesteServico::instalar_pasta_dos_registos()
{
    QFETCH(QString, antes);
    BaseTeste base;
    base.escrever_ini();
    Substitutos s(base);
    s.instalar_nssm();
    s.instalar_frpc();
    base.escrever(QStringLiteral("VelmoraCT.toml"), "[common]\n");
    const QString logs = base.ficheiro(QStringLiteral("logs"));
    if (antes == QLatin1String("pasta")) {
        QVERIFY(QDir().mkpath(logs));
        base.escrever(QStringLiteral("logs/frpc_out.log"), "antigo\n");
    } else if (antes == QLatin1String("ficheiro")) {
        // A file under the folder's name makes it impossible to create the folder.
        base.escrever(QStringLiteral("logs"), "nao sou uma pasta\n");
    }

    const QString saida = tuneis::instalar_servico(teste::contexto());
    if (antes == QLatin1String("ficheiro")) {
        // Told, and nothing installed: the service could not write its output.
        QCOMPARE(saida, QStringLiteral("Erro ao criar a pasta dos registos:\n") + logs);
        // Not even the check ran: the folder is seen to before the first command, so an earlier
        // installation would still be whole after this error.
        QCOMPARE(s.comandos(), QList<QStringList>());
        QCOMPARE(s.estado(), QString());
        QCOMPARE(base.ler(QStringLiteral("logs")), QByteArray("nao sou uma pasta\n"));
        return;
    }
    QVERIFY2(saida.startsWith(ok_de(teste::definicoes().pastas.frpc_toml()) +
                              QStringLiteral("\nService \"Halvane\" installed successfully!")),
             qPrintable(saida));
    QVERIFY(QFileInfo(logs).isDir());
    QCOMPARE(s.parametro(QStringLiteral("AppStdout")), base.ficheiro(QStringLiteral("logs/frpc_out.log")));
    // The folder is created only if it is missing; logs that are already in it keep their content.
    if (antes == QLatin1String("pasta"))
        QCOMPARE(base.ler(QStringLiteral("logs/frpc_out.log")), QByteArray("antigo\n"));
}

void TesteServico::instalar_sem_ficheiro_data()
{
    QTest::addColumn<bool>("com_nssm");
    QTest::addColumn<bool>("com_frpc");
    QTest::addColumn<QString>("mensagem");
    QTest::newRow("sem nssm.exe") << false << true
                                  << "nssm.exe nao encontrado em:\n%1/nssm.exe\n\nColoque nssm.exe na pasta %1";
    // With both programs missing the message names nssm.exe alone, because it is looked for first
    // and the first one missing ends the installation.
    QTest::newRow("sem nada") << false << false
                              << "nssm.exe nao encontrado em:\n%1/nssm.exe\n\nColoque nssm.exe na pasta %1";
    QTest::newRow("sem VelmoraCT.exe")
        << true << false << "frpc.exe nao encontrado em:\n%1/VelmoraCT.exe\n\nColoque frpc.exe na pasta %1";
}

void TesteServico::instalar_sem_ficheiro()
{
    QFETCH(bool, com_nssm);
    QFETCH(bool, com_frpc);
    QFETCH(QString, mensagem);

    BaseTeste base;
    base.escrever_ini();
    Substitutos s(base);
    if (com_nssm)
        s.instalar_nssm();
    if (com_frpc)
        s.instalar_frpc();

    // A single arg fills both places of %1 with the base folder. toNativeSeparators then turns the
    // slashes of the whole message, as the program shows Windows paths there.
    QCOMPARE(tuneis::instalar_servico(teste::contexto()), QDir::toNativeSeparators(mensagem.arg(base.dir())));
    QCOMPARE(s.comandos(), QList<QStringList>());
    // The programs are looked for before the configuration is written, so a refused installation
    // leaves no new file behind.
    QVERIFY(!QFileInfo::exists(base.ficheiro(QStringLiteral("VelmoraCT.toml"))));
    QCOMPARE(s.estado(), QString());
}

void TesteServico::instalar_escreve_toml_em_falta()
{
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QStringLiteral("tok-omissao"));
    Substitutos s(base);
    s.instalar_nssm();
    s.instalar_frpc();
    // The tunnel goes into the local store, which the missing configuration file is then written
    // from.
    teste::loja().inicializar();
    teste::loja().adicionar_tunel({QStringLiteral("Loja_CM"), 27021, QStringLiteral("tcp"), QStringLiteral("CM"),
                                   QStringLiteral("Loja"), QStringLiteral("192.168.1.10"), 3050});

    // Written before frpc checks it: the stand-in refuses a missing file.
    const QString saida = tuneis::instalar_servico(teste::contexto());
    QVERIFY2(saida.startsWith(ok_de(teste::definicoes().pastas.frpc_toml()) +
                              QStringLiteral("\nService \"Halvane\" installed successfully!")),
             qPrintable(saida));
    const QByteArray toml = base.ler(QStringLiteral("VelmoraCT.toml"));
    // The address and the token come from the settings file and the tunnel's name from the store,
    // so a file that holds all three was built from both sources.
    QVERIFY2(toml.contains("203.0.113.7") && toml.contains("tok-omissao") && toml.contains("Loja_CM"),
             toml.constData());
    // The same 13 commands as in instalar_linhas_de_comando: writing the file first adds none and
    // leaves none out.
    QCOMPARE(s.comandos().size(), 13);
    QCOMPARE(s.estado(), QStringLiteral("STOPPED"));
}

void TesteServico::instalar_toml_com_erro_nao_instala()
{
    BaseTeste base;
    base.escrever_ini();
    Substitutos s(base);
    s.instalar_nssm();
    s.instalar_frpc();
    // The store cannot be read, so the configuration cannot be written.
    base.escrever(QStringLiteral("Velmora.db"), QByteArray("isto nao e uma base de dados SQLite\n").repeated(100));

    const QString saida = tuneis::instalar_servico(teste::contexto());
    QVERIFY2(saida.startsWith(QStringLiteral("Erro ao escrever a configuracao:\n") +
                              base.ficheiro(QStringLiteral("VelmoraCT.toml")) + QStringLiteral("\n\n")),
             qPrintable(saida));
    QVERIFY2(saida.size() > 60, qPrintable(saida));
    QCOMPARE(s.comandos(), QList<QStringList>());
    // An existing file is used as it is by the next installation, so a half-written one left here
    // would be taken for the real configuration.
    QVERIFY(!QFileInfo::exists(base.ficheiro(QStringLiteral("VelmoraCT.toml"))));
}

// frpc would find no configuration at any start: nothing is installed.
void TesteServico::instalar_toml_que_e_pasta()
{
    BaseTeste base;
    base.escrever_ini();
    Substitutos s(base);
    s.instalar_nssm();
    s.instalar_frpc();
    // Something does exist under the name, so a plain test for existence would pass and the
    // installation would go on without a file to read.
    QVERIFY(QDir(base.dir()).mkdir(QStringLiteral("VelmoraCT.toml")));

    const QString saida = tuneis::instalar_servico(teste::contexto());
    QCOMPARE(saida, QStringLiteral("Erro ao escrever a configuracao:\n%1\n\nÉ uma pasta, não um ficheiro. "
                                   "O serviço não foi instalado.")
                        .arg(base.ficheiro(QStringLiteral("VelmoraCT.toml"))));
    QCOMPARE(s.comandos(), QList<QStringList>());
    QCOMPARE(s.estado(), QString());
}

// The file serves the service as it is: nothing writes it, and a read-only
// one does not stop the installation.
void TesteServico::instalar_toml_so_de_leitura()
{
    BaseTeste base;
    base.escrever_ini();
    Substitutos s(base);
    s.instalar_nssm();
    s.instalar_frpc();
    const QByteArray toml = "serverAddr = \"203.0.113.7\"\r\nserverPort = 7000\r\n";
    base.escrever(QStringLiteral("VelmoraCT.toml"), toml);
    const QString caminho = base.ficheiro(QStringLiteral("VelmoraCT.toml"));
    QVERIFY(QFile::setPermissions(caminho, QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther));
    // Windows does not delete read-only files, so the permission is given back for the removal of
    // the folder. The guard is declared after base and therefore runs before the folder goes.
    const auto repor = qScopeGuard([&] { QFile::setPermissions(caminho, QFile::ReadOwner | QFile::WriteOwner); });
#ifdef Q_OS_WIN
    // Wine run as root lets root write it all the same; Linux has the case.
    if (QFile(caminho).open(QIODevice::WriteOnly | QIODevice::Append))
        QSKIP("The read-only attribute does not stop this user.");
#else
    // Root writes a file whatever its permissions: a read-only mount of it is
    // read-only for root too.
    bool montado = false;
    // Declared after repor, so it runs first: the permissions can't be changed while the read-only
    // mount covers the file. montado is held by reference because the mount is made later, if at
    // all.
    const auto desmontar = qScopeGuard([&] {
        if (montado)
            QProcess::execute(QStringLiteral("umount"), {caminho});
    });
    // An open that succeeds in spite of the permissions means root. Append is there because
    // WriteOnly alone would empty the file when the open succeeds.
    if (QFile(caminho).open(QIODevice::WriteOnly | QIODevice::Append)) {
        // Two steps: the file is first mounted onto itself, then that mount alone is made
        // read-only, which leaves the rest of the file system as it was. If only the second step
        // fails, the guard still undoes the first.
        montado = QProcess::execute(QStringLiteral("mount"), {"--bind", caminho, caminho}) == 0;
        if (!montado || QProcess::execute(QStringLiteral("mount"), {"-o", "remount,ro,bind", caminho}) != 0)
            QSKIP("Needs root and mount for a file that root cannot write.");
    }
#endif
    // Makes sure that the file really can't be written before the installation is tried; otherwise
    // the test would pass without having tested anything.
    QVERIFY(!QFile(caminho).open(QIODevice::WriteOnly | QIODevice::Append));
    const QDateTime escrito = QFileInfo(caminho).lastModified();

    const QString saida = tuneis::instalar_servico(teste::contexto());
    QVERIFY2(saida.startsWith(ok_de(caminho) + QStringLiteral("\nService \"Halvane\" installed successfully!")),
             qPrintable(saida));
    QCOMPARE(s.comandos().size(), 13);
    QCOMPARE(s.estado(), QStringLiteral("STOPPED"));
    QCOMPARE(base.ler(QStringLiteral("VelmoraCT.toml")), toml);
    // Equal bytes could also come from a rewrite with the same content; an unchanged time shows
    // that there was none.
    QCOMPARE(QFileInfo(caminho).lastModified(), escrito);
}

// A wrapper that is there but cannot be run is told once, not for each of
// its eight commands.
void TesteServico::instalar_nssm_que_nao_corre()
{
    BaseTeste base;
    base.escrever_ini();
    Substitutos s(base);
    s.instalar_frpc();
    base.escrever(QStringLiteral("nssm.exe"), "MZ nao e um programa deste sistema");
    base.escrever(QStringLiteral("VelmoraCT.toml"), "serverAddr = \"x\"\r\n");

    const QString saida = tuneis::instalar_servico(teste::contexto());
    QVERIFY2(saida.startsWith(QStringLiteral("Não foi possível executar o programa: ")), qPrintable(saida));
    QCOMPARE(saida.count(QStringLiteral("Não foi possível executar")), 1);
    // A single line means that the failure is all there is: neither frpc's acceptance nor a
    // message from a later command was joined to it.
    QVERIFY(!saida.contains(QLatin1Char('\n')));
    QCOMPARE(s.estado(), QString());
}

void TesteServico::instalar_atraves_de_ligacao_data()
{
    QTest::addColumn<QString>("nome");
    QTest::newRow("VelmoraCT.toml") << "VelmoraCT.toml";
    QTest::newRow("logs") << "logs";
}

// LocalSystem would read, and NSSM write, what the link names.
void TesteServico::instalar_atraves_de_ligacao()
{
#ifdef Q_OS_WIN
    QSKIP("links are made with the Linux tests");
#endif
    QFETCH(QString, nome);
    BaseTeste base;
    base.escrever_ini();
    Substitutos s(base);
    s.instalar_nssm();
    s.instalar_frpc();
    // The last argument tells the folder, logs, from the configuration, which is a file.
    const LigacaoNoLugar ligacao(base, nome, nome, QByteArray(), nome == QLatin1String("logs"));
    QVERIFY(ligacao.pronta());

    // Calls the service's own method and not tuneis::instalar_servico, so the refusal has to come
    // from the service's check and not from the step that writes a missing configuration.
    const QString saida = teste::servico().instalar_servico();
    QVERIFY2(saida.contains(QStringLiteral("ligação simbólica ou junção")) &&
                 saida.endsWith(QStringLiteral("O serviço não foi instalado.")),
             qPrintable(saida));
    QCOMPARE(s.comandos(), QList<QStringList>());
    // Refusing is not enough: what the link leads to must also be left as it was.
    QCOMPARE(ligacao.mudanca(), QString());
}

void TesteServico::escritores_alheios_data()
{
    QTest::addColumn<QString>("sid");
    QTest::addColumn<bool>("permite");
    // The entry's flags as Windows defines them: 0x1 and 0x2 hand it on to files and folders, 0x8
    // keeps it from applying to the object itself, and 0x10 marks it as inherited. So 0xb, which
    // is 0x8 + 0x2 + 0x1, counts only for what is created inside, while 0x3 counts for the folder
    // as well.
    QTest::addColumn<uint>("flags");
    QTest::addColumn<uint>("mascara");
    QTest::addColumn<bool>("alheio");
    // What a folder of C:\ inherits: Authenticated Users may modify.
    QTest::newRow("utilizadores autenticados, alterar") << "S-1-5-11" << true << 0x10u << 0x1301bfu << true;
    QTest::newRow("utilizadores, ler e correr") << "S-1-5-32-545" << true << 0x3u << 0x1200a9u << false;
    // One right to add something is enough, even with no right to read. The same mask is accepted
    // on a drive's root in instalar_com_pasta_alheia_data, as folders above the base are judged by
    // whether what they hold can be renamed or replaced.
    QTest::newRow("utilizadores, acrescentar") << "S-1-5-32-545" << true << 0x0u << 0x4u << true;
    // The generic right is a single high bit with none of the specific write bits set, so a test
    // for those bits alone would miss it.
    QTest::newRow("todos, controlo total genérico") << "S-1-1-0" << true << 0x0u << 0x10000000u << true;
    // Whoever may change the permissions can give themselves the right to write, so this counts as
    // being able to change the object.
    QTest::newRow("um utilizador, mudar as permissões") << "S-1-5-21-1-2-3-1001" << true << 0x0u << 0x40000u << true;
    QTest::newRow("todos, recusado") << "S-1-1-0" << false << 0x0u << 0x1f01ffu << false;
    QTest::newRow("só para o que for criado") << "S-1-5-32-545" << true << 0xbu << 0x1f01ffu << false;
    // SYSTEM and the Administrators group are not counted as strangers, whatever their rights: the
    // service itself runs as the first, and the second can install it.
    QTest::newRow("SYSTEM") << "S-1-5-18" << true << 0x3u << 0x1f01ffu << false;
    QTest::newRow("Administradores") << "S-1-5-32-544" << true << 0x3u << 0x1f01ffu << false;
}

// Only an allow entry that applies to the object itself and lets someone
// else change it counts.
void TesteServico::escritores_alheios()
{
    QFETCH(QString, sid);
    QFETCH(bool, permite);
    QFETCH(uint, flags);
    QFETCH(uint, mascara);
    QFETCH(bool, alheio);
    // SYSTEM's full control stands in front in every row and must never be in the answer; the
    // row's entry alone decides between one SID and an empty list.
    const QList<Entrada> e = {{true, 0x3, 0x1f01ff, QStringLiteral("S-1-5-18")}, {permite, flags, mascara, sid}};
    QCOMPARE(servico::permissoes::escritores_alheios(e), alheio ? QStringList{sid} : QStringList());
}

// The DACLs as Windows itself reads the SDDL written here.
void TesteServico::sddl_lido_de_volta()
{
#ifndef Q_OS_WIN
    QSKIP("Windows reads SDDL");
#else
    const auto igual = [](const Entrada& a, const Entrada& b) {
        return a.permite == b.permite && a.flags == b.flags && a.mascara == b.mascara && a.sid == b.sid;
    };
    const auto base = servico::permissoes::entradas(QString::fromLatin1(servico::permissoes::SDDL_PASTA_BASE));
    QVERIFY(base);
    // OICI = 0x3; FA = FILE_ALL_ACCESS; Users: read, run and list, on the
    // folder alone.
    const QList<Entrada> esperado = {{true, 0x3, 0x1f01ff, QStringLiteral("S-1-5-18")},
                                     {true, 0x3, 0x1f01ff, QStringLiteral("S-1-5-32-544")},
                                     {true, 0x0, 0x1200a9, QStringLiteral("S-1-5-32-545")}};
    QCOMPARE(base->size(), esperado.size());
    for (int i = 0; i < esperado.size(); ++i)
        QVERIFY2(igual(base->at(i), esperado.at(i)), qPrintable(base->at(i).sid));
    // The DACL meant for the base folder has to pass the same test that is made before installing,
    // or a protected folder would itself be refused.
    QCOMPARE(servico::permissoes::escritores_alheios(*base), QStringList());

    const auto programa = servico::permissoes::entradas(QString::fromLatin1(servico::permissoes::SDDL_PROGRAMA));
    QVERIFY(programa);
    QCOMPARE(programa->size(), 1);
    // Unlike in the base folder's DACL, the Users entry has the flags 0x3 here and is handed on to
    // files and folders inside.
    QVERIFY(igual(programa->first(), {true, 0x3, 0x1200a9, QStringLiteral("S-1-5-32-545")}));
    QCOMPARE(servico::permissoes::escritores_alheios(*programa), QStringList());

    // "ninguem" is no SID, so the text can't be converted. The result is no list at all and not an
    // empty one, which would read as a DACL that lets nobody in.
    QVERIFY(!servico::permissoes::entradas(QStringLiteral("D:(A;;FA;;;ninguem)")));
#endif
}

// The API calls run; where the file system keeps DACLs (Windows), the
// folder then holds the one written.
void TesteServico::pasta_protegida()
{
#ifndef Q_OS_WIN
    QSKIP("Windows DACLs");
#else
    QTemporaryDir pasta;
    // The answer is the error's text, so an empty string means that the DACL was written.
    const QString erro = servico::permissoes::proteger_pasta(pasta.path());
    if (!erro.isEmpty())
        QSKIP(qPrintable(QStringLiteral("this file system keeps no DACL: ") + erro));
    const auto seguranca = servico::permissoes::seguranca_de(pasta.path());
    QVERIFY(seguranca);
    // Points into seguranca, which therefore has to live as long as lidas is used.
    const auto lidas = &seguranca->entradas;
    // Wine takes the DACL and answers its own: the owner may do everything.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        QSKIP("Wine keeps no DACL: what Windows reads back is checked only on Windows");
    QCOMPARE(servico::permissoes::escritores_alheios(*lidas), QStringList());
    // As many entries as SDDL_PASTA_BASE has; a larger number could mean that entries inherited
    // from the folder above were still there.
    QCOMPARE(lidas->size(), 3);
#endif
}

namespace {

// What the fixture's reader changes: one path's owner or an entry more.
QString alvo;
// At file scope because the reader is given nothing but a path. The test sets all three for each
// row, or the values of the row before would still apply.
QString dono_alvo;
QList<Entrada> entradas_alvo;

// Stands in for reading real permissions, so the rows run on any platform. Every path belongs to
// Administrators and lets only SYSTEM and Administrators in; the path in alvo alone may differ,
// which makes it the only possible cause of a refusal.
std::optional<servico::permissoes::Seguranca> dacl_de_teste(const QString& caminho)
{
    servico::permissoes::Seguranca s{
        QStringLiteral("S-1-5-32-544"),
        {{true, 0x3, 0x1f01ff, QStringLiteral("S-1-5-18")}, {true, 0x3, 0x1f01ff, QStringLiteral("S-1-5-32-544")}}};
    // alvo is kept with native separators, and the path that comes in is brought to the same form,
    // or on Windows a slash could keep the two from matching.
    if (QDir::toNativeSeparators(caminho) == alvo) {
        if (!dono_alvo.isEmpty())
            s.dono = dono_alvo;
        // Added to the two usual entries and not put in their place, as on a folder that has let
        // one more group in.
        s.entradas += entradas_alvo;
    }
    return s;
}

const QString AU = QStringLiteral("S-1-5-11");
// An invented account that has no name to show, so the messages are expected to carry the SID
// itself, where the groups appear under their names.
const QString UM_UTILIZADOR = QStringLiteral("S-1-5-21-1-2-3-1001");

} // namespace

void TesteServico::instalar_com_pasta_alheia_data()
{
    QTest::addColumn<QString>("objeto"); // in the base folder; ".." above it; "/" its drive's root
    QTest::addColumn<QString>("dono");   // empty: Administrators
    QTest::addColumn<QList<Entrada>>("entradas");
    QTest::addColumn<QString>("recusa"); // how the words start after the path; empty: installed

    // What a folder of C:\ inherits: Authenticated Users may modify.
    const QList<Entrada> alterar = {{true, 0x13, 0x1301bf, AU}};
    // Wording for the base folder and what lies in it. Folders above it have other words, since
    // the danger there is that the path comes to lead to another folder.
    const QString alterado = QStringLiteral(" pode ser alterado por Utilizadores autenticados");
    QTest::newRow("pasta base") << ""
                                << "" << alterar << alterado;
    QTest::newRow("nssm.exe") << "nssm.exe"
                              << "" << alterar << alterado;
    QTest::newRow("VelmoraCT.exe") << "VelmoraCT.exe"
                                   << "" << alterar << alterado;
    // nssm.exe loads a DLL of that name from its own folder first.
    QTest::newRow("uma DLL na pasta base") << "version.dll"
                                           << "" << alterar << alterado;
    QTest::newRow("pasta acima, herdada de C:\\")
        << ".."
        << "" << alterar << " pode ser mudada de nome ou substituída por Utilizadores autenticados";
    // Full control of the root includes deleting what it holds, so a folder on the way to the base
    // could be swapped although its own entries are in order.
    QTest::newRow("raiz que deixa apagar o que tem")
        << "/"
        << "" << QList<Entrada>{{true, 0x3, 0x1f01ff, QStringLiteral("S-1-5-32-545")}}
        << " pode ser mudada de nome ou substituída por Utilizadores";
    // C:\ as Windows leaves it: any user may add a folder, and modify only
    // what is made in it.
    QTest::newRow("raiz como o Windows a deixa")
        << "/"
        << "" << QList<Entrada>{{true, 0x0, 0x4, AU}, {true, 0xb, 0x1301bf, AU}, {true, 0x3, 0x1200a9, "S-1-5-32-545"}}
        << "";
    // An owner may always rewrite the entries.
    const QString pertence = " pertence a " + UM_UTILIZADOR + ", que lhe pode mudar as permissões";
    // The settings file is held to the same rule as the programs, although it is never run.
    QTest::newRow("velmora.ini de um utilizador") << "velmora.ini" << UM_UTILIZADOR << QList<Entrada>() << pertence;
    QTest::newRow("nssm.exe de um utilizador") << "nssm.exe" << UM_UTILIZADOR << QList<Entrada>() << pertence;
    QTest::newRow("pasta acima de um utilizador") << ".." << UM_UTILIZADOR << QList<Entrada>() << pertence;
}

// LocalSystem would run what any user put there, or what they put in a
// folder of their own after renaming one above it: nothing is installed.
void TesteServico::instalar_com_pasta_alheia()
{
    QFETCH(QString, objeto);
    QFETCH(QString, dono);
    QFETCH(QList<Entrada>, entradas);
    QFETCH(QString, recusa);
    BaseTeste base;
    base.escrever_ini();
    // The DLL is there in every row and stands in the way only when it is the target: its presence
    // alone is no reason to refuse.
    base.escrever(QStringLiteral("version.dll"), "MZ");
    Substitutos s(base);
    s.instalar_nssm();
    s.instalar_frpc();
    QString caminho = base.dir();
    if (objeto == QLatin1String("..") || objeto == QLatin1String("/")) {
        QDir d(base.dir());
        // For ".." the second half of the condition ends the loop after one step up. For "/" it
        // goes on until cdUp fails at the root: /tmp/x, /tmp, /.
        while (d.cdUp() && objeto == QLatin1String("/"))
            ;
        caminho = d.absolutePath();
    } else if (!objeto.isEmpty()) {
        caminho = base.ficheiro(objeto);
    }
    alvo = QDir::toNativeSeparators(caminho);
    dono_alvo = dono;
    entradas_alvo = entradas;
    const auto anterior = servico::permissoes::substituir_leitor(dacl_de_teste);
    // Puts the former reader back even when a check below fails; otherwise later tests would go on
    // reading pretend permissions.
    const auto repor = qScopeGuard([anterior] { servico::permissoes::substituir_leitor(anterior); });

    const QString saida = teste::servico().instalar_servico();
    if (recusa.isEmpty()) {
        QVERIFY2(!saida.contains(QStringLiteral("O serviço não foi instalado.")), qPrintable(saida));
        // A refusal leaves the list of commands empty, so one recorded command is enough to show
        // that the permissions were accepted.
        QVERIFY(!s.comandos().isEmpty());
        return;
    }
    // Only a folder above the base that is refused for its entries is introduced by "A pasta". A
    // refusal because of the owner begins with the path, even for such a folder, and so do those
    // for the base folder and its files.
    const QString inicio = (objeto == QLatin1String("..") || objeto == QLatin1String("/")) && dono.isEmpty()
                               ? QStringLiteral("A pasta ") + alvo
                               : alvo;
    QVERIFY2(saida.startsWith(inicio + recusa) && saida.endsWith(QStringLiteral("O serviço não foi instalado.")),
             qPrintable(saida));
    QCOMPARE(s.comandos(), QList<QStringList>());
    QVERIFY(!QFileInfo::exists(base.ficheiro(QStringLiteral("VelmoraCT.toml"))));
}

void TesteServico::verificacao_antes_de_alterar_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("saida_frpc"); // empty: the file is fine
    QTest::addColumn<int>("codigo");

    const QByteArray chave = "json: unknown field \"bandwidthLimt\"\n";
    // A good file through a restart: the service page's test.
    QTest::newRow("instalar, aceite") << "instalar" << QByteArray() << 0;
    for (const char* op : {"reiniciar", "instalar"}) {
        QTest::addRow("%s, recusada", op) << op << chave << 1;
        // The exit code decides and not the output: frpc may fail without printing anything, and
        // the file still counts as refused.
        QTest::addRow("%s, recusada sem palavras", op) << op << QByteArray() << 1;
    }
}

// A file frpc refuses never reaches the service: nothing is stopped,
// removed or installed, and the operator reads frpc's words.
void TesteServico::verificacao_antes_de_alterar()
{
    QFETCH(QString, op);
    QFETCH(QByteArray, saida_frpc);
    QFETCH(int, codigo);

    BaseTeste base;
    base.escrever_ini();
    Substitutos s(base);
    s.instalar_nssm();
    s.instalar_frpc();
    base.escrever(QStringLiteral("VelmoraCT.toml"), "serverAddr = \"203.0.113.7\"\r\n");
    s.definir_estado(QStringLiteral("RUNNING"));
    if (codigo != 0)
        s.definir_verificacao(saida_frpc, codigo);

    const QString saida = op == QLatin1String("reiniciar") ? teste::servico().reiniciar_servico()
                                                           : tuneis::instalar_servico(teste::contexto());
    const QList<QStringList> comandos = s.comandos();
    QVERIFY(!comandos.isEmpty());
    // Both operations begin with the check, before any command that could stop or remove the
    // running service.
    QCOMPARE(comandos.first(),
             linha({teste::definicoes().pastas.frpc_exe(), "verify", "-c", teste::definicoes().pastas.frpc_toml()}));
    if (codigo == 0) {
        QVERIFY(comandos.size() > 2);
        QVERIFY2(saida.startsWith(ok_de(teste::definicoes().pastas.frpc_toml()) + "\n"), qPrintable(saida));
    } else {
        QCOMPARE(comandos.size(), 1);
        // Without words from frpc the refusal stands alone, with no empty line in front of it;
        // otherwise the words come first, trimmed.
        QCOMPARE(saida, saida_frpc.isEmpty() ? RECUSADA : QString::fromUtf8(saida_frpc).trimmed() + "\n\n" + RECUSADA);
        QCOMPARE(s.estado(), QStringLiteral("RUNNING"));
    }
}

void TesteServico::verificacao_sem_resposta()
{
    BaseTeste base;
    base.escrever_ini();
    Substitutos s(base);
    s.instalar_frpc();
    base.escrever(QStringLiteral("VelmoraCT.toml"), "\r\n");
    s.definir_demora(QStringLiteral("frpc"), QStringLiteral("verify"), 5);

    QElapsedTimer t;
    t.start();
    const servico::Verificacao v = servico::verificar_configuracao(teste::definicoes().pastas, 1);
    QVERIFY2(t.elapsed() < 4000, qPrintable(QString::number(t.elapsed())));
    // No answer counts as a refusal. Only a missing program lets the operation go on unchecked, as
    // iniciar_parar_reiniciar shows.
    QVERIFY(!v.seguir);
    QCOMPARE(v.texto, QStringLiteral("O cliente de túneis não respondeu à verificação da configuração em 1 s; "
                                     "o serviço não foi alterado."));
}

void TesteServico::desinstalar_data()
{
    QTest::addColumn<bool>("com_nssm");
    QTest::addColumn<QString>("estado");
    QTest::addColumn<QString>("saida");

    QTest::newRow("nssm, a correr") << true << "RUNNING"
                                    << "Service \"Halvane\" removed successfully!";
    QTest::newRow("nssm, parado") << true << "STOPPED"
                                  << "Service \"Halvane\" removed successfully!";
    // A removal that fails is not put into other words: the operator gets the program's own error,
    // and the same holds for sc in the last row.
    QTest::newRow("nssm, nao instalado")
        << true << ""
        << "Can't open service!\nOpenService(): The specified service does not exist as an installed service.";
    QTest::newRow("sem nssm: sc delete") << false << "RUNNING"
                                         << "[SC] DeleteService SUCCESS";
    QTest::newRow("sem nssm, nao instalado")
        << false << ""
        << "[SC] OpenService FAILED 1060:\n\nThe specified service does not exist as an installed service.";
}

void TesteServico::desinstalar()
{
    QFETCH(bool, com_nssm);
    QFETCH(QString, estado);
    QFETCH(QString, saida);

    BaseTeste base;
    base.escrever_ini();
    Substitutos s(base);
    if (com_nssm)
        s.instalar_nssm();
    s.definir_estado(estado);

    // Only the second command's output is returned. net stop has nothing to stop in several of the
    // rows, and its complaint must not reach the operator.
    QCOMPARE(teste::servico().desinstalar_servico(), saida);
    const QStringList segundo = com_nssm ? linha({teste::definicoes().pastas.nssm_exe(), "remove", NOME, "confirm"})
                                         : linha({"sc", "delete", NOME});
    // The stop is sent whatever the state, and its failure does not keep the removal from being
    // tried.
    QCOMPARE(s.comandos(), QList<QStringList>({linha({"net", "stop", NOME}), segundo}));
    QCOMPARE(s.estado(), QString());
}

void TesteServico::registos_rodados_data()
{
    QTest::addColumn<QStringList>("antes"); // in logs/; a trailing "/" makes a folder
    QTest::addColumn<QStringList>("depois");

    QStringList out;
    QStringList err;
    // The number fills two digits, 1 becoming 01, so that the order of the names is also the order
    // of their age. The lists therefore run from the oldest to the newest.
    for (int i = 1; i <= 8; ++i) {
        out << QStringLiteral("frpc_out-202607%1T090000.000.log").arg(i, 2, 10, QLatin1Char('0'));
        err << QStringLiteral("frpc_err-202607%1T090000.000.log").arg(i, 2, 10, QLatin1Char('0'));
    }
    const QStringList outros = {"frpc_out.log", "frpc_err.log", "frpc_out-notas.txt", "velmora.log"};
    // mid(3) leaves out the three oldest of eight and keeps five. The files in outros stay and are
    // not counted: the logs in use have no time in their names, and frpc_out-notas.txt shares only
    // the beginning.
    QTest::newRow("oito de cada") << out + err + outros << out.mid(3) + err.mid(3) + outros;
    QTest::newRow("cinco ou menos") << out.mid(0, 5) + err.mid(0, 2) << out.mid(0, 5) + err.mid(0, 2);
    // Each log on its own: err's five do not count against out's.
    QTest::newRow("so um dos registos") << out.mid(1) << out.mid(3);
    // The folder bears the oldest name of all, but is neither counted nor removed: of the six
    // files only the oldest goes and five stay.
    QTest::newRow("uma pasta com o nome") << out.mid(0, 6) + QStringList{"frpc_out-20200101T000000.000.log/"}
                                          << out.mid(1, 5) + QStringList{"frpc_out-20200101T000000.000.log/"};
    // logs is not even created in this row: a missing folder means that there is nothing to do and
    // is not an error.
    QTest::newRow("sem pasta") << QStringList() << QStringList();
}

// The wrapper's rotation keeps every old log: the newest five of each stay,
// and nothing else in the folder is touched.
void TesteServico::registos_rodados()
{
    QFETCH(QStringList, antes);
    QFETCH(QStringList, depois);
    BaseTeste base;
    const QString logs = base.ficheiro(QStringLiteral("logs"));
    if (!antes.isEmpty())
        QVERIFY(QDir().mkpath(logs));
    for (const QString& nome : antes) {
        if (nome.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(QDir(logs).filePath(nome)));
        else
            base.escrever(QStringLiteral("logs/") + nome, nome.toUtf8());
    }

    // Empty also in the rows where files are removed, so the answer is not a list of what was
    // deleted.
    QCOMPARE(servico::limpar_registos_rodados(logs), QStringList());
    QStringList ficaram = QDir(logs).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    // entryList gives a folder's name without a slash; it is added again to match the mark used in
    // the data. The loop variable is a reference, so the list itself is changed.
    for (QString& n : ficaram) {
        if (QFileInfo(QDir(logs).filePath(n)).isDir())
            n += QLatin1Char('/');
    }
    // The data lists its names in groups, out, err and then the rest, so both sides are sorted
    // before they are compared.
    ficaram.sort();
    depois.sort();
    QCOMPARE(ficaram, depois);
    // Each file was written with its own name as its content, so this also notices a file that was
    // emptied or replaced by another while the names still matched.
    for (const QString& n : depois) {
        if (!n.endsWith(QLatin1Char('/')))
            QCOMPARE(base.ler(QStringLiteral("logs/") + n), n.toUtf8());
    }
}

// Creates a QCoreApplication and no graphical one, which is enough for applicationDirPath and the
// waits used here, so the tests run without a display.
QTEST_GUILESS_MAIN(TesteServico)
#include "test_servico.moc"
