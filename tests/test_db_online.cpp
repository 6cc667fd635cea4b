/*
 * Qt Test suite for the central-database client, run against a test database and against addresses
 * that refuse, stay mute or trickle bytes. Tests with a matching _data slot run once per row and
 * fetch its columns by name. The pure functions, such as the version comparison, are checked on
 * values alone; the rest write connection settings to a temporary set-up and then ask through
 * teste::central(), so the settings written last decide which server is asked. The tests share one
 * database object and run one after another, so each that depends on table contents empties or
 * restores them itself.
 */
#include "apoio/base_teste.h"
#include "apoio/central_teste.h"
#include "apoio/resposta.h"
#include "db_online/db_online.h"
#include "db_online/ligacao.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSysInfo>
#include <QtTest>
#include <atomic>
#include <future>
#include <vector>
#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

using db_online::Resposta;

// Qt Test runs the private slots in the order declared here, and a slot that is not declared does
// not run. A name ending in _data supplies the rows of the slot without that ending and is not a
// test of its own.
class TesteDbOnline : public QObject
{
    Q_OBJECT

private slots:
    // Runs before all the other slots. When it fails, Qt Test runs none of the test functions, so
    // they may take central_ as ready.
    void initTestCase() { QVERIFY2(central_.pronta(), qPrintable(central_.erro())); }

    void silencio_diz_o_que_houve();
    void fingerprint_de_data();
    void fingerprint_de();
    void fingerprint_desta_maquina();
    void comparar_versoes_data();
    void comparar_versoes();
    void perguntas_de_acesso_data();
    void perguntas_de_acesso();
    void bloqueio_data();
    void bloqueio();
    void servidor_recusa();
    void operacoes_que_acabam_logo_em_paralelo();
    void servidor_mudo_responde_dentro_do_prazo();
    void servidor_mudo_nao_cala_outro();
    void conta_sem_permissao_e_tabela_em_falta();
    void senha_em_cada_esquema_data();
    void senha_em_cada_esquema();
    void prazo_de_cada_operacao();
    void abandonada_nao_confirma();
    void ataques_com_menor_privilegio_data();
    void ataques_com_menor_privilegio();

private:
    // Points teste::central() at the shared test database through fresh settings. It does not
    // empty the tables: a test that counts on their contents calls central_.limpar() afterwards.
    void usar_central()
    {
        // Assigning the new object directly would build it before the old one is destroyed, and
        // the old one's restore would then undo the environment just set.
        base_.reset(); // the old folder restores the environment first
        base_ = std::make_unique<BaseTeste>();
        base_->escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_de(central_));
    }

    // Declared before base_ and so destroyed after it: the settings that point at this database go
    // first.
    CentralTeste central_;
    // Empty until usar_central() first runs, then kept between tests until the next call replaces
    // it.
    std::unique_ptr<BaseTeste> base_;
};

// The rows fix two branches: a GUID, when there is one, loses its hyphens and keeps its first 25
// characters; without one the MD5 of the host name in hex is cut to the same length.
void TesteDbOnline::fingerprint_de_data()
{
    QTest::addColumn<QString>("guid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("esperado");
    // 36 characters less 4 hyphens leave 32, of which the last 7 are dropped. The host name given
    // here must have no effect on the result.
    QTest::newRow("MachineGuid: sem hifens, 25 primeiros") << "6b29fc40-ca47-1067-b31d-00dd010662da"
                                                           << "loja-01"
                                                           << "6b29fc40ca471067b31d00dd0";
    // Letter case is kept: the same GUID in upper and in lower case gives two different
    // fingerprints.
    QTest::newRow("MachineGuid tal como esta") << "6B29FC40-CA47-1067-B31D-00DD010662DA"
                                               << ""
                                               << "6B29FC40CA471067B31D00DD0";
    // Without MachineGuid: MD5 of the host name (md5sum by hand).
    QTest::newRow("sem MachineGuid") << ""
                                     << "loja-01"
                                     << "9b6aa81c5624bce4c09c660fc";
    // The digest depends on the bytes that the accented letter becomes, so this row pins the text
    // encoding as well as the hash.
    QTest::newRow("sem MachineGuid, nome acentuado") << ""
                                                     << "Caixa-Café"
                                                     << "17ae3ae34ad102a1944e571be";
    QTest::newRow("sem nada") << ""
                              << ""
                              << "d41d8cd98f00b204e9800998e";
}

void TesteDbOnline::fingerprint_de()
{
    QFETCH(QString, guid);
    QFETCH(QString, host);
    QFETCH(QString, esperado);
    QCOMPARE(db_online::fingerprint_de(guid, host), esperado);
}

// Works out the expected value by a route other than fingerprint() itself, then compares the two.
void TesteDbOnline::fingerprint_desta_maquina()
{
#ifdef Q_OS_WIN
    // MachineGuid as Windows' own reg.exe prints it.
    QProcess reg;
    reg.start(QStringLiteral("reg"),
              {QStringLiteral("query"), QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Cryptography"), QStringLiteral("/v"),
               QStringLiteral("MachineGuid")});
    // The 30 s are only an upper bound; the wait also returns false when the program could not be
    // started.
    QVERIFY(reg.waitForFinished(30000));
    const QString saida = QString::fromLocal8Bit(reg.readAllStandardOutput());
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("MachineGuid\\s+REG_SZ\\s+([0-9a-f-]{36})")).match(saida);
    QVERIFY2(m.hasMatch(), qPrintable(saida));
    const QString esperado = m.captured(1).remove(QLatin1Char('-')).left(25);
    // Checks the expected value before it is used: the pattern above would accept any mix of 36
    // digits and hyphens, and more than 11 hyphens would leave fewer than 25 digits.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{25}$")).match(esperado).hasMatch());
#else
    // An empty GUID selects the host-name branch, the one fingerprint() has to take outside
    // Windows.
    const QString esperado = db_online::fingerprint_de(QString(), QSysInfo::machineHostName());
#endif
    QCOMPARE(db_online::fingerprint(), esperado);
    // Repeated calls must agree, because the block check tells this machine's rows from the others
    // by this value.
    QCOMPARE(db_online::fingerprint(), db_online::fingerprint());
}

// The column sinal is the sign of a compared with b: 1 when a is the newer version, -1 when it is
// the older.
void TesteDbOnline::comparar_versoes_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("sinal");
    QTest::newRow("iguais") << "7.012"
                            << "7.012" << 0;
    QTest::newRow("virgula") << "7.012"
                             << "7,012" << 0;
    // Parts are compared as numbers, so 12 and 012 are the same part.
    QTest::newRow("zeros a esquerda") << "7.12"
                                      << "7.012" << 0;
    QTest::newRow("espacos") << "7.012"
                             << " 7 . 012 " << 0;
    // The parts 7 and 12 are equal on both sides; the additional 1 makes the second version the
    // greater.
    QTest::newRow("prefixo e menor") << "7.012"
                                     << "7.012.1" << -1;
    QTest::newRow("maior") << "7.012"
                           << "7.011" << 1;
    // As numbers 12 is above 9, while a text comparison would put 012 before 9 and turn the result
    // round.
    QTest::newRow("numerico, nao textual") << "7.012"
                                           << "7.9" << 1;
    // v7 is not a number and counts as 0, so the first parts already decide: 7 against 0.
    QTest::newRow("letras valem zero") << "7.012"
                                       << "v7.1" << 1;
    QTest::newRow("parte vazia vale zero") << "0"
                                           << "7..1" << 0;
    QTest::newRow("maior principal") << "7.012"
                                     << "8" << -1;
}

void TesteDbOnline::comparar_versoes()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, sinal);
    const int r = db_online::comparar_versoes(a, b);
    // Reduces the result to -1, 0 or 1, so comparar_versoes is free to return any positive or
    // negative number: for r = 5 this gives 1 - 0 = 1.
    QCOMPARE((r > 0) - (r < 0), sinal);
}

// The columns up to senha are what the database holds, digitada is what the operator types, and
// the others are the answers expected. Each row puts all three questions, token, version and
// password, to the same stored data.
void TesteDbOnline::perguntas_de_acesso_data()
{
    QTest::addColumn<bool>("com_linha");
    QTest::addColumn<QVariant>("auth");
    QTest::addColumn<QVariant>("minima");
    QTest::addColumn<QVariant>("senha");
    QTest::addColumn<QString>("digitada");
    QTest::addColumn<QString>("token");
    QTest::addColumn<Resposta>("versao");
    QTest::addColumn<QString>("minima_devolvida");
    QTest::addColumn<Resposta>("senha_ok");

    // A default QVariant is null and stands here for a column without a value.
    const QVariant nulo;
    // Missing data is treated differently by question: with no minimum version set every version
    // passes, but with no stored password there is nothing to compare, which is SemResposta and
    // not a no.
    QTest::newRow("sem linha") << false << nulo << nulo << nulo << "x" << QString() << Resposta::Sim << QString()
                               << Resposta::SemResposta;
    QTest::newRow("colunas nulas") << true << nulo << nulo << nulo << "x" << QString() << Resposta::Sim << QString()
                                   << Resposta::SemResposta;
    // Blanks alone count as no value. The empty typed password must not match the blank stored
    // one, though both are empty once trimmed.
    QTest::newRow("colunas vazias") << true << QVariant("  ") << QVariant(" ") << QVariant("  ") << "" << QString()
                                    << Resposta::Sim << QString() << Resposta::SemResposta;
    // Blanks round the token and round both passwords are dropped before use. The minimum compares
    // equal to 7.012 despite its comma, yet it is handed back as stored, comma included.
    QTest::newRow("versao igual com virgula, senha certa com espacos")
        << true << QVariant(" tok ") << QVariant("7,012") << QVariant("segredo ") << " segredo"
        << "tok" << Resposta::Sim << "7,012" << Resposta::Sim;
    // 7.012 lacks the last part of 7.012.1 and so is too old. The password differs only in its
    // capital letter, which is enough for a no.
    QTest::newRow("versao acima, senha errada")
        << true << QVariant("tok") << QVariant("7.012.1") << QVariant("segredo") << "Segredo"
        << "tok" << Resposta::Nao << "7.012.1" << Resposta::Nao;
    // A minimum without digits counts as 0, and 7 is above 0, so the version passes. An empty
    // typed password against a stored one is a definite no.
    QTest::newRow("versao com letras deixa passar")
        << true << QVariant("tok") << QVariant("sete") << QVariant("s") << ""
        << "tok" << Resposta::Sim << "sete" << Resposta::Nao;
    // Quotes and SQL text must travel as plain data: the token comes back character for character,
    // and the password with quotes and an accent matches itself.
    QTest::newRow("texto hostil") << true << QVariant("'; DROP TABLE acesso; --") << QVariant("1")
                                  << QVariant("p\u00e1ss'\"w") << "p\u00e1ss'\"w"
                                  << "'; DROP TABLE acesso; --" << Resposta::Sim << "1" << Resposta::Sim;
}

void TesteDbOnline::perguntas_de_acesso()
{
    QFETCH(bool, com_linha);
    QFETCH(QVariant, auth);
    QFETCH(QVariant, minima);
    QFETCH(QVariant, senha);
    QFETCH(QString, digitada);
    QFETCH(QString, token);
    QFETCH(Resposta, versao);
    QFETCH(QString, minima_devolvida);
    QFETCH(Resposta, senha_ok);

    usar_central();
    // Without this a row with com_linha false would still find the access data that the previous
    // row stored.
    central_.limpar();
    if (com_linha)
        central_.definir_acesso(auth, minima, senha);

    QCOMPARE(teste::central().obter_auth_servidor(), token);
    const db_online::ResultadoVersao v = teste::central().verificar_versao(QStringLiteral("7.012"));
    QCOMPARE(v.resposta, versao);
    QCOMPARE(v.minima, minima_devolvida);
    QCOMPARE(teste::central().verificar_senha(digitada), senha_ok);
}

// Each number in bloqueios_meus is the blocked flag of one row belonging to this machine, while
// outra_bloqueada sets the flag on a row of another machine. One blocked row of its own is enough
// for Sim; the other machine's row must never count.
void TesteDbOnline::bloqueio_data()
{
    QTest::addColumn<QList<int>>("bloqueios_meus"); // one row per entry
    QTest::addColumn<bool>("outra_bloqueada");
    QTest::addColumn<Resposta>("esperado");
    // A machine without rows gets a definite Nao, as the server was reached and did answer.
    QTest::newRow("sem tuneis") << QList<int>() << true << Resposta::Nao;
    QTest::newRow("tres, um bloqueado") << QList<int>{0, 1, 0} << false << Resposta::Sim;
    QTest::newRow("nenhum bloqueado") << QList<int>{0, 0} << true << Resposta::Nao;
}

void TesteDbOnline::bloqueio()
{
    QFETCH(QList<int>, bloqueios_meus);
    QFETCH(bool, outra_bloqueada);
    QFETCH(Resposta, esperado);

    usar_central();
    central_.limpar();
    // Names and ports are built from this counter so that no two rows clash: for {0, 1, 0} they
    // are M27021, M27022 and M27023.
    int porta = 27021;
    for (int b : bloqueios_meus) {
        central_.inserir(QStringLiteral("CM"), QStringLiteral("M%1").arg(porta), porta, db_online::fingerprint(), b);
        ++porta;
    }
    // The counter already stands one past this machine's last row, so the other machine gets a
    // port of its own, 27024 in the same example.
    central_.inserir(QStringLiteral("CM"), QStringLiteral("OUTRA"), porta, QStringLiteral("outra"),
                     outra_bloqueada ? 1 : 0);
    QCOMPARE(teste::central().verificar_bloqueio(), esperado);
}

// Each question gives its error result before a link time-out could pass:
// a refused link is not waited for. How fast is for scripts/bench.sh.
void TesteDbOnline::servidor_recusa()
{
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_recusada());
    QElapsedTimer t;
    // restart() returns the milliseconds since the last start and begins again from zero, so each
    // check times only the question before it. It has to be called once after every question, or
    // the next check would cover two.
    const auto sem_esperar = [&t] { return t.restart() < db_online::TEMPO_LIMITE * 1000; };
    t.start();
    QCOMPARE(teste::central().verificar_bloqueio(), Resposta::SemResposta);
    QVERIFY2(sem_esperar(), "verificar_bloqueio");
    QCOMPARE(teste::central().obter_auth_servidor(), QString());
    QVERIFY2(sem_esperar(), "obter_auth_servidor");
    const db_online::ResultadoVersao v = teste::central().verificar_versao(QStringLiteral("7.012"));
    QVERIFY2(sem_esperar(), "verificar_versao");
    QCOMPARE(v.resposta, Resposta::SemResposta);
    QCOMPARE(v.minima, QString());
    QCOMPARE(teste::central().verificar_senha(QStringLiteral("x")), Resposta::SemResposta);
    QVERIFY2(sem_esperar(), "verificar_senha");

    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::Central{}); // no host configured
    QCOMPARE(teste::central().verificar_bloqueio(), Resposta::SemResposta);
    QCOMPARE(teste::central().verificar_senha(QStringLiteral("x")), Resposta::SemResposta);
}

// Operations that end at once (no server configured), many side by side:
// each thread of the deadline runner ends right after it was started. With
// mingw's thread library, a thread that ended while it was being detached
// broke the library's records, and the program died later (terminate with
// "Promise already satisfied" or "No such process", or a heap fault). One
// processor makes that order likely.
void TesteDbOnline::operacoes_que_acabam_logo_em_paralelo()
{
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::Central{});
#ifdef Q_OS_WIN
    DWORD_PTR processo = 0;
    DWORD_PTR sistema = 0;
    QVERIFY(GetProcessAffinityMask(GetCurrentProcess(), &processo, &sistema));
    // A number ANDed with its two's complement keeps only its lowest set bit: 1100 becomes 0100.
    // The process is thus tied to one processor that it was already allowed to use.
    QVERIFY(SetProcessAffinityMask(GetCurrentProcess(), processo & (~processo + 1)));
    // Puts the old mask back on every way out, including the early return of a failed check. It is
    // declared before fs, so the futures are destroyed, and their threads waited for, before the
    // mask widens again.
    const auto repor = qScopeGuard([processo] { SetProcessAffinityMask(GetCurrentProcess(), processo); });
#endif
    // The destructor of a future from std::async waits for its thread, so no thread outlives this
    // function even when a check below fails.
    std::vector<std::future<int>> fs;
    for (int k = 0; k < 4; ++k) {
        // The capture is evaluated on this thread, so the settings are read before the new thread
        // exists and each thread asks through its own object.
        fs.push_back(std::async(std::launch::async, [c = teste::central()] {
            int sem_resposta = 0;
            for (int i = 0; i < 500; ++i)
                sem_resposta += c.verificar_bloqueio() == Resposta::SemResposta;
            return sem_resposta;
        }));
    }
    // Each comparison adds 0 or 1 to the count, so 500 means that every call of that thread gave
    // SemResposta; the four threads make 2000 operations.
    for (auto& f : fs)
        QCOMPARE(f.get(), 500);
}

// A server that accepts the link and never answers: the four questions run
// side by side, and each gives up after about the link time-out.
void TesteDbOnline::servidor_mudo_responde_dentro_do_prazo()
{
    // Declared first and so destroyed last: the times it sets stay in force until the limits have
    // been read from tempos() below.
    const TemposCurtos curtos;
    ServidorMudo mudo;
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_muda(mudo.porta()));
    QElapsedTimer t;
    t.start();
    auto bloqueio = std::async(std::launch::async, [c = teste::central()] { return c.verificar_bloqueio(); });
    auto auth = std::async(std::launch::async, [c = teste::central()] { return c.obter_auth_servidor(); });
    auto versao =
        std::async(std::launch::async, [c = teste::central()] { return c.verificar_versao(QStringLiteral("7.012")); });
    auto senha =
        std::async(std::launch::async, [c = teste::central()] { return c.verificar_senha(QStringLiteral("x")); });
    // Collecting the answers one by one does not add up their waits, since all four threads are
    // already running; the time measured is that of the slowest.
    QCOMPARE(bloqueio.get(), Resposta::SemResposta);
    QCOMPARE(auth.get(), QString());
    QCOMPARE(versao.get().resposta, Resposta::SemResposta);
    QCOMPARE(senha.get(), Resposta::SemResposta);
    const qint64 ms = t.elapsed();
    const db_online::Tempos tempos = db_online::tempos();
    const qint64 limite = std::chrono::milliseconds(tempos.limite - db_online::detalhe::FOLGA_TEMPO_LIMITE).count();
    // The lower bound shows that the questions did wait for the mute server and did not fail at
    // once; the upper one is the deadline of an operation plus a margin for slow machines.
    QVERIFY2(ms >= limite && ms < tempos.prazo.count() + FOLGA_MS, qPrintable(QString::number(ms)));
}

// Two central databases in one process: one gone silent leaves the other
// asked and answering, and a refusal is told only of the one refused.
void TesteDbOnline::servidor_mudo_nao_cala_outro()
{
    const TemposCurtos curtos;
    usar_central();
    central_.limpar();
    // Taken while the settings point at the test database. The other two servers are described by
    // hand below, so that all three exist together without rewriting the settings.
    const db_online::Central boa = teste::central();
    ServidorMudo mudo;
    const BaseTeste::Central m = BaseTeste::central_muda(mudo.porta());
    base::DefinicoesCentral d;
    d.host = m.host;
    d.porta = m.porta;
    d.utilizador = m.utilizador;
    d.palavra_passe = m.palavra_passe;
    d.base_dados = m.base_dados;
    const db_online::Central calada(d);
    // The only difference from calada is a fingerprint that is not hex, so this refusal comes from
    // the setting itself; the mute server is the same.
    d.impressao_digital = QStringLiteral("nao e hex");
    const db_online::Central recusada(d);

    // This question has to come first: its failed wait is what marks the server as silent for the
    // checks below.
    QCOMPARE(calada.verificar_bloqueio(), Resposta::SemResposta);
    QVERIFY(db_online::detalhe::em_silencio(calada.memoria()));
    QVERIFY(!db_online::detalhe::em_silencio(boa.memoria()));
    // The tables are empty, so Nao is the real answer of a server that was asked; one skipped as
    // silent would give SemResposta.
    QCOMPARE(boa.verificar_bloqueio(), Resposta::Nao);
    QCOMPARE(recusada.verificar_bloqueio(), Resposta::SemResposta);
    QVERIFY(!recusada.recusa_segura().isEmpty());
    QCOMPARE(boa.recusa_segura(), QString());
    QCOMPARE(calada.recusa_segura(), QString());
    // Copies are the same server.
    QVERIFY(db_online::detalhe::em_silencio(db_online::Central(calada).memoria()));
    // Clears the silence mark, which copies share, so that it does not stay behind once the mute
    // server is gone.
    calada.esquecer_silencio();
}

// A server that trickles a byte a second would restart the read time-out
// with every byte; the deadline still ends each central operation, with the
// answer of an unreachable server. All run side by side: the group waits once.
void TesteDbOnline::prazo_de_cada_operacao()
{
    // No shortened times are set here, so the operations run against the normal deadline, the 6 s
    // quoted in the messages below.
    QElapsedTimer t;
    {
        ServidorGotejante gota;
        BaseTeste base;
        // Every operation hands back a QString, so that answers of different types fit in one
        // list. Being declared after the server and the settings, the futures are waited for
        // before either is destroyed.
        std::vector<std::future<QString>> fs;
        // Starts the eight operations. Their order here gives the indexes r[0] to r[7] checked
        // below, so adding or moving one means changing those too.
        const auto lancar = [&](const BaseTeste::Central& c) {
            base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), c);
            // Settings are read before the threads start: they share them.
            const auto em = [&](auto f) { fs.push_back(std::async(std::launch::async, f)); };
            em([c = teste::central()] { return QString::number(int(c.verificar_bloqueio())); });
            em([c = teste::central()] { return c.obter_auth_servidor(); });
            em([c = teste::central()] {
                return c.verificar_disponibilidade(QStringLiteral("A_CM"), 27021, "CM").mensagem;
            });
            em([c = teste::central()] {
                return c.registar_tunel({.nome = QStringLiteral("A_CM"), .porta = 27021}).mensagem;
            });
            em([c = teste::central()] {
                return c
                    .substituir_tunel({std::nullopt, QStringLiteral("A_CM")},
                                      {.nome = QStringLiteral("A_RT"), .porta = 27021})
                    .mensagem;
            });
            em([c = teste::central()] { return c.remover_tunel(27021).mensagem; });
            em([c = teste::central()] { return c.sincronizar_portas().mensagem; });
            em([c = teste::central()] { return QString::number(c.proxima_porta_livre()); });
        };
        const qint64 prazo = std::chrono::milliseconds(db_online::tempos().prazo).count();
        t.start();
        lancar(BaseTeste::central_muda(gota.porta()));
        // Makes sure that a link really reached the server; otherwise the later check for no open
        // links could pass because none was ever opened.
        QTRY_VERIFY_WITH_TIMEOUT(gota.ligacoes() > 0, prazo);
        QList<QString> r;
        for (auto& f : fs)
            r << f.get();
        const qint64 ms = t.elapsed();
        // Allows 100 ms below the deadline for timer inaccuracy. The clock covers all eight
        // operations together, so the upper bound leaves room for one deadline, not for several in
        // a row.
        QVERIFY2(ms >= prazo - 100 && ms < prazo + FOLGA_MS, qPrintable(QString::number(ms)));
        QCOMPARE(r[0], QString::number(int(Resposta::SemResposta)));
        QCOMPARE(r[1], QString());
        // The first line of the message names the kind of operation that failed, and the second
        // gives the same cause in each. Registering and replacing share one wording.
        QCOMPARE(r[2], QStringLiteral("Sem ligação ao servidor central:\nO servidor central não respondeu em 6 s."));
        QCOMPARE(r[3], QStringLiteral("Erro ao registar na BD central:\nO servidor central não respondeu em 6 s."));
        QCOMPARE(r[4], QStringLiteral("Erro ao registar na BD central:\nO servidor central não respondeu em 6 s."));
        QCOMPARE(r[5], QStringLiteral("Erro ao remover da BD central:\nO servidor central não respondeu em 6 s."));
        QCOMPARE(r[6], QStringLiteral("Sem ligação ao servidor central:\nO servidor central não respondeu em 6 s."));
        // This question has no way to report a failure: without an answer it returns the lowest
        // port.
        QCOMPARE(r[7], QString::number(db_online::PORTA_MIN));
        // Given up means ended: no thread of theirs is left, server or not.
        QCOMPARE(db_online::operacoes_pendentes(), 0);
        // Polled, because the server notices a closed link a little later, while the count of
        // pending operations must already be zero when the answers are in.
        QTRY_COMPARE(gota.ligacoes_abertas(), 0);
    }
}

// An operation given up at its deadline may still reach its commit later:
// it must not keep anything, since the caller was told nothing was done.
void TesteDbOnline::abandonada_nao_confirma()
{
    usar_central();
    central_.limpar();
    // Lives outside the block below, so it outlasts both the link and the time during which the
    // thread is marked with its address.
    db_online::detalhe::Estado desistiu;
    {
        // The inner block closes the link, and with it the transaction left open, before the rows
        // are counted at the end.
        db_online::detalhe::Ligacao l(teste::central());
        QVERIFY2(l.aberta(), qPrintable(l.erro()));
        QVERIFY(l.iniciar_transacao());
        db_online::detalhe::Resultado q;
        // The insert has to succeed, so that there is something the commit could keep; a failed
        // insert would make the final count of zero prove nothing.
        QVERIFY(
            l.executar(q, db_online::detalhe::com_tabela("INSERT INTO `{T}` (nome, porta) VALUES ('TARDE', 27500)")));
        // Plays the part of the deadline runner by hand: this thread is tied to a state that is
        // then set to abandoned, just before the commit. No real waiting is needed and the order
        // is fixed.
        db_online::detalhe::marcar_thread(&desistiu);
        desistiu.fase = db_online::detalhe::ABANDONADA;
        QVERIFY(!l.confirmar());
        // The mark must go before desistiu does, because the tests that follow run on this same
        // thread.
        db_online::detalhe::marcar_thread(nullptr);
    }
    QCOMPARE(central_.linhas(QStringLiteral("SELECT nome FROM velmora")).size(), 0);
}

// A refused login and a missing table fall under the error column too;
// for the password they are the server's answer, a no with its words, as
// only a missing link lets the operator through unchecked.
void TesteDbOnline::conta_sem_permissao_e_tabela_em_falta()
{
    BaseTeste base;
    // Everything but the password is right, so the server is reached and it is the login that
    // fails.
    BaseTeste::Central c = BaseTeste::central_de(central_);
    c.palavra_passe = QStringLiteral("errada");
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), c);
    const db_online::ResultadoSenha recusada = teste::central().conferir_senha(QStringLiteral("x"));
    QCOMPARE(recusada.resposta, Resposta::Nao);
    QVERIFY(!recusada.sem_ligacao);
    QVERIFY2(recusada.erro.contains(QStringLiteral("recusou a conta")), qPrintable(recusada.erro));
    // The same refused login that is a no for the password leaves the block question without an
    // answer.
    QCOMPARE(teste::central().verificar_bloqueio(), Resposta::SemResposta);

    usar_central();
    QVERIFY(central_.executar(QStringLiteral("RENAME TABLE acesso TO acesso_fora")));
    // Both answers are only stored here and checked after the table has its name back: a failed
    // check returns at once and would leave the shared database without the table for later tests.
    const db_online::ResultadoSenha senha = teste::central().conferir_senha(QStringLiteral("x"));
    const db_online::ResultadoVersao versao = teste::central().verificar_versao(QStringLiteral("7.012"));
    QVERIFY(central_.executar(QStringLiteral("RENAME TABLE acesso_fora TO acesso")));
    QCOMPARE(senha.resposta, Resposta::Nao);
    QVERIFY2(senha.erro.startsWith(QStringLiteral("A BD central não tem as tabelas")), qPrintable(senha.erro));
    // The version question treats the same missing table as no answer, unlike the password
    // question above.
    QCOMPARE(versao.resposta, Resposta::SemResposta);
}

// Each central database checks the password as far as its schema can: the
// procedure, else the function (an older least-privilege schema), else the
// password read here where the account may read it; each check counted
// where the server counts it.
void TesteDbOnline::senha_em_cada_esquema_data()
{
    QTest::addColumn<QStringList>("antes"); // what the administrator ran
    QTest::addColumn<QString>("contada");   // the table the checks are counted in; empty: none
    // The names between @ signs are filled in by the test, since the database and its account
    // exist only once it has created them.
    const QString legivel = QStringLiteral("GRANT SELECT ON `@DB@`.`acesso` TO '@USER@'@'%'");
    const QString sem_procedimento = QStringLiteral("DROP PROCEDURE senha_correcta");
    const QString sem_funcao = QStringLiteral("DROP FUNCTION senha_correcta");
    // The procedure and the function share the name senha_correcta, but the server keeps them
    // apart, so dropping one leaves the other in place. With both present the procedure is used,
    // as the table of its count shows.
    QTest::newRow("procedimento") << QStringList() << "velmora_tentativas";
    QTest::newRow("so a funcao") << QStringList{sem_procedimento} << "velmora_tentativas_funcao";
    // Here the account could also read the password itself; the count must still go up in the
    // function's table, which shows that the function comes first.
    QTest::newRow("so a funcao, senha legivel")
        << QStringList{sem_procedimento, legivel} << "velmora_tentativas_funcao";
    QTest::newRow("nenhuma, senha legivel") << QStringList{sem_procedimento, sem_funcao, legivel} << "";
}

void TesteDbOnline::senha_em_cada_esquema()
{
    if (!CentralTeste::menor_privilegio())
        QSKIP("The routines come with the least-privilege schema.");
    QFETCH(QStringList, antes);
    QFETCH(QString, contada);
    // A database of its own, because the rows drop routines and grant rights for good, which the
    // shared one must not suffer.
    CentralTeste propria;
    QVERIFY2(propria.pronta(), qPrintable(propria.erro()));
    propria.definir_acesso(QStringLiteral("tok"), QVariant(), QStringLiteral("certa"));
    // Taken by value, since replace() changes the string in place and the fetched list stays as it
    // was.
    for (QString sql : antes)
        QVERIFY2(propria.executar(sql.replace(QStringLiteral("@DB@"), propria.base_dados())
                                      .replace(QStringLiteral("@USER@"), propria.utilizador())),
                 qPrintable(propria.erro()));
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_de(propria));
    QCOMPARE(teste::central().conferir_senha(QStringLiteral("certa")).resposta, Resposta::Sim);
    QCOMPARE(teste::central().conferir_senha(QStringLiteral("errada")).resposta, Resposta::Nao);
    // Looks at both tables, so a check counted in the wrong one is found too. The right and the
    // wrong password each count once: 2 in the expected table and 0 in the other, where a missing
    // row also reads as 0.
    for (const char* tabela : {"velmora_tentativas", "velmora_tentativas_funcao"}) {
        const QList<QVariantMap> n = propria.linhas(QStringLiteral("SELECT n FROM %1").arg(QLatin1String(tabela)));
        QCOMPARE(n.isEmpty() ? 0 : n.first().value(QStringLiteral("n")).toInt(),
                 contada == QLatin1String(tabela) ? 2 : 0);
    }
}

// With the least-privilege schema the program's own account cannot read the
// password, lift a block, delete a blocked row or take another machine's row.
void TesteDbOnline::ataques_com_menor_privilegio_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("erro");
    QTest::newRow("ler a senha") << "SELECT senha FROM acesso"
                                 << "SELECT command denied";
    // The right to update goes by column: bloqueado is denied outright, while the updates of
    // ip_local, nome and fingerprint below get as far as the schema's rules.
    QTest::newRow("levantar o bloqueio") << "UPDATE velmora SET bloqueado=0 WHERE nome='BLOQ'"
                                         << "UPDATE command denied";
    QTest::newRow("apagar linha bloqueada") << "DELETE FROM velmora WHERE porta=27100"
                                            << "Túnel bloqueado por um administrador: não pode ser removido.";
    QTest::newRow("alterar linha bloqueada") << "UPDATE velmora SET ip_local='10.6.6.6' WHERE porta=27100"
                                             << "Túnel bloqueado por um administrador: não pode ser alterado.";
    QTest::newRow("renomear a linha de outra maquina") << "UPDATE velmora SET nome='MINHA' WHERE nome='ALHEIA'"
                                                       << "O nome e a porta de um túnel registado não mudam.";
    QTest::newRow("tomar a linha de outra maquina") << "UPDATE velmora SET fingerprint='minha' WHERE nome='ALHEIA'"
                                                    << "O túnel pertence a outra máquina: não pode ser alterado.";
}

void TesteDbOnline::ataques_com_menor_privilegio()
{
    if (!CentralTeste::menor_privilegio())
        QSKIP("the least-privilege schema only (VELMORA_TEST_DB_MENOR_PRIVILEGIO=1)");
    QFETCH(QString, sql);
    QFETCH(QString, erro);
    usar_central();
    central_.limpar();
    central_.definir_acesso(QStringLiteral("tok"), QVariant(), QStringLiteral("segredo"));
    // Both rows belong to another machine, but only BLOQ is blocked, so a change to ALHEIA can be
    // refused only for its owner or for its fixed name and port.
    central_.inserir(QStringLiteral("CM"), QStringLiteral("BLOQ"), 27100, QStringLiteral("outra"), 1);
    central_.inserir(QStringLiteral("CM"), QStringLiteral("ALHEIA"), 27101, QStringLiteral("outra"));
    {
        // Sends the statement straight over the program's own account, past the checks the program
        // makes first, so the refusal has to come from the server.
        db_online::detalhe::Ligacao l(teste::central());
        QVERIFY2(l.aberta(), qPrintable(l.erro()));
        db_online::detalhe::Resultado q;
        QVERIFY(!l.executar(q, sql));
        QVERIFY2(l.erro().contains(erro), qPrintable(l.erro()));
    }
    // Through the program's own path the same: a registration over the
    // other machine's row is refused (by the program before the schema
    // needs to), and the password is still checked.
    const db_online::Escrita e = teste::central().registar_tunel(
        {.tipo = QStringLiteral("CM"), .nome = QStringLiteral("ALHEIA"), .porta = 27200});
    QVERIFY(!e.ok);
    QCOMPARE(int(e.desfecho), int(db_online::Desfecho::Recusado));
    QCOMPARE(e.mensagem, QStringLiteral("Nome 'ALHEIA' já está registado (porta 27101)."));
    QCOMPARE(teste::central().verificar_senha(QStringLiteral(" segredo ")), Resposta::Sim);
    QCOMPARE(teste::central().verificar_senha(QStringLiteral("Segredo")), Resposta::Nao);
    // Sorted by port, so t[0] is BLOQ on 27100 and t[1] is ALHEIA on 27101. Both must be unchanged
    // after the direct statement and the attempted registration.
    const QList<QVariantMap> t =
        central_.linhas(QStringLiteral("SELECT nome, fingerprint, bloqueado FROM velmora ORDER BY porta"));
    QCOMPARE(t.size(), 2);
    QCOMPARE(t[0]["bloqueado"].toInt(), 1);
    QCOMPARE(t[1]["fingerprint"].toString(), QStringLiteral("outra"));
}

// A question not asked because the server counts as silent says so, with
// no wait it did not make; the state the window shows says the same.
void TesteDbOnline::silencio_diz_o_que_houve()
{
    ServidorMudo mudo;
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_muda(mudo.porta()));
    // One object serves the whole test, so the second question meets the silence that the first
    // one recorded.
    const db_online::Central c = teste::central();
    QCOMPARE(c.estado().tipo, db_online::EstadoCentral::Tipo::Desconhecido);
    // The answer is dropped on purpose: this call is here to wait in vain once, which moves the
    // state from Desconhecido to SemResposta.
    c.verificar_disponibilidade(QStringLiteral("A_CM"), 27021, "CM");
    QCOMPARE(c.estado().tipo, db_online::EstadoCentral::Tipo::SemResposta);
    QElapsedTimer t;
    t.start();
    const QString m = c.verificar_disponibilidade(QStringLiteral("A_CM"), 27021, "CM").mensagem;
    QVERIFY(t.elapsed() < 1000);
    // The text must say that the server is not being asked again and must not quote a number of
    // seconds, which it would do after a real wait.
    QVERIFY2(m.contains(QStringLiteral("não é perguntado de novo")) && !m.contains(QStringLiteral(" s.")),
             qPrintable(m));
    c.esquecer_silencio();
}

// Supplies a main() with a QCoreApplication and no graphical part, so the tests need no display.
QTEST_GUILESS_MAIN(TesteDbOnline)
#include "test_db_online.moc"
