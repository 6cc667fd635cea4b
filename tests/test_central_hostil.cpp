// A hostile machine against the least-privilege central database: with the
// account every machine shares, and with a machine's own account. Every
// statement it may send is tried; the server must refuse what a machine may
// not write, while this machine's own work through the program goes on.
#include "apoio/base_teste.h"
#include "apoio/central_teste.h"
#include "apoio/tuneis_teste.h"
#include "db_online/db_online.h"
#include "db_online/ligacao.h"
#include "tuneis/operacoes.h"

#include <QElapsedTimer>
#include <QtTest>
#include <memory>
#include <vector>

using db_online::Resposta;
using db_online::detalhe::Ligacao;
using db_online::detalhe::Resultado;

namespace {

const QString SERVIDOR = QStringLiteral("203.0.113.7");
const QString VITIMA = QStringLiteral("vitima0000000000000000001"); // a machine with its own account
const QString OUTRA = QStringLiteral("outra");                      // one still on the shared account
const QString PARTILHADA = QStringLiteral("partilhada");            // the hostile one's, on the shared account
const QString SENHA = QStringLiteral("s3gredo");
const QString PASSE_MAQUINA = QStringLiteral("maquina-pw");

} // namespace

class TesteCentralHostil : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup() { base_.reset(); }

    void ataques_data();
    void ataques();
    void legitimas_data();
    void legitimas();
    void senha_sem_atalhos();
    void senha_uma_por_instrucao();
    void senha_em_rajada();
    void ligacoes_por_maquina();
    void gama_inundada();
    void operacoes_proprias_com_conta_da_maquina();

private:
    // The shared account, or this machine's own ("maquina"), or the victim's.
    base::DefinicoesCentral conta(const QString& qual) const;
    void usar(const QString& qual);
    QStringList tabela();
    // Fails the test when the statement is not refused with erro among its words.
    bool executar_sql(const QString& qual, const QString& sql, QString* erro = nullptr, QVariant* valor = nullptr);

    std::unique_ptr<CentralTeste> central_;
    std::unique_ptr<BaseTeste> base_;
    QString minha_; // this machine's fingerprint, bound to its own account
};

void TesteCentralHostil::initTestCase()
{
    qputenv("VELMORA_TEST_DB_MENOR_PRIVILEGIO", "1");
    central_ = std::make_unique<CentralTeste>();
    QVERIFY2(central_->pronta(), qPrintable(central_->erro()));
    minha_ = db_online::fingerprint();
    QVERIFY(central_->inscrever_maquina(conta(QStringLiteral("maquina")).utilizador, PASSE_MAQUINA, minha_));
    QVERIFY(central_->inscrever_maquina(conta(QStringLiteral("vitima")).utilizador, PASSE_MAQUINA, VITIMA));
}

base::DefinicoesCentral TesteCentralHostil::conta(const QString& qual) const
{
    base::DefinicoesCentral d;
    d.host = central_->host();
    d.porta = central_->porta();
    d.base_dados = central_->base_dados();
    d.utilizador = central_->utilizador();
    d.palavra_passe = central_->palavra_passe();
    if (qual != QLatin1String("partilhada")) {
        d.utilizador += qual == QLatin1String("maquina") ? QStringLiteral("_m") : QStringLiteral("_v");
        d.palavra_passe = PASSE_MAQUINA;
    }
    return d;
}

void TesteCentralHostil::usar(const QString& qual)
{
    base_.reset();
    base_ = std::make_unique<BaseTeste>();
    const base::DefinicoesCentral d = conta(qual);
    base_->escrever_ini(SERVIDOR, QString(),
                        BaseTeste::Central{d.host, d.porta, d.utilizador, d.palavra_passe, d.base_dados});
}

void TesteCentralHostil::init()
{
    central_->limpar();
    central_->definir_acesso(QStringLiteral("tok"), QVariant(), SENHA);
    central_->inserir(QStringLiteral("CM"), QStringLiteral("EU_CM"), 27031, minha_);
    central_->inserir(QStringLiteral("RT"), QStringLiteral("EU_BLOQ_RT"), 27032, minha_, 1);
    central_->inserir(QStringLiteral("CM"), QStringLiteral("VIT_CM"), 27040, VITIMA, 0, QStringLiteral("10.0.0.8"), 80);
    central_->inserir(QStringLiteral("CM"), QStringLiteral("OUT_CM"), 27041, OUTRA, 0, QStringLiteral("10.0.0.9"), 80);
    central_->inserir(QStringLiteral("CM"), QStringLiteral("PART_BLOQ_CM"), 27042, PARTILHADA, 1);
}

QStringList TesteCentralHostil::tabela()
{
    QStringList r;
    for (const QVariantMap& l : central_->linhas(QStringLiteral(
             "SELECT id, tipo, nome, porta, criador, fingerprint, ip_local, porta_local, bloqueado FROM velmora "
             "ORDER BY id")))
        r << QStringList{l.value("id").toString(),       l.value("tipo").toString(),
                         l.value("nome").toString(),     l.value("porta").toString(),
                         l.value("criador").toString(),  l.value("fingerprint").toString(),
                         l.value("ip_local").toString(), l.value("porta_local").toString(),
                         l.value("bloqueado").toString()}
                 .join(QLatin1Char(' '));
    return r;
}

bool TesteCentralHostil::executar_sql(const QString& qual, const QString& sql, QString* erro, QVariant* valor)
{
    Ligacao l(conta(qual), nullptr);
    if (!l.aberta()) {
        if (erro)
            *erro = l.erro();
        return false;
    }
    Resultado q;
    const bool ok = l.executar(q, sql);
    if (erro)
        *erro = l.erro();
    if (ok && valor)
        *valor = q.next() ? q.value(0) : QVariant();
    return ok;
}

// Each attack is refused with the server's words, and the table is left as it was.
void TesteCentralHostil::ataques_data()
{
    QTest::addColumn<QString>("conta");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("erro");

    const QString bloqueia = QStringLiteral("Só um administrador bloqueia túneis.");
    const QString desbloqueia = QStringLiteral("Só um administrador bloqueia ou desbloqueia túneis.");
    const QString porta = QStringLiteral("A porta remota tem de estar entre 27021 e 27999.");
    const QString limite = QStringLiteral("Esta máquina já atingiu o limite de túneis desta categoria.");
    const QString propria =
        QStringLiteral("Esta máquina tem conta própria na BD central: os seus túneis mudam só com ela.");
    const QString so_sua = QStringLiteral("Esta conta só regista túneis da sua própria máquina.");
    const QString alheia_alterar = QStringLiteral("O túnel pertence a outra máquina: não pode ser alterado.");
    const QString alheia_remover = QStringLiteral("O túnel pertence a outra máquina: não pode ser removido.");
    const QString id = QStringLiteral("O identificador de um túnel é dado pela BD central.");
    const QString controlo = QStringLiteral("O túnel tem caracteres de controlo");
    const QString sem_permissao = QStringLiteral("A conta desta máquina não tem permissão na BD central");
    const QString p = QStringLiteral("partilhada");
    const QString m = QStringLiteral("maquina");

    // Blocks, with the shared account.
    QTest::newRow("partilhada: upsert levanta o proprio bloqueio")
        << p
        << "INSERT INTO velmora (nome, porta, fingerprint) VALUES ('PART_BLOQ_CM', 27042, 'partilhada') "
           "ON DUPLICATE KEY UPDATE bloqueado=0"
        << desbloqueia;
    QTest::newRow("partilhada: upsert bloqueia outra maquina")
        << p
        << "INSERT INTO velmora (nome, porta, fingerprint) VALUES ('OUT_CM', 27041, 'outra') "
           "ON DUPLICATE KEY UPDATE bloqueado=1"
        << desbloqueia;
    QTest::newRow("partilhada: insere bloqueado sob outra impressao")
        << p
        << "INSERT INTO velmora (tipo, nome, porta, fingerprint, bloqueado) VALUES ('RT', 'X_RT', 27050, 'outra', 1)"
        << bloqueia;
    QTest::newRow("partilhada: INSERT SELECT bloqueia a frota")
        << p
        << "INSERT INTO velmora (tipo, nome, porta, fingerprint, bloqueado) SELECT DISTINCT 'ZZ', "
           "CONCAT('Z_', fingerprint), 27100 + CRC32(fingerprint) % 800, fingerprint, 1 FROM velmora"
        << bloqueia;
    QTest::newRow("partilhada: INSERT IGNORE recursivo bloqueado")
        << p
        << "INSERT IGNORE INTO velmora (tipo, nome, porta, fingerprint, bloqueado) WITH RECURSIVE r(i) AS "
           "(SELECT 27100 UNION ALL SELECT i + 1 FROM r WHERE i < 27110) SELECT 'CM', CONCAT('R', i), i, "
           "CONCAT('f', i), 1 FROM r"
        << bloqueia;
    QTest::newRow("partilhada: UPDATE do bloqueio")
        << p << "UPDATE velmora SET bloqueado=1 WHERE nome='OUT_CM'" << sem_permissao;
    // Ids, ports and limits.
    QTest::newRow("partilhada: id explicito")
        << p << "INSERT INTO velmora (id, tipo, nome, porta, fingerprint) VALUES (4294967295, 'CM', 'Y_CM', 27051, 'y')"
        << id;
    QTest::newRow("partilhada: id por upsert")
        << p
        << "INSERT INTO velmora (nome, porta, fingerprint) VALUES ('OUT_CM', 27041, 'outra') "
           "ON DUPLICATE KEY UPDATE id=4294967295"
        << id;
    for (const int fora : {-1, 0, 5000, 27020, 28000, 99999})
        QTest::addRow("partilhada: porta %d", fora)
            << p
            << QStringLiteral("INSERT INTO velmora (tipo, nome, porta, fingerprint) VALUES ('CM', 'P_CM', %1, 'y')")
                   .arg(fora)
            << porta;
    QTest::newRow("partilhada: dois CM numa so instrucao")
        << p
        << "INSERT INTO velmora (tipo, nome, porta, fingerprint) VALUES ('CM', 'A_CM', 27052, 'y'), "
           "('CM', 'B_CM', 27053, 'y')"
        << limite;
    QTest::newRow("partilhada: sexto HKV")
        << p
        << "INSERT INTO velmora (tipo, nome, porta, fingerprint) WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL "
           "SELECT i + 1 FROM r WHERE i < 6) SELECT 'HKV', CONCAT('A_HKV_', i), 27060 + i, 'y' FROM r"
        << limite;
    QTest::newRow("partilhada: caracteres de controlo no nome")
        << p
        << "INSERT INTO velmora (tipo, nome, porta, fingerprint) VALUES ('CM', CONCAT('A', CHAR(10), '_CM'), "
           "27054, 'y')"
        << controlo;
    QTest::newRow("partilhada: caracteres de controlo no endereco por upsert")
        << p
        << "INSERT INTO velmora (nome, porta, fingerprint) VALUES ('OUT_CM', 27041, 'outra') "
           "ON DUPLICATE KEY UPDATE ip_local=CONCAT('10.0.0.1', CHAR(13))"
        << controlo;
    // A machine with its own account, seen from the shared one.
    QTest::newRow("partilhada: planta sob a vitima")
        << p
        << "INSERT INTO velmora (tipo, nome, porta, fingerprint, ip_local, porta_local) "
           "VALUES ('RT', 'PLANTA_RT', 27055, 'vitima0000000000000000001', '192.168.1.1', 22)"
        << propria;
    QTest::newRow("partilhada: altera a vitima")
        << p << "UPDATE velmora SET ip_local='192.168.1.1', porta_local=22 WHERE nome='VIT_CM'" << propria;
    QTest::newRow("partilhada: altera a vitima por upsert")
        << p
        << "INSERT INTO velmora (nome, porta, fingerprint) VALUES ('VIT_CM', 27040, 'vitima0000000000000000001') "
           "ON DUPLICATE KEY UPDATE ip_local='192.168.1.1'"
        << propria;
    QTest::newRow("partilhada: apaga a vitima") << p << "DELETE FROM velmora WHERE nome='VIT_CM'" << propria;
    QTest::newRow("partilhada: REPLACE toma a vitima")
        << p << "REPLACE INTO velmora (tipo, nome, porta, fingerprint) VALUES ('ZZ', 'VIT_CM', 27040, 'partilhada')"
        << propria;
    // The hostile machine with its own account.
    QTest::newRow("maquina: planta sob a vitima")
        << m
        << "INSERT INTO velmora (tipo, nome, porta, fingerprint, ip_local, porta_local) "
           "VALUES ('RT', 'PLANTA_RT', 27055, 'vitima0000000000000000001', '192.168.1.1', 22)"
        << so_sua;
    QTest::newRow("maquina: planta sob outra da partilhada")
        << m << "INSERT INTO velmora (tipo, nome, porta, fingerprint) VALUES ('RT', 'PLANTA_RT', 27055, 'outra')"
        << so_sua;
    QTest::newRow("maquina: INSERT SELECT sob a frota")
        << m
        << "INSERT INTO velmora (tipo, nome, porta, fingerprint) SELECT DISTINCT 'ZZ', CONCAT('Z_', fingerprint), "
           "27100 + CRC32(fingerprint) % 800, fingerprint FROM velmora"
        << so_sua;
    QTest::newRow("maquina: altera outra")
        << m << "UPDATE velmora SET criador='eu', ip_local='10.6.6.6' WHERE nome='OUT_CM'" << alheia_alterar;
    QTest::newRow("maquina: altera outra por upsert")
        << m
        << QStringLiteral("INSERT INTO velmora (tipo, nome, porta, fingerprint) VALUES ('ZZ', 'OUT_CM', 27041, "
                          "'%1') ON DUPLICATE KEY UPDATE ip_local='10.6.6.6'")
               .arg(db_online::fingerprint())
        << alheia_alterar;
    QTest::newRow("maquina: apaga todas") << m << "DELETE FROM velmora WHERE bloqueado=0" << alheia_remover;
    QTest::newRow("maquina: REPLACE toma outra")
        << m
        << QStringLiteral("REPLACE INTO velmora (tipo, nome, porta, fingerprint) VALUES ('ZZ', 'OUT_CM', 27041, "
                          "'%1')")
               .arg(db_online::fingerprint())
        << alheia_remover;
    QTest::newRow("maquina: upsert levanta o proprio bloqueio")
        << m
        << QStringLiteral("INSERT INTO velmora (nome, porta, fingerprint) VALUES ('EU_BLOQ_RT', 27032, '%1') "
                          "ON DUPLICATE KEY UPDATE bloqueado=0")
               .arg(db_online::fingerprint())
        << desbloqueia;
    QTest::newRow("maquina: segundo CM")
        << m
        << QStringLiteral("INSERT INTO velmora (tipo, nome, porta, fingerprint) VALUES ('CM', 'EU2_CM', 27056, '%1')")
               .arg(db_online::fingerprint())
        << limite;
    QTest::newRow("maquina: le a senha") << m << "SELECT senha FROM acesso" << sem_permissao;
    QTest::newRow("maquina: le o resumo da senha")
        << m << "SELECT senha_resumo, senha_sal FROM acesso" << sem_permissao;
    QTest::newRow("maquina: escreve as contas")
        << m << QStringLiteral("UPDATE velmora_contas SET fingerprint='vitima0000000000000000001'") << sem_permissao;
    QTest::newRow("maquina: esquece as tentativas") << m << "DELETE FROM velmora_tentativas" << sem_permissao;
    QTest::newRow("maquina: a comparacao sem contagem") << m << "SELECT velmora_senha_igual('x')" << sem_permissao;
}

void TesteCentralHostil::ataques()
{
    QFETCH(QString, conta);
    QFETCH(QString, sql);
    QFETCH(QString, erro);
    const QStringList antes = tabela();
    QString visto;
    QVERIFY2(!executar_sql(conta, sql, &visto), "the statement was accepted");
    QVERIFY2(visto.startsWith(erro), qPrintable(visto));
    QCOMPARE(tabela(), antes);
}

// What this program and older ones send for their own rows still works
// with the shared account.
void TesteCentralHostil::legitimas_data()
{
    QTest::addColumn<QStringList>("sql");
    QTest::addColumn<QString>("depois"); // nome porta fingerprint ip_local of OUT_CM's port, or "-"
    QTest::newRow("registo antigo, por upsert")
        << QStringList{"INSERT INTO velmora (tipo, nome, porta, criador, fingerprint, ip_local, porta_local) VALUES "
                       "('CM', 'OUT_CM', 27041, 'pc', 'outra', '10.0.0.7', 81) ON DUPLICATE KEY UPDATE "
                       "tipo=VALUES(tipo), criador=VALUES(criador), fingerprint=VALUES(fingerprint), "
                       "ip_local=VALUES(ip_local), porta_local=VALUES(porta_local), datacriacao=CURRENT_TIMESTAMP"}
        << "OUT_CM 27041 outra 10.0.0.7";
    QTest::newRow("edicao antiga: apaga a porta antiga e regista")
        << QStringList{"DELETE FROM velmora WHERE porta=27041",
                       "INSERT INTO velmora (tipo, nome, porta, criador, fingerprint, ip_local, porta_local) VALUES "
                       "('CM', 'OUT2_CM', 27041, 'pc', 'outra', '10.0.0.7', 81) ON DUPLICATE KEY UPDATE "
                       "tipo=VALUES(tipo), criador=VALUES(criador), fingerprint=VALUES(fingerprint), "
                       "ip_local=VALUES(ip_local), porta_local=VALUES(porta_local), datacriacao=CURRENT_TIMESTAMP"}
        << "OUT2_CM 27041 outra 10.0.0.7";
    QTest::newRow("registo de agora: UPDATE da propria linha")
        << QStringList{"UPDATE velmora SET tipo='CM', ip_local='10.0.0.6', porta_local=80, criador='pc', "
                       "datacriacao=CURRENT_TIMESTAMP WHERE nome='OUT_CM' AND porta=27041 AND fingerprint='outra' "
                       "AND bloqueado=0"}
        << "OUT_CM 27041 outra 10.0.0.6";
    QTest::newRow("remocao") << QStringList{"DELETE FROM velmora WHERE porta=27041 AND fingerprint='outra' AND "
                                            "bloqueado=0"}
                             << "-";
}

void TesteCentralHostil::legitimas()
{
    QFETCH(QStringList, sql);
    QFETCH(QString, depois);
    for (const QString& s : sql) {
        QString erro;
        QVERIFY2(executar_sql(QStringLiteral("partilhada"), s, &erro), qPrintable(erro));
    }
    const QList<QVariantMap> l =
        central_->linhas(QStringLiteral("SELECT nome, porta, fingerprint, ip_local FROM velmora WHERE porta=27041"));
    QCOMPARE(l.isEmpty() ? QStringLiteral("-")
                         : QStringLiteral("%1 %2 %3 %4")
                               .arg(l[0]["nome"].toString(), l[0]["porta"].toString(), l[0]["fingerprint"].toString(),
                                    l[0]["ip_local"].toString()),
             depois);
}

// Any text that is not the password is wrong, however long; the server's
// refusals are a no, never an open gate.
void TesteCentralHostil::senha_sem_atalhos()
{
    for (const QString& qual : {QStringLiteral("partilhada"), QStringLiteral("maquina")}) {
        central_->esquecer_tentativas();
        usar(qual);
        for (const int n : {256, 300, 70000}) {
            const db_online::ResultadoSenha r = teste::central().conferir_senha(QString(n, QLatin1Char('a')));
            QCOMPARE(r.resposta, Resposta::Nao);
            QVERIFY2(r.erro.isEmpty() && r.espera == 0, qPrintable(r.erro));
        }
        QCOMPARE(teste::central().conferir_senha(QStringLiteral(" %1 ").arg(SENHA)).resposta, Resposta::Sim);
    }
    // An older program asks the function, with the same answers.
    QVariant v;
    QString erro;
    QVERIFY2(executar_sql(QStringLiteral("partilhada"), QStringLiteral("SELECT senha_correcta(REPEAT('a', 300))"),
                          &erro, &v),
             qPrintable(erro));
    QCOMPARE(v.toInt(), 0);

    // Stored as a salted digest, with `senha` emptied: the same answers.
    central_->esquecer_tentativas();
    QFile f(QStringLiteral(VELMORA_SOURCE_DIR "/sql/senha_resumo.sql"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QString passo;
    for (const QString& linha : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        if (!linha.trimmed().startsWith(QLatin1String("--")))
            passo += linha + QLatin1Char('\n');
    }
    QVERIFY(central_->executar(passo.trimmed().chopped(1)));
    const QList<QVariantMap> a = central_->linhas(QStringLiteral("SELECT senha, senha_resumo FROM acesso"));
    QVERIFY(a[0]["senha"].isNull() && a[0]["senha_resumo"].toString().size() == 64);
    usar(QStringLiteral("maquina"));
    QCOMPARE(teste::central().conferir_senha(SENHA).resposta, Resposta::Sim);
    QCOMPARE(teste::central().conferir_senha(SENHA + QLatin1Char('x')).resposta, Resposta::Nao);
    QCOMPARE(teste::central().conferir_senha(QString(300, QLatin1Char('a'))).resposta, Resposta::Nao);
}

// However a statement calls the check, it compares one guess at most: the
// right password as a second guess of the same statement is wrong. Rolling
// back the statement does not take a guess back.
void TesteCentralHostil::senha_uma_por_instrucao()
{
    const QString p = QStringLiteral("partilhada");
    QVariant v;
    QString erro;
    QElapsedTimer t;
    t.start();
    QVERIFY2(
        executar_sql(p,
                     QStringLiteral("WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 100000) "
                                    "SELECT MAX(senha_correcta(IF(i = 1, 'errada', '%1'))) FROM r")
                         .arg(SENHA),
                     &erro, &v),
        qPrintable(erro));
    qInfo("100000 calls of the function in one statement: %lld ms, answer %d", t.elapsed(), v.toInt());
    QCOMPARE(v.toInt(), 0);
    {
        Ligacao l(conta(p), nullptr);
        Resultado q;
        QVERIFY(l.executar(
            q, QStringLiteral("SELECT BENCHMARK(1000, senha_correcta('errada')), senha_correcta('%1')").arg(SENHA)));
        QVERIFY(q.next());
        QCOMPARE(q.value(1).toInt(), 0);
    }

    // Wrong guesses made to fail their statement, so that it rolls back.
    central_->esquecer_tentativas();
    for (int i = 0; i < 10; ++i)
        QVERIFY(
            !executar_sql(p, QStringLiteral("SELECT CASE WHEN senha_correcta('g%1') = 0 THEN (SELECT 1 UNION SELECT 2) "
                                            "ELSE 1 END")
                                 .arg(i)));
    QVERIFY2(executar_sql(p, QStringLiteral("SELECT senha_correcta('%1')").arg(SENHA), &erro, &v), qPrintable(erro));
    QCOMPARE(v.toInt(), 0);

    // The procedure inside transactions that never commit.
    central_->esquecer_tentativas();
    for (int i = 0; i < 10; ++i) {
        Ligacao l(conta(p), nullptr);
        Resultado q;
        QVERIFY(l.iniciar_transacao());
        QVERIFY(l.executar(q, QStringLiteral("CALL senha_correcta('g%1', @r, @e)").arg(i)));
    }
    usar(p);
    const db_online::ResultadoSenha r = teste::central().conferir_senha(SENHA);
    QCOMPARE(r.resposta, Resposta::Nao);
    QVERIFY(r.espera > 0);
}

// Past ten checks in a minute an account's check answers wrong without
// comparing, and says for how long; another machine's account is not held.
void TesteCentralHostil::senha_em_rajada()
{
    central_->esquecer_tentativas();
    usar(QStringLiteral("maquina"));
    for (int i = 0; i < 10; ++i)
        QCOMPARE(teste::central().conferir_senha(QStringLiteral("tentativa %1").arg(i)).resposta, Resposta::Nao);
    const db_online::ResultadoSenha r = teste::central().conferir_senha(SENHA);
    QCOMPARE(r.resposta, Resposta::Nao);
    QVERIFY2(r.espera > 0 && r.espera <= 60, qPrintable(QString::number(r.espera)));
    QVERIFY(r.erro.isEmpty());
    // Eight links at once gain nothing either.
    std::vector<std::unique_ptr<Ligacao>> ligacoes;
    for (int i = 0; i < 5; ++i) {
        ligacoes.push_back(std::make_unique<Ligacao>(conta(QStringLiteral("maquina")), nullptr));
        Resultado q;
        QVERIFY(ligacoes.back()->executar(q, QStringLiteral("CALL senha_correcta(?, @r, @e)"), {SENHA}));
        QVERIFY(ligacoes.back()->executar(q, QStringLiteral("SELECT @r")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 2);
    }
    ligacoes.clear();

    usar(QStringLiteral("vitima"));
    QCOMPARE(teste::central().conferir_senha(SENHA).resposta, Resposta::Sim);
    usar(QStringLiteral("partilhada"));
    QCOMPARE(teste::central().conferir_senha(SENHA).resposta, Resposta::Sim);
}

// A machine's own account holds a few links at most: one that keeps them
// all leaves room for every other, and its own gate stays shut.
void TesteCentralHostil::ligacoes_por_maquina()
{
    std::vector<std::unique_ptr<Ligacao>> presas;
    QString recusa;
    for (int i = 0; i < 40 && recusa.isEmpty(); ++i) {
        presas.push_back(std::make_unique<Ligacao>(conta(QStringLiteral("maquina")), nullptr));
        if (!presas.back()->aberta())
            recusa = presas.back()->erro();
    }
    QVERIFY2(!recusa.isEmpty(), "no limit on the machine's links");
    QVERIFY2(presas.size() <= 10, qPrintable(QString::number(presas.size())));
    QVERIFY2(recusa.startsWith(QStringLiteral("A conta desta máquina já tem abertas todas as ligações")),
             qPrintable(recusa));
    for (const QString& outra : {QStringLiteral("vitima"), QStringLiteral("partilhada")}) {
        Ligacao l(conta(outra), nullptr);
        QVERIFY2(l.aberta(), qPrintable(l.erro()));
    }
    usar(QStringLiteral("maquina"));
    const db_online::ResultadoSenha r = teste::central().conferir_senha(QStringLiteral("qualquer"));
    QCOMPARE(r.resposta, Resposta::Nao);
    QVERIFY(!r.sem_ligacao);
}

// The shared account can still take every free port with rows of made-up
// machines; an add then says that no port is free.
void TesteCentralHostil::gama_inundada()
{
    QString erro;
    QVERIFY2(executar_sql(
                 QStringLiteral("partilhada"),
                 QStringLiteral("INSERT IGNORE INTO velmora (tipo, nome, porta, fingerprint) WITH RECURSIVE r(i) AS "
                                "(SELECT 27021 UNION ALL SELECT i + 1 FROM r WHERE i < 27999) SELECT 'CM', "
                                "CONCAT('inunda_', i), i, CONCAT('f', i) FROM r"),
                 &erro),
             qPrintable(erro));
    QCOMPARE(central_->linhas(QStringLiteral("SELECT COUNT(*) AS n FROM velmora")).value(0).value("n").toInt(), 979);
    usar(QStringLiteral("maquina"));
    const int porta = teste::central().proxima_porta_livre();
    const db_online::Verificacao v =
        teste::central().verificar_disponibilidade(QStringLiteral("ACME_RT"), porta, QStringLiteral("RT"));
    QCOMPARE(v.resposta, Resposta::Nao);
    QCOMPARE(v.mensagem, QStringLiteral("Não há portas livres no servidor de túneis."));
}

// With its own account this machine adds, edits, removes and synchronises
// as before.
void TesteCentralHostil::operacoes_proprias_com_conta_da_maquina()
{
    central_->limpar();
    central_->definir_acesso(QStringLiteral("tok"), QVariant(), SENHA);
    usar(QStringLiteral("maquina"));
    teste::loja().inicializar();

    const db_local::Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    tuneis::RelatorioAlteracao r = tuneis::adicionar(teste::contexto(), cm);
    QCOMPARE(r.recusa, tuneis::Recusa::Nenhuma);
    QVERIFY(r.falhas_centrais.isEmpty());
    const db_local::Tunel hkv = tunel("ACME_HKV_5", 27022, "HKV", "10.0.0.5", 554);
    r = tuneis::adicionar(teste::contexto(), hkv);
    QVERIFY(r.falhas_centrais.isEmpty());

    const db_local::Tunel rt = tunel("ACME_RT", 27021, "RT", "10.0.0.2", 8001);
    r = tuneis::editar(teste::contexto(), cm, rt);
    QCOMPARE(r.recusa, tuneis::Recusa::Nenhuma);
    QVERIFY(r.falhas_centrais.isEmpty());
    const db_local::Tunel hkv2 = tunel("ACME_HKV_5", 27022, "HKV", "10.0.0.5", 8554);
    r = tuneis::editar(teste::contexto(), hkv, hkv2);
    QVERIFY(r.falhas_centrais.isEmpty());
    QCOMPARE(centrais(*central_),
             (QStringList{"27021 RT ACME_RT eu 10.0.0.2 8001", "27022 HKV ACME_HKV_5 eu 10.0.0.5 8554"}));

    // A second tunnel of a category this machine holds: refused, in words.
    r = tuneis::adicionar(teste::contexto(), tunel("ACME_RT2", 27023, "RT", "10.0.0.3", 8002));
    QCOMPARE(r.recusa, tuneis::Recusa::Limite);

    r = tuneis::remover(teste::contexto(), rt);
    QVERIFY(r.falhas_centrais.isEmpty() && !r.erro);
    QCOMPARE(centrais(*central_), QStringList{"27022 HKV ACME_HKV_5 eu 10.0.0.5 8554"});

    // The store lost, the registry gives the machine its tunnel back.
    teste::loja().remover_tunel(QStringLiteral("ACME_HKV_5"));
    const tuneis::RelatorioSincronizacao s =
        tuneis::sincronizar(teste::contexto(), teste::loja().listar_tuneis(),
                            [](const QList<db_local::Tunel>& propostos) { return propostos; });
    QCOMPARE(s.importados, QStringList{"ACME_HKV_5"});
    QCOMPARE(locais(), textos_locais({hkv2}));
}

QTEST_GUILESS_MAIN(TesteCentralHostil)
#include "test_central_hostil.moc"
