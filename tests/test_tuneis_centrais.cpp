// The central tunnel registry against a throwaway MariaDB: rows of other
// machines are put in directly, under fingerprints that are not ours.
#include "apoio/base_teste.h"
#include "apoio/central_teste.h"
#include "apoio/resposta.h"
#include "db_online/db_online.h"
#include "db_online/ligacao.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSysInfo>
#include <QtTest>
#include <functional>
#include <future>
#include <memory>

using db_online::Resposta;

namespace {

// The owner of rows that stand for another machine. initTestCase checks that this machine's
// fingerprint is a different one: were they equal, the rows meant as foreign would count as ours
// and the ownership cases would prove nothing. Its 24 characters also fit the limit of 25 checked
// there.
const QString OUTRA = QStringLiteral("fp_de_outra_maquina_0001");

// A row to seed, in a form a data table can carry. Ownership is a flag and not a fingerprint,
// because the free helpers that build it cannot reach fp_; por() turns the flag into one on
// insertion.
struct Linha
{
    QString tipo;
    QString nome;
    int porta = 0;
    bool minha = false;
};
using Linhas = QList<Linha>;

// Slots that fetch a column called minha get a local bool that hides this function, so they cannot
// call it and insert their row directly through central_.
Linha minha(const QString& tipo, const QString& nome, int porta) { return {tipo, nome, porta, true}; }
Linha alheia(const QString& tipo, const QString& nome, int porta) { return {tipo, nome, porta, false}; }

// The ways the central database can fail in falhas(). Three of them are reached by changing the
// settings alone; TabelaEmFalta changes the database itself and so has to be undone before the
// next test.
enum class Falha
{
    Recusada,      // nothing listens on the port
    SenhaErrada,   // the server refuses the login
    TabelaEmFalta, // link opens, every statement fails
    Muda,          // accepts and never answers
};

} // namespace

// QTest columns hold their cells by meta-type, so both types need one. The macro specialises a Qt
// template and must stand at global scope, after the types are complete and outside the unnamed
// namespace. QList<Linha> needs no line of its own: Qt derives it from the element.
Q_DECLARE_METATYPE(Linha)
Q_DECLARE_METATYPE(Falha)

class TesteTuneisCentrais : public QObject
{
    Q_OBJECT

private:
    // The administrator's side of the database: the tests seed and read back through it, while the
    // code under test goes through teste::central(). What one writes and the other sees has
    // therefore really reached the server.
    std::unique_ptr<CentralTeste> central_;
    // Writes the settings that point the code under test at central_, or at a failing server in
    // falhas().
    std::unique_ptr<BaseTeste> base_;
    // This machine's fingerprint, read once in initTestCase and used both to seed rows as ours and
    // to check the owner of what was registered.
    QString fp_;

    // Seeds rows without going through the registration under test, so a case can start from
    // states such as two CM rows of one machine, or five HKV rows already at the limit.
    void por(const Linhas& linhas)
    {
        for (const Linha& l : linhas)
            central_->inserir(l.tipo, l.nome, l.porta, l.minha ? fp_ : OUTRA);
    }

    QList<QVariantMap> tabela()
    {
        // Sorted by port, so that t.last() is the row with the highest port and lists compare in a
        // definite order. The age is worked out by the server from its own clock, so a difference
        // in clock or time zone with the test machine does not matter.
        return central_->linhas(
            QStringLiteral("SELECT tipo, nome, porta, criador, fingerprint, ip_local, porta_local, bloqueado, "
                           "TIMESTAMPDIFF(SECOND, datacriacao, NOW()) AS idade FROM velmora ORDER BY porta"));
    }

    // The ports in ascending order, as tabela() gives them. Comparing the whole list catches a row
    // too many as well as a row missing.
    QList<int> portas()
    {
        QList<int> r;
        for (const QVariantMap& l : tabela())
            r << l.value(QStringLiteral("porta")).toInt();
        return r;
    }

    // Every port of the range, in one statement.
    void ocupar_gama()
    {
        // Both ends are included: from 27021 to 27999 makes 979 tuples. The first arg() replaces
        // both %1, giving ('CM', 't27021', 27021, ...) for the first port, so the names differ
        // too; the second arg() fills in the owner.
        QStringList valores;
        for (int p = db_online::PORTA_MIN; p <= db_online::PORTA_MAX; ++p)
            valores << QStringLiteral("('CM', 't%1', %1, '%2')").arg(p).arg(OUTRA);
        // A QVERIFY that fails here returns from this helper only, and the calling test goes on.
        // gama_cheia counts the rows itself before it relies on them.
        QVERIFY(central_->executar(QStringLiteral("INSERT INTO velmora (tipo, nome, porta, fingerprint) VALUES ") +
                                   valores.join(QLatin1Char(','))));
    }

private slots:
    void initTestCase()
    {
        // The admin links open here, so the MySQL library starts on the main thread.
        central_ = std::make_unique<CentralTeste>();
        // A failure in initTestCase keeps Qt Test from running the test functions, so without a
        // server there is one clear message in place of a failure for each test.
        QVERIFY2(central_->pronta(), qPrintable(central_->erro()));
        base_ = std::make_unique<BaseTeste>();
        fp_ = db_online::fingerprint();
        // The ownership checks compare with this value: an empty one, or one equal to OUTRA, would
        // make rows of different owners look alike.
        QVERIFY(!fp_.isEmpty() && fp_.size() <= 25 && fp_ != OUTRA);
    }

    // Qt Test calls this before each data row and not just once per function. Each row so starts
    // from working settings and from an emptied table, which is what the exact row counts below
    // need; it also undoes the failing settings that falhas() leaves in the ini.
    void init()
    {
        base_->escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_de(*central_));
        central_->limpar();
    }

    // The reverse of the order of creation, since the settings written by base_ refer to central_.
    // It also holds after an initTestCase that stopped halfway: reset() on an empty unique_ptr
    // does nothing.
    void cleanupTestCase()
    {
        base_.reset();
        central_.reset();
    }

    // --- proxima_porta_livre ---------------------------------------------

    void proxima_porta_livre_data()
    {
        QTest::addColumn<QList<int>>("ocupadas");
        QTest::addColumn<int>("minima");
        QTest::addColumn<int>("maxima");
        QTest::addColumn<int>("esperada");

        // With nothing taken, the answer is the lower bound itself.
        QTest::newRow("vazia") << QList<int>{} << 27021 << 27999 << 27021;
        QTest::newRow("duas mais baixas") << QList<int>{27021, 27022} << 27021 << 27999 << 27023;
        // The lowest gap wins: 27021 and 27022 are taken, so 27023 is the answer, not 27026, the
        // port after the highest one in use.
        QTest::newRow("buraco") << QList<int>{27021, 27022, 27024, 27025} << 27021 << 27999 << 27023;
        // 27020 and 28000 lie just outside the bounds on either side and must not shift the
        // result; 27021 is the one that counts, hence 27022.
        QTest::newRow("fora da gama nao conta") << QList<int>{27020, 27021, 28000} << 27021 << 27999 << 27022;
        // Bounds passed by the caller replace the default ones: 27100 and 27101 are taken, and
        // 27102 is free below the taken 27103.
        QTest::newRow("gama propria") << QList<int>{27100, 27101, 27103} << 27100 << 27105 << 27102;
        // A full range is not reported as an error: with 27100 to 27102 all taken, the answer is
        // the lower bound, a port in use. The caller finds out by asking
        // verificar_disponibilidade, as gama_cheia does.
        QTest::newRow("gama propria cheia") << QList<int>{27100, 27101, 27102} << 27100 << 27102 << 27100;
        // With the lower bound above the upper one there is no port to try, and the answer is
        // again the lower bound, 27105.
        QTest::newRow("gama invertida") << QList<int>{27100} << 27105 << 27100 << 27105;
    }

    void proxima_porta_livre()
    {
        QFETCH(QList<int>, ocupadas);
        QFETCH(int, minima);
        QFETCH(int, maxima);
        QFETCH(int, esperada);
        for (int p : ocupadas)
            central_->inserir(QStringLiteral("CM"), QStringLiteral("t%1").arg(p), p, OUTRA);
        QCOMPARE(teste::central().proxima_porta_livre(minima, maxima), esperada);
    }

    // Called without arguments, the search must use the registry's own range: 27021 and 27022 are
    // taken, so 27023 comes next.
    void proxima_porta_livre_por_omissao_na_gama()
    {
        central_->inserir(QStringLiteral("CM"), QStringLiteral("a"), 27021, OUTRA);
        central_->inserir(QStringLiteral("CM"), QStringLiteral("b"), 27022, OUTRA);
        QCOMPARE(teste::central().proxima_porta_livre(), 27023);
    }

    void gama_cheia()
    {
        ocupar_gama();
        QCOMPARE(central_->linhas(QStringLiteral("SELECT COUNT(*) AS n FROM velmora")).value(0).value("n").toInt(),
                 979);
        // The same fallback as for a full range of the caller's own: 27021 comes back although it
        // is taken.
        QCOMPARE(teste::central().proxima_porta_livre(), 27021);
        // The port asked about is the fallback 27021, which another row holds. The answer is
        // nevertheless that no port is left and not that 27021 is in use, so a full range takes
        // precedence over the conflict on a single port.
        const db_online::Verificacao v = teste::central().verificar_disponibilidade(
            QStringLiteral("Nova_CM"), teste::central().proxima_porta_livre(), QStringLiteral("CM"));
        QCOMPARE(texto_resposta(v.resposta), QStringLiteral("Nao"));
        QCOMPARE(v.mensagem, QStringLiteral("Não há portas livres no servidor de túneis."));

        // 978 taken: the only free one is the last.
        QVERIFY(central_->executar(QStringLiteral("DELETE FROM velmora WHERE porta=27999")));
        // Shows that the upper bound belongs to the range: a search stopping at 27998 would fall
        // back to 27021 here.
        QCOMPARE(teste::central().proxima_porta_livre(), 27999);
    }

    // --- verificar_disponibilidade ---------------------------------------

    void verificar_disponibilidade_data()
    {
        QTest::addColumn<Linhas>("existentes");
        QTest::addColumn<QString>("nome");
        QTest::addColumn<int>("porta");
        QTest::addColumn<QString>("tipo");
        // The originals are QVariant so that a cell can say "not given", which an int or a QString
        // cannot. The test turns an invalid one into std::nullopt: that is adding a tunnel, while
        // a pair of originals means editing one.
        QTest::addColumn<QVariant>("nome_original");  // invalid: absent
        QTest::addColumn<QVariant>("porta_original"); // invalid: absent
        QTest::addColumn<Resposta>("resposta");
        QTest::addColumn<QString>("mensagem");

        const QString cm = QStringLiteral("CM");
        const QString hkv = QStringLiteral("HKV");
        const QString ok = QStringLiteral("OK");
        const QVariant ausente;
        // E_HKV_10 to E_HKV_14 on ports 27200 to 27204: exactly the limit of five. The list of
        // four below drops the last one and leaves room for one more.
        Linhas cinco_hkv;
        for (int i = 0; i < 5; ++i)
            cinco_hkv << minha(hkv, QStringLiteral("E_HKV_%1").arg(i + 10), 27200 + i);
        const Linhas quatro_hkv = cinco_hkv.mid(0, 4);

        QTest::newRow("livre") << Linhas{} << "Emp_CM" << 27030 << cm << ausente << ausente << Resposta::Sim << ok;
        // The names are unique across machines. The message gives the port of the row that has the
        // name, 27100, and not the port asked for, 27031.
        QTest::newRow("nome de outra maquina")
            << Linhas{alheia(cm, "Emp_CM", 27100)} << "Emp_CM" << 27031 << cm << ausente << ausente << Resposta::Nao
            << "Nome 'Emp_CM' já está registado (porta 27100).";
        QTest::newRow("porta em uso") << Linhas{alheia("RT", "Outra_RT", 27031)} << "Emp_CM" << 27031 << cm << ausente
                                      << ausente << Resposta::Nao << "Porta 27031 já está em uso ('Outra_RT').";
        // Two conflicts at once, from two different rows: the name is the one reported. With the
        // next case this fixes the order name, port, limit.
        QTest::newRow("nome antes da porta")
            << Linhas{alheia(cm, "Emp_CM", 27100), alheia("RT", "Outra_RT", 27031)} << "Emp_CM" << 27031 << cm
            << ausente << ausente << Resposta::Nao << "Nome 'Emp_CM' já está registado (porta 27100).";
        // The port is taken and this machine has its CM already: the port conflict is the one
        // told, so the limit is looked at after it.
        QTest::newRow("porta antes do limite")
            << Linhas{minha(cm, "Minha_CM", 27040), alheia("RT", "X_RT", 27031)} << "Nova_CM" << 27031 << cm << ausente
            << ausente << Resposta::Nao << "Porta 27031 já está em uso ('X_RT').";
        QTest::newRow("segundo CM") << Linhas{minha(cm, "Minha_CM", 27040)} << "Nova_CM" << 27041 << cm << ausente
                                    << ausente << Resposta::Nao
                                    << "Esta máquina já tem um túnel 'CM' registado:\n'Minha_CM' na porta 27040.";
        // The row on 27090 is inserted first, so the answer 27045 shows that the tunnel named in
        // the message is chosen by its port and not by the order of insertion.
        QTest::newRow("o existente de porta mais baixa")
            << Linhas{minha(cm, "Tarde_CM", 27090), minha(cm, "Cedo_CM", 27045)} << "Nova_CM" << 27041 << cm << ausente
            << ausente << Resposta::Nao << "Esta máquina já tem um túnel 'CM' registado:\n'Cedo_CM' na porta 27045.";
        // The limit is per machine: a CM under another fingerprint does not use up ours.
        QTest::newRow("CM de outra maquina nao conta") << Linhas{alheia(cm, "Outra_CM", 27040)} << "Nova_CM" << 27041
                                                       << cm << ausente << ausente << Resposta::Sim << ok;
        // The type is compared whole: a CM_Web is not a CM, though it starts with the same
        // letters, and neither the CM nor the RT of this machine counts against it.
        QTest::newRow("outra categoria nao conta")
            << Linhas{minha(cm, "Minha_CM", 27040), minha("RT", "Minha_RT", 27042)} << "Minha_CM_Web" << 27041
            << "CM_Web" << ausente << ausente << Resposta::Sim << ok;
        // Four exist and the fifth still fits; the next case has five and asks for a sixth. The
        // pair pins the limit on both sides. HKV also has its own message, which gives the number
        // in place of naming the existing tunnel.
        QTest::newRow("quinto HKV") << quatro_hkv << "E_HKV_20" << 27041 << hkv << ausente << ausente << Resposta::Sim
                                    << ok;
        QTest::newRow("sexto HKV") << cinco_hkv << "E_HKV_20" << 27041 << hkv << ausente << ausente << Resposta::Nao
                                   << "Esta máquina já atingiu o limite de 5 túneis 'HKV'.";
        QTest::newRow("sem categoria nao ha limite") << Linhas{minha(cm, "Minha_CM", 27040)} << "Nova" << 27041 << ""
                                                     << ausente << ausente << Resposta::Sim << ok;
        // In an edit, the tunnel's own row counts neither as a conflict of name or port nor
        // towards the limit. Otherwise saving an unchanged CM on 27040 would be refused by its own
        // row.
        QTest::newRow("editar no limite") << Linhas{minha(cm, "Minha_CM", 27040)} << "Minha_CM" << 27040 << cm
                                          << QVariant("Minha_CM") << QVariant(27040) << Resposta::Sim << ok;
        // The same for a type with a limit of five: E_HKV_12 is the third of the seeded rows, and
        // without it four remain, so the edit fits.
        QTest::newRow("editar HKV no limite") << cinco_hkv << "E_HKV_12" << 27202 << hkv << QVariant("E_HKV_12")
                                              << QVariant(27202) << Resposta::Sim << ok;
        // The row to leave out is found by the original name and port, not by the new ones: here
        // the new name matches no row, yet the only CM of this machine is still seen as the one
        // being edited.
        QTest::newRow("editar mudando o nome") << Linhas{minha(cm, "Minha_CM", 27040)} << "Outro_CM" << 27040 << cm
                                               << QVariant("Minha_CM") << QVariant(27040) << Resposta::Sim << ok;
        QTest::newRow("editar mudando a porta") << Linhas{minha(cm, "Minha_CM", 27040)} << "Minha_CM" << 27041 << cm
                                                << QVariant("Minha_CM") << QVariant(27040) << Resposta::Sim << ok;
        // Leaving out the edited row must not leave out the others: 27050 belongs to another
        // machine and stays a conflict.
        QTest::newRow("editar para a porta de outra")
            << Linhas{minha(cm, "Minha_CM", 27040), alheia("RT", "X_RT", 27050)} << "Minha_CM" << 27050 << cm
            << QVariant("Minha_CM") << QVariant(27040) << Resposta::Nao << "Porta 27050 já está em uso ('X_RT').";
        QTest::newRow("editar para o nome de outra")
            << Linhas{minha(cm, "Minha_CM", 27040), alheia(cm, "Outra_CM", 27050)} << "Outra_CM" << 27040 << cm
            << QVariant("Minha_CM") << QVariant(27040) << Resposta::Nao
            << "Nome 'Outra_CM' já está registado (porta 27050).";
        // The edited tunnel's own row is this machine's: another machine's
        // under the same name and port is a conflict.
        QTest::newRow("editar sobre o nome e a porta de outra")
            << Linhas{alheia(cm, "Minha_CM", 27040)} << "Minha_CM" << 27040 << cm << QVariant("Minha_CM")
            << QVariant(27040) << Resposta::Nao << "Nome 'Minha_CM' já está registado (porta 27040).";
        // The new name is free, so the name check passes, and it is the port check that meets the
        // other machine's row. Matching originals do not make that row ours.
        QTest::newRow("editar o nome para o da porta de outra")
            << Linhas{alheia(cm, "Velho_CM", 27040)} << "Novo_CM" << 27040 << cm << QVariant("Velho_CM")
            << QVariant(27040) << Resposta::Nao << "Porta 27040 já está em uso ('Velho_CM').";
        QTest::newRow("nome original vazio conta como adicionar")
            << Linhas{minha(cm, "Minha_CM", 27040)} << "Nova_CM" << 27041 << cm << QVariant("") << QVariant(27041)
            << Resposta::Nao << "Esta máquina já tem um túnel 'CM' registado:\n'Minha_CM' na porta 27040.";
    }

    void verificar_disponibilidade()
    {
        QFETCH(Linhas, existentes);
        QFETCH(QString, nome);
        QFETCH(int, porta);
        QFETCH(QString, tipo);
        QFETCH(QVariant, nome_original);
        QFETCH(QVariant, porta_original);
        QFETCH(Resposta, resposta);
        QFETCH(QString, mensagem);
        por(existentes);

        // An invalid cell becomes nullopt and a valid one is passed on as it is, even when its
        // text is empty, which the last data row depends on.
        const std::optional<QString> no =
            nome_original.isValid() ? std::optional(nome_original.toString()) : std::nullopt;
        const std::optional<int> po = porta_original.isValid() ? std::optional(porta_original.toInt()) : std::nullopt;
        const db_online::Verificacao v = teste::central().verificar_disponibilidade(nome, porta, tipo, no, po);
        // The message is compared before the answer, so that a failure shows the text that came
        // back and not just a differing value.
        QCOMPARE(v.mensagem, mensagem);
        QCOMPARE(v.resposta, resposta);
        QCOMPARE(tabela().size(), existentes.size()); // a check writes nothing
    }

    // --- registar_tunel --------------------------------------------------

    void registar_novo()
    {
        // The owner and the creator are not among the fields passed in: the registry fills them
        // with this machine's fingerprint and host name, which is checked further down.
        const db_online::Escrita e = teste::central().registar_tunel({.tipo = QStringLiteral("CM"),
                                                                      .nome = QStringLiteral("Emp_CM"),
                                                                      .porta = 27030,
                                                                      .ip_local = QStringLiteral("192.168.1.10"),
                                                                      .porta_local = 37777});
        QCOMPARE(e.mensagem, QStringLiteral("Registado na BD central."));
        QVERIFY(e.ok);
        // Read on the administrator's own link: only a committed row shows.
        const QList<QVariantMap> t = tabela();
        QCOMPARE(t.size(), 1);
        const QVariantMap& l = t.first();
        QCOMPARE(l["tipo"].toString(), QStringLiteral("CM"));
        QCOMPARE(l["nome"].toString(), QStringLiteral("Emp_CM"));
        QCOMPARE(l["porta"].toInt(), 27030);
        QCOMPARE(l["criador"].toString(), QSysInfo::machineHostName());
        QCOMPARE(l["fingerprint"].toString(), fp_);
        QCOMPARE(l["ip_local"].toString(), QStringLiteral("192.168.1.10"));
        QCOMPARE(l["porta_local"].toInt(), 37777);
        QCOMPARE(l["bloqueado"].toInt(), 0);
    }

    void registar_por_omissao()
    {
        // The fields not named in the initialiser keep their defaults. A NULL column would also
        // read here as an empty text or 0, so what is checked is what a reader gets, not how the
        // server stores it.
        const db_online::Escrita e = teste::central().registar_tunel({.nome = QStringLiteral("Emp"), .porta = 27031});
        QVERIFY2(e.ok, qPrintable(e.mensagem));
        const QList<QVariantMap> t = tabela();
        QCOMPARE(t.size(), 1);
        QCOMPARE(t[0]["tipo"].toString(), QString());
        QCOMPARE(t[0]["ip_local"].toString(), QString());
        QCOMPARE(t[0]["porta_local"].toInt(), 0);
        QCOMPARE(t[0]["fingerprint"].toString(), fp_);
    }

    void registar_recusado_pelo_servidor()
    {
        // A name the table cannot take: the server's complaint reaches the operator.
        const db_online::Escrita e =
            teste::central().registar_tunel({.nome = QString(QLatin1Char('x')).repeated(300), .porta = 27032});
        QVERIFY(!e.ok);
        QVERIFY2(e.mensagem.startsWith(QStringLiteral("Erro ao registar na BD central:\n")), qPrintable(e.mensagem));
        // The fixed opening is 32 characters long, line break included, so a length above 40 means
        // that the server's own text follows it.
        QVERIFY(e.mensagem.size() > 40);
        QCOMPARE(tabela().size(), 0);
    }

    void registar_de_novo_data()
    {
        QTest::addColumn<bool>("minha");    // the row already there is this machine's
        QTest::addColumn<int>("bloqueado"); // and its block flag
        QTest::addColumn<QString>("nome");
        QTest::addColumn<int>("porta");
        QTest::addColumn<int>("desfecho"); // db_online::Desfecho
        QTest::addColumn<QString>("mensagem");

        // The outcomes travel through the table as int, because Desfecho has no meta-type
        // declaration here.
        const int feito = int(db_online::Desfecho::Feito);
        const int recusado = int(db_online::Desfecho::Recusado);
        const int bloqueado = int(db_online::Desfecho::Bloqueado);
        // Registering again under the same name and port, by the same owner, renews the row: the
        // test then expects one row with the new contents and a new creation date.
        QTest::newRow("minha, mesmo nome e porta")
            << true << 0 << "Emp_CM" << 27030 << feito << "Registado na BD central.";
        // The same name on another port is not taken as a move, even for this machine's own row.
        // Moving is the work of substituir_tunel, which is told the old port.
        QTest::newRow("minha, mesmo nome, outra porta")
            << true << 0 << "Emp_CM" << 27035 << recusado << "Nome 'Emp_CM' já está registado (porta 27030).";
        QTest::newRow("minha, mesma porta, outro nome")
            << true << 0 << "Novo_CM" << 27030 << recusado << "Porta 27030 já está em uso ('Emp_CM').";
        // A blocked row of this machine blocks the machine: asked inside the write.
        const QString maquina = QStringLiteral("Esta maquina esta sem acesso, contacte o administrador!");
        // The block comes before the comparison of name and port: the next case asks for a free
        // name and a free port and gets the same answer.
        QTest::newRow("minha bloqueada") << true << 1 << "Emp_CM" << 27030 << bloqueado << maquina;
        QTest::newRow("minha bloqueada, outro tunel") << true << 1 << "Novo_RT" << 27031 << bloqueado << maquina;
        // Another machine's row is never taken over: nothing changes there.
        QTest::newRow("alheia, mesmo nome e porta")
            << false << 0 << "Emp_CM" << 27030 << recusado << "Nome 'Emp_CM' já está registado (porta 27030).";
        QTest::newRow("alheia, mesmo nome")
            << false << 0 << "Emp_CM" << 27035 << recusado << "Nome 'Emp_CM' já está registado (porta 27030).";
        QTest::newRow("alheia, mesma porta")
            << false << 0 << "Novo_CM" << 27030 << recusado << "Porta 27030 já está em uso ('Emp_CM').";
    }

    void registar_de_novo()
    {
        QFETCH(bool, minha);
        QFETCH(int, bloqueado);
        QFETCH(QString, nome);
        QFETCH(int, porta);
        QFETCH(int, desfecho);
        QFETCH(QString, mensagem);
        // The type, address and local port differ from those registered below, so that a row left
        // as it was and a row renewed can be told apart in each of these columns.
        central_->inserir(QStringLiteral("RT"), QStringLiteral("Emp_CM"), 27030, minha ? fp_ : OUTRA, 0,
                          QStringLiteral("10.0.0.1"), 80);
        // Blocked last: a blocked row can no longer be changed, by anyone.
        QVERIFY(central_->executar(QStringLiteral("UPDATE velmora SET datacriacao='2020-01-01 00:00:00'")));
        if (bloqueado)
            QVERIFY(central_->executar(QStringLiteral("UPDATE velmora SET bloqueado=1")));
        // The age grows between two readings, so a row nobody touched could still differ. It is
        // taken out before the comparison; the list comes in by value and the caller's copy keeps
        // its ages.
        const auto sem_idade = [](QList<QVariantMap> t) {
            for (QVariantMap& l : t)
                l.remove(QStringLiteral("idade"));
            return t;
        };
        const QList<QVariantMap> antes = sem_idade(tabela());

        const db_online::Escrita e = teste::central().registar_tunel({.tipo = QStringLiteral("CM"),
                                                                      .nome = nome,
                                                                      .porta = porta,
                                                                      .ip_local = QStringLiteral("192.168.1.20"),
                                                                      .porta_local = 37777});
        QCOMPARE(e.mensagem, mensagem);
        QCOMPARE(int(e.desfecho), desfecho);
        // ok is true for Feito alone: a refusal and a block both have to read as a write that did
        // not happen.
        QCOMPARE(e.ok, desfecho == int(db_online::Desfecho::Feito));

        const QList<QVariantMap> t = tabela();
        // When the write is turned down the whole table must be as before, in every column read
        // except the age, which also shows that a foreign row was not taken over in part.
        if (!e.ok) {
            QCOMPARE(sem_idade(t), antes);
            return;
        }
        // One row and not two: the existing one was renewed in place.
        QCOMPARE(t.size(), 1);
        const QVariantMap& l = t.first();
        QCOMPARE(l["tipo"].toString(), QStringLiteral("CM"));
        QCOMPARE(l["criador"].toString(), QSysInfo::machineHostName());
        QCOMPARE(l["fingerprint"].toString(), fp_);
        QCOMPARE(l["ip_local"].toString(), QStringLiteral("192.168.1.20"));
        QCOMPARE(l["porta_local"].toInt(), 37777);
        QCOMPARE(l["nome"].toString(), nome);
        QCOMPARE(l["porta"].toInt(), porta);
        // The seeded date was in 2020, an age of many millions of seconds. An age under two
        // minutes can only come from a date written by this registration; the margin is for a slow
        // server.
        const int idade = l["idade"].toInt();
        QVERIFY2(idade >= 0 && idade < 120, qPrintable(QString::number(idade)));
    }

    // An edit replaces only its own row: on the same port, the row of the
    // old name; moving, the row under the old port when it has the old name.
    void substituir_so_a_propria_linha_data()
    {
        // The seeded row is Emp_CM on 27030 in every case. What varies is its owner and what the
        // edit believes it is replacing.
        QTest::addColumn<bool>("minha");
        QTest::addColumn<QVariant>("porta_antiga"); // invalid: the same port
        QTest::addColumn<QString>("nome_antigo");
        QTest::addColumn<int>("desfecho");
        QTest::addColumn<QList<int>>("ficam");
        const int feito = int(db_online::Desfecho::Feito);
        // No old port: the edit stays on 27030, finds its own row under the old name and replaces
        // it, so one port remains.
        QTest::newRow("minha") << true << QVariant() << "Emp_CM" << feito << QList<int>{27030};
        QTest::newRow("alheia") << false << QVariant() << "Emp_CM" << int(db_online::Desfecho::Recusado)
                                << QList<int>{27030};
        // A move from 27030 to 27031: the old row goes and the new one comes in the same call.
        QTest::newRow("mover a minha") << true << QVariant(27030) << "Emp_CM" << feito << QList<int>{27031};
        // Another tunnel of this machine under the old port since: it stays.
        QTest::newRow("mover, outro nome na porta antiga")
            << true << QVariant(27030) << "Velho_CM" << feito << QList<int>{27030, 27031};
    }

    void substituir_so_a_propria_linha()
    {
        QFETCH(bool, minha);
        QFETCH(QVariant, porta_antiga);
        QFETCH(QString, nome_antigo);
        QFETCH(int, desfecho);
        QFETCH(QList<int>, ficam);
        central_->inserir(QStringLiteral("CM"), QStringLiteral("Emp_CM"), 27030, minha ? fp_ : OUTRA);
        // A valid old port means a move, so the new tunnel goes to 27031; otherwise it stays on
        // 27030.
        const int porta = porta_antiga.isValid() ? 27031 : 27030;
        // The first argument says which row may go, by old port and old name; the second is the
        // tunnel to write. With Velho_CM as old name, the row on 27030 is called Emp_CM and does
        // not match, so it stays and 27031 is added beside it.
        const db_online::Escrita e = teste::central().substituir_tunel(
            {porta_antiga.isValid() ? std::optional(porta_antiga.toInt()) : std::nullopt, nome_antigo},
            {.tipo = QStringLiteral("RT"), .nome = QStringLiteral("Emp_RT"), .porta = porta});
        QCOMPARE(int(e.desfecho), desfecho);
        QCOMPARE(portas(), ficam);
        const QList<QVariantMap> t = tabela();
        // The last row has the highest port: the new tunnel when the edit went through, on 27030
        // or 27031, and the untouched foreign row when it was refused.
        QCOMPARE(t.last()["nome"].toString(), minha ? QStringLiteral("Emp_RT") : QStringLiteral("Emp_CM"));
        QCOMPARE(t.last()["fingerprint"].toString(), minha ? fp_ : OUTRA);
    }

    // --- remover_tunel ---------------------------------------------------

    void remover_tunel_data()
    {
        QTest::addColumn<int>("porta");
        QTest::addColumn<QVariant>("nome"); // invalid: any name
        QTest::addColumn<QList<int>>("ficam");

        // Without a name, this machine's row on the port goes whatever it is called.
        QTest::newRow("porta desta maquina") << 27041 << QVariant() << QList<int>{27040, 27042};
        // A port of another machine and a port nobody has both leave the three rows alone and
        // still answer with success. Removing what is not there, or not ours, is not an error, so
        // a removal can be repeated.
        QTest::newRow("porta de outra maquina") << 27040 << QVariant() << QList<int>{27040, 27041, 27042};
        QTest::newRow("porta nao registada") << 27050 << QVariant() << QList<int>{27040, 27041, 27042};
        QTest::newRow("com o nome da linha") << 27041 << QVariant("B_CM") << QList<int>{27040, 27042};
        // Another tunnel of this machine took the port since: its row stays.
        QTest::newRow("outro nome na porta") << 27041 << QVariant("Velho_CM") << QList<int>{27040, 27041, 27042};
    }

    void remover_tunel()
    {
        QFETCH(int, porta);
        QFETCH(QVariant, nome);
        QFETCH(QList<int>, ficam);
        // Our row sits between two foreign ones, so a deletion that reached too far would show on
        // either side.
        por({alheia("CM", "A_CM", 27040), minha("CM", "B_CM", 27041), alheia("RT", "C_RT", 27042)});
        const db_online::Escrita e =
            teste::central().remover_tunel(porta, nome.isValid() ? std::optional(nome.toString()) : std::nullopt);
        // The message is the same in all the cases, including those that remove nothing; the list
        // of ports is what tells them apart.
        QCOMPARE(e.mensagem, QStringLiteral("Removido da BD central."));
        QVERIFY(e.ok);
        QCOMPARE(portas(), ficam);
    }

    // The administrator's block outlasts the program: the row stays.
    void remover_linha_bloqueada()
    {
        central_->inserir(QStringLiteral("CM"), QStringLiteral("B_CM"), 27041, fp_, 1);
        const db_online::Escrita e = teste::central().remover_tunel(27041);
        // A block is told as such, unlike a foreign row, for which the removal answers with
        // success and does nothing.
        QCOMPARE(int(e.desfecho), int(db_online::Desfecho::Bloqueado));
        QVERIFY(!e.ok);
        QCOMPARE(portas(), QList<int>{27041});
    }

    // --- conflicts with other transactions ---------------------------------

    void conflito_data()
    {
        QTest::addColumn<QString>("operacao");
        // Server error numbers: 1213 is a deadlock and 1062 a duplicate key. Both can come from
        // another transaction getting there first, and both are tried again.
        QTest::addColumn<int>("codigo");
        // How many statements in a row the trigger will fail before it lets one through.
        QTest::addColumn<int>("vezes");
        QTest::addColumn<int>("desfecho");
        QTest::addColumn<QList<int>>("ficam");

        using D = db_online::Desfecho;
        // As many failures as there are attempts, so that the last attempt fails as well and the
        // outcome is Falhou. With a single failure, the second attempt succeeds.
        const int todas = db_online::detalhe::TENTATIVAS;
        QTest::newRow("registar: impasse uma vez")
            << "registar" << 1213 << 1 << int(D::Feito) << QList<int>{27040, 27041};
        QTest::newRow("registar: linha surgida entre a leitura e a escrita")
            << "registar" << 1062 << 1 << int(D::Feito) << QList<int>{27040, 27041};
        QTest::newRow("registar: impasse em todas")
            << "registar" << 1213 << todas << int(D::Falhou) << QList<int>{27040};
        QTest::newRow("remover: impasse uma vez") << "remover" << 1213 << 1 << int(D::Feito) << QList<int>{};
        QTest::newRow("remover: impasse em todas") << "remover" << 1213 << todas << int(D::Falhou) << QList<int>{27040};
    }

    // The server rolled the transaction back for a conflict: it runs again
    // whole, a bounded number of times, and never leaves half of itself.
    void conflito()
    {
        QFETCH(QString, operacao);
        QFETCH(int, codigo);
        QFETCH(int, vezes);
        QFETCH(int, desfecho);
        QFETCH(QList<int>, ficam);
        // The failures counted outside any transaction, so that a rolled-back
        // statement still uses one up.
        QVERIFY(central_->executar(QStringLiteral("CREATE TABLE IF NOT EXISTS falhas_teste (instrucao VARCHAR(8) "
                                                  "PRIMARY KEY, codigo INT, vezes INT) ENGINE=MyISAM")));
        // The table is kept between data rows, so a failure left over from an earlier one must not
        // stay armed.
        QVERIFY(central_->executar(QStringLiteral("DELETE FROM falhas_teste")));
        // Dropped before being created: an interrupted run may have left the trigger behind, and
        // creating it again would then fail.
        for (const char* instrucao : {"INSERT", "DELETE"}) {
            const QString i = QLatin1String(instrucao);
            QVERIFY(central_->executar(QStringLiteral("DROP TRIGGER IF EXISTS teste_falha_%1").arg(i)));
            // c is the error number armed for this kind of statement, or 0 when none is armed or
            // its count is spent. With vezes at 1, the first statement lowers it to 0 and fails
            // with number c; the second finds nothing left and goes through. The arg() at the end
            // replaces each %1 with INSERT or DELETE.
            QVERIFY(central_->executar(
                QStringLiteral("CREATE TRIGGER teste_falha_%1 BEFORE %1 ON velmora FOR EACH ROW BEGIN "
                               "DECLARE c INT DEFAULT IFNULL((SELECT codigo FROM falhas_teste WHERE instrucao='%1' "
                               "AND vezes > 0), 0); "
                               "IF c <> 0 THEN UPDATE falhas_teste SET vezes = vezes - 1 WHERE instrucao='%1'; "
                               "SIGNAL SQLSTATE '40001' SET MYSQL_ERRNO = c, MESSAGE_TEXT = 'conflito de teste'; "
                               "END IF; END")
                    .arg(i)));
        }
        // Runs on any way out, including the return inside a failed QVERIFY. A trigger left on
        // velmora with failures still to give would break the tests that follow.
        auto sem_gatilhos = qScopeGuard([&] {
            central_->executar(QStringLiteral("DROP TRIGGER IF EXISTS teste_falha_INSERT"));
            central_->executar(QStringLiteral("DROP TRIGGER IF EXISTS teste_falha_DELETE"));
        });
        // The triggers exist already, but nothing is armed yet, so this insertion passes. It has
        // to come before the line that arms them: otherwise the seeding itself would take the
        // failure meant for the operation under test.
        por({minha("CM", "A_CM", 27040)});
        const bool registar = operacao == QLatin1String("registar");
        // Arms one kind of statement, the one the operation under test must run on velmora. This
        // insertion goes to another table and does not set off the trigger.
        QVERIFY(central_->executar(QStringLiteral("INSERT INTO falhas_teste VALUES (?, ?, ?)"),
                                   {registar ? QStringLiteral("INSERT") : QStringLiteral("DELETE"), codigo, vezes}));
        const db_online::Escrita e =
            registar ? teste::central().registar_tunel(
                           {.tipo = QStringLiteral("RT"), .nome = QStringLiteral("B_RT"), .porta = 27041})
                     : teste::central().remover_tunel(27040);
        QCOMPARE(int(e.desfecho), desfecho);
        // The server's text, here the one the trigger gives, must reach the message even after the
        // last attempt.
        if (e.desfecho == db_online::Desfecho::Falhou)
            QVERIFY2(e.mensagem.endsWith(QLatin1String("conflito de teste")), qPrintable(e.mensagem));
        // After Falhou the table is as seeded, whatever the attempts had done before they were
        // rolled back.
        QCOMPARE(portas(), ficam);
        // Every failure used up: one attempt each, and none after the last.
        QCOMPARE(central_->linhas(QStringLiteral("SELECT vezes FROM falhas_teste")).value(0).value("vezes").toInt(), 0);
    }

    // --- sincronizar_portas and listar_tuneis ----------------------------

    void sincronizar_portas()
    {
        // Inserted in an order that is neither that of the types nor that of the ports, so the
        // order of the result below comes from the query.
        central_->inserir(QStringLiteral("RT"), QStringLiteral("E_RT"), 27060, fp_, 0, QStringLiteral("10.0.0.2"),
                          8080);
        central_->inserir(QStringLiteral("CM"), QStringLiteral("E_CM"), 27070, fp_, 0, QStringLiteral("10.0.0.1"),
                          37777);
        // A blocked row: it is still expected in the result.
        central_->inserir(QStringLiteral("HKV"), QStringLiteral("E_HKV_12"), 27050, fp_, 1, QStringLiteral("10.0.0.12"),
                          8000);
        central_->inserir(QStringLiteral("HKV"), QStringLiteral("E_HKV"), 27040,
                          fp_); // null address and port
        central_->inserir(QStringLiteral("CM"), QStringLiteral("O_CM"), 27030, OUTRA, 0, QStringLiteral("10.9.9.9"), 1);

        // The other machine's row must be missing and the rest sorted by type: the CM on 27070
        // comes before the HKV rows on 27040 and 27050. The row without address or local port is
        // expected to read as an empty text and 0.
        const db_online::Sincronizacao s = teste::central().sincronizar_portas();
        QCOMPARE(texto_resposta(s.resposta), QStringLiteral("Sim"));
        QCOMPARE(s.mensagem, QStringLiteral("OK"));
        QStringList vistas;
        for (const db_online::TunelCentral& t : s.linhas)
            vistas
                << QStringLiteral("%1|%2|%3|%4|%5").arg(t.tipo, t.nome).arg(t.porta).arg(t.ip_local).arg(t.porta_local);
        QCOMPARE(vistas, (QStringList{"CM|E_CM|27070|10.0.0.1|37777", "HKV|E_HKV|27040||0",
                                      "HKV|E_HKV_12|27050|10.0.0.12|8000", "RT|E_RT|27060|10.0.0.2|8080"}));
    }

    void sincronizar_sem_linhas_da_maquina()
    {
        central_->inserir(QStringLiteral("CM"), QStringLiteral("O_CM"), 27030, OUTRA);
        const db_online::Sincronizacao s = teste::central().sincronizar_portas();
        // No rows is still an answer: Sim with an empty list. The caller can tell it from a server
        // that did not reply, which falhas() expects as SemResposta, also with no rows.
        QCOMPARE(texto_resposta(s.resposta), QStringLiteral("Sim"));
        QCOMPARE(s.mensagem, QStringLiteral("OK"));
        QVERIFY(s.linhas.isEmpty());
    }

    void listar_tuneis()
    {
        QVERIFY(teste::central().listar_tuneis().isEmpty());
        central_->inserir(QStringLiteral("RT"), QStringLiteral("O_RT"), 27080, OUTRA);
        central_->inserir(QStringLiteral("CM"), QStringLiteral("O_CM"), 27030, OUTRA);
        // Our row goes in by the real registration, so its creator is the host name; the foreign
        // ones come from the administrator's link and carry "outra".
        QVERIFY(teste::central()
                    .registar_tunel({.tipo = QStringLiteral("HKV"), .nome = QStringLiteral("E_HKV_5"), .porta = 27050})
                    .ok);

        // Unlike sincronizar_portas, this lists the rows of all machines. RT was inserted first
        // and is expected last.
        const QList<db_online::LinhaCentral> r = teste::central().listar_tuneis();
        QStringList vistas;
        for (const db_online::LinhaCentral& c : r) {
            vistas << QStringLiteral("%1|%2|%3|%4|%5").arg(c.tipo, c.nome).arg(c.porta).arg(c.criador, c.fingerprint);
            QVERIFY(c.datacriacao.isValid());
        }
        const QString host = QSysInfo::machineHostName();
        QCOMPARE(vistas, (QStringList{"CM|O_CM|27030|outra|" + OUTRA, "HKV|E_HKV_5|27050|" + host + "|" + fp_,
                                      "RT|O_RT|27080|outra|" + OUTRA}));
    }

    // --- hostile text ----------------------------------------------------

    void texto_hostil_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("ip_local");

        QTest::newRow("aspas") << "O'Brien \"Quinta\"_CM"
                               << "CM"
                               << "10.0.0.'1\"";
        // Put into the statement as plain text, the quote would end the string and the rest would
        // run as SQL. The test looks for both effects: the tunnel table must still hold its row
        // and acesso must keep its own.
        QTest::newRow("injecao") << "'; DROP TABLE velmora; --"
                                 << "CM'--"
                                 << "'; DELETE FROM acesso; --";
        QTest::newRow("nao ASCII") << QStringLiteral("Açores_ÇÃ_日本") << QStringLiteral("ÇM") << QStringLiteral("ã.ç");
        // A backslash escapes the next character in a MySQL string, so it would vanish or swallow
        // a quote if written unescaped. The emoji takes four bytes in UTF-8 and is lost where the
        // link or the column allows three.
        QTest::newRow("barra invertida e emoji") << QStringLiteral("Caf\\é_😀") << "RT\\"
                                                 << "\\'\\\"";
        // Aimed at messages built with chained arg(). In "Nome '%1' (porta %2)", filling in this
        // name first brings in a new %1, which the next arg() takes as its own: the port 27500
        // would end up inside the name.
        QTest::newRow("marcadores de formato") << "%1 %2_%3"
                                               << "%2"
                                               << "%1";
    }

    void texto_hostil()
    {
        QFETCH(QString, nome);
        QFETCH(QString, tipo);
        QFETCH(QString, ip_local);
        // Gives acesso the one row that the injected DELETE would remove; the count further down
        // checks that it is still there.
        central_->definir_acesso(QStringLiteral("tok"), QStringLiteral("1.0"), QStringLiteral("s"));

        const db_online::Escrita e = teste::central().registar_tunel(
            {.tipo = tipo, .nome = nome, .porta = 27500, .ip_local = ip_local, .porta_local = 8080});
        QVERIFY2(e.ok, qPrintable(e.mensagem));

        const QList<QVariantMap> t = tabela();
        QCOMPARE(t.size(), 1);
        QCOMPARE(t[0]["nome"].toString(), nome);
        QCOMPARE(t[0]["tipo"].toString(), tipo);
        QCOMPARE(t[0]["ip_local"].toString(), ip_local);
        QCOMPARE(central_->linhas(QStringLiteral("SELECT id FROM acesso")).size(), 1);

        // The same text must come back unchanged through both readers of the registry, and not
        // just through the administrator's link.
        const QList<db_online::LinhaCentral> lista = teste::central().listar_tuneis();
        QCOMPARE(lista.size(), 1);
        QCOMPARE(lista[0].nome, nome);
        QCOMPARE(lista[0].tipo, tipo);
        const db_online::Sincronizacao s = teste::central().sincronizar_portas();
        QCOMPARE(s.linhas.size(), 1);
        QCOMPARE(s.linhas[0].nome, nome);
        QCOMPARE(s.linhas[0].tipo, tipo);
        QCOMPARE(s.linhas[0].ip_local, ip_local);

        // The expected messages are joined with + and not with arg(), so that a name holding %1
        // stays as it is on this side of the comparison.
        QCOMPARE(teste::central().verificar_disponibilidade(nome, 27600).mensagem,
                 QStringLiteral("Nome '") + nome + QStringLiteral("' já está registado (porta 27500)."));
        QCOMPARE(teste::central().verificar_disponibilidade(QStringLiteral("Outro"), 27500).mensagem,
                 QStringLiteral("Porta 27500 já está em uso ('") + nome + QStringLiteral("')."));
        // Other name and other port, same type: this gets as far as the limit and so brings the
        // hostile type and name into that message too.
        QCOMPARE(teste::central().verificar_disponibilidade(QStringLiteral("Outro"), 27601, tipo).mensagem,
                 QStringLiteral("Esta máquina já tem um túnel '") + tipo + QStringLiteral("' registado:\n'") + nome +
                     QStringLiteral("' na porta 27500."));

        QVERIFY(teste::central().remover_tunel(27500).ok);
        QCOMPARE(tabela().size(), 0);
    }

    // --- failures ---------------------------------------------------------

    void falhas_data()
    {
        QTest::addColumn<Falha>("falha");
        QTest::newRow("ligacao recusada") << Falha::Recusada;
        QTest::newRow("senha errada") << Falha::SenhaErrada;
        QTest::newRow("tabela em falta") << Falha::TabelaEmFalta;
        QTest::newRow("servidor mudo") << Falha::Muda;
    }

    // Every operation at once, one thread each: the silent server costs the
    // time-out once, not once per operation.
    void falhas()
    {
        QFETCH(Falha, falha);
        // A taken 27021 makes the failure visible: with a working link the next free port would be
        // 27022, so the "27021" expected below can only be the fallback. It is also the row that
        // remover_tunel must fail to remove.
        central_->inserir(QStringLiteral("CM"), QStringLiteral("t27021"), 27021, fp_);
        // Declared before the futures, so it is destroyed after them: the future of a std::async
        // waits for its thread when destroyed, and the silent server is still there if the test
        // returns early.
        ServidorMudo mudo;
        BaseTeste::Central c = BaseTeste::central_de(*central_);
        switch (falha) {
        case Falha::Recusada: c = BaseTeste::central_recusada(); break;
        // The right server and user with one character too many in the password, so that it is the
        // login that fails and not the link.
        case Falha::SenhaErrada: c.palavra_passe += QStringLiteral("x"); break;
        case Falha::TabelaEmFalta:
            // Renamed and not dropped, so that the seeded row is still there for the check at the
            // end.
            QVERIFY(central_->executar(QStringLiteral("RENAME TABLE velmora TO velmora_guardada")));
            break;
        case Falha::Muda: c = BaseTeste::central_muda(mudo.porta()); break;
        }
        // For an early return by a failed check: without it the tests that follow would find no
        // velmora. In the other cases there is nothing to put back.
        auto repor = qScopeGuard([&] {
            if (falha == Falha::TabelaEmFalta)
                central_->executar(QStringLiteral("RENAME TABLE velmora_guardada TO velmora"));
        });
        // Written before the threads start, so that all the operations work with the failing
        // settings.
        base_->escrever_ini(QStringLiteral("203.0.113.7"), QString(), c);

        // One operation with its result flattened into a text, so that answers of different types
        // go through the same comparison.
        struct Caso
        {
            const char* operacao;
            std::function<QString()> fazer;
            QString esperado; // exact, or the start of it when the server's text follows
            bool com_erro;
        };
        // The operations that return a plain value have no place for an error: the port search
        // gives its lower bound and the listing gives nothing. The others must carry the fixed
        // opening of the message followed by the cause.
        const QList<Caso> casos = {
            {"proxima_porta_livre", [] { return QString::number(teste::central().proxima_porta_livre()); }, "27021",
             false},
            {"proxima_porta_livre(27100, 27200)",
             [] { return QString::number(teste::central().proxima_porta_livre(27100, 27200)); }, "27100", false},
            {"verificar_disponibilidade",
             [] {
                 const auto v = teste::central().verificar_disponibilidade("Nova_CM", 27022, "CM");
                 return texto_resposta(v.resposta) + "|" + v.mensagem;
             },
             "SemResposta|Sem ligação ao servidor central:\n", true},
            {"registar_tunel",
             [] {
                 const auto e = teste::central().registar_tunel(
                     {.tipo = "CM", .nome = "Nova_CM", .porta = 27022, .ip_local = "10.0.0.1", .porta_local = 37777});
                 return QString(e.ok ? "true|" : "false|") + e.mensagem;
             },
             "false|Erro ao registar na BD central:\n", true},
            {"remover_tunel",
             [] {
                 const auto e = teste::central().remover_tunel(27021);
                 return QString(e.ok ? "true|" : "false|") + e.mensagem;
             },
             "false|Erro ao remover da BD central:\n", true},
            {"sincronizar_portas",
             [] {
                 const auto s = teste::central().sincronizar_portas();
                 return texto_resposta(s.resposta) + "|" + QString::number(s.linhas.size()) + "|" + s.mensagem;
             },
             "SemResposta|0|Sem ligação ao servidor central:\n", true},
            {"listar_tuneis", [] { return QString::number(teste::central().listar_tuneis().size()); }, "0", false},
        };

        const qint64 prazo = std::chrono::milliseconds(db_online::tempos().prazo).count();
        QElapsedTimer total;
        total.start();
        std::vector<std::future<std::pair<QString, qint64>>> futuros;
        // std::launch::async forces a thread for each. The default policy may put the work off
        // until get(), and the operations would then run one after the other. The timer starts
        // inside the thread, so it measures the operation and not the wait for the thread; the
        // function is copied, so the thread does not depend on the loop variable.
        for (const Caso& caso : casos) {
            futuros.push_back(std::async(std::launch::async, [f = caso.fazer] {
                QElapsedTimer t;
                t.start();
                QString r = f();
                return std::pair(r, t.elapsed());
            }));
        }
        for (qsizetype i = 0; i < casos.size(); ++i) {
            // get() waits for this operation while the others go on, so collecting in order does
            // not add their times together.
            const auto [resultado, ms] = futuros[static_cast<std::size_t>(i)].get();
            const Caso& caso = casos[i];
            const QByteArray onde = QByteArray(caso.operacao) + ": " + resultado.toUtf8();
            if (caso.com_erro) {
                QVERIFY2(resultado.startsWith(caso.esperado), onde.constData());
                // Equal length would mean that the fixed opening came alone, without saying why it
                // failed.
                QVERIFY2(resultado.size() > caso.esperado.size(), onde.constData()); // the server's text
            } else {
                QVERIFY2(resultado == caso.esperado, onde.constData());
            }
            // The bound for a single operation: the time-out plus a margin. A retry after a silent
            // server would go over it. The total below has the same bound, though seven operations
            // ran.
            QVERIFY2(ms < prazo + FOLGA_MS, qPrintable(QStringLiteral("%1: %2 ms").arg(caso.operacao).arg(ms)));
        }
        // One after the other they would take the time-out once each.
        QVERIFY2(total.elapsed() < prazo + FOLGA_MS, qPrintable(QString::number(total.elapsed())));

        // The table is put back by hand here so that the rename is checked and is done before the
        // ports are read; the guard would run only on leaving the function. Dismissed first, it
        // does not try the rename a second time.
        repor.dismiss();
        if (falha == Falha::TabelaEmFalta)
            QVERIFY(central_->executar(QStringLiteral("RENAME TABLE velmora_guardada TO velmora")));
        // Nothing was written or removed.
        QCOMPARE(portas(), QList<int>{27021});
    }
};

// Makes a main with a QCoreApplication, so the test needs no display. The moc output is included
// after it because a class with Q_OBJECT defined in a .cpp has no header from which its
// meta-object code could be built.
QTEST_GUILESS_MAIN(TesteTuneisCentrais)
#include "test_tuneis_centrais.moc"
