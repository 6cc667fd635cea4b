// One link per action, kept briefly for the next: seen through the fault
// proxy, which counts the links the program opens and can cut them.
#include "apoio/base_teste.h"
#include "apoio/central_teste.h"
#include "apoio/proxy_falhas.h"
#include "apoio/resposta.h"
#include "base/trabalho.h"
#include "db_online/db_online.h"
#include "db_online/ligacao.h"

#include <QtTest>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

using db_online::Desfecho;
using db_online::Resposta;
using Falha = ProxyFalhas::Falha;

namespace {

// The server's number for the link the question runs on; -1 without an answer.
qint64 sessao(const db_online::Central& c)
{
    namespace d = db_online::detalhe;
    return d::com_prazo(
        c,
        [c] {
            return d::consultar(
                c, QStringLiteral("SELECT CONNECTION_ID()"), {},
                [](d::Resultado& q) { return q.next() ? q.value(0).toLongLong() : qint64(-1); },
                [](const std::optional<QString>&) { return qint64(-1); });
        },
        [] { return qint64(-1); });
}

db_online::TunelCentral linha(const QString& nome, int porta)
{
    return {QStringLiteral("CM"), nome, porta, QStringLiteral("10.0.0.2"), 8000};
}

} // namespace

class TesteAccao : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void uma_ligacao_por_accao();
    void guardada_derrubada_substituida_data();
    void guardada_derrubada_substituida();
    void nunca_reutilizada_data();
    void nunca_reutilizada();
    void accoes_em_paralelo_nunca_partilham();
    void cancelada_acaba_a_espera_data();
    void cancelada_acaba_a_espera();

private:
    int novas() const { return proxy_->ligacoes() - antes_; }

    CentralTeste central_;
    std::unique_ptr<ProxyFalhas> proxy_;
    std::unique_ptr<BaseTeste> base_;
    int antes_ = 0;
};

void TesteAccao::initTestCase()
{
    QVERIFY2(central_.pronta(), qPrintable(central_.erro()));
    proxy_ = std::make_unique<ProxyFalhas>(central_.host(), central_.porta());
    base_ = std::make_unique<BaseTeste>();
    BaseTeste::Central c = BaseTeste::central_de(central_);
    c.host = QStringLiteral("127.0.0.1");
    c.porta = proxy_->porta();
    base_->escrever_ini(QStringLiteral("203.0.113.7"), QString(), c);
}

void TesteAccao::init()
{
    central_.limpar();
    central_.definir_acesso(QStringLiteral("tok"), QVariant(), QVariant());
    proxy_->falhar(Falha::Nenhuma);
    // Each case begins without a kept link.
    proxy_->cortar();
    QTRY_COMPARE(proxy_->abertas(), 0);
    teste::central().esquecer_silencio();
    antes_ = proxy_->ligacoes();
}

void TesteAccao::cleanup() { proxy_->falhar(Falha::Nenhuma); }

// An add's questions share one link; the next action, on another thread,
// takes it over; idle, it is closed before the server would drop it.
void TesteAccao::uma_ligacao_por_accao()
{
    const TemposCurtos curtos;
    const db_online::Central c = teste::central();
    qint64 primeira = 0;
    {
        const db_online::Accao accao(c);
        primeira = sessao(c);
        QCOMPARE(c.verificar_bloqueio(), Resposta::Nao);
        QCOMPARE(c.proxima_porta_livre(), db_online::PORTA_MIN);
        QCOMPARE(c.verificar_disponibilidade(QStringLiteral("A_CM"), 27021, QStringLiteral("CM")).resposta,
                 Resposta::Sim);
        QCOMPARE(c.registar_tunel(linha(QStringLiteral("A_CM"), 27021)).desfecho, Desfecho::Feito);
        QCOMPARE(c.obter_auth_servidor(), QStringLiteral("tok"));
        QCOMPARE(sessao(c), primeira);
    }
    QVERIFY(primeira > 0);
    auto outra = std::async(std::launch::async, [c] {
        const db_online::Accao accao(c);
        return std::make_pair(c.remover_tunel(27021).desfecho, sessao(c));
    });
    const auto [removido, dela] = outra.get();
    QCOMPARE(removido, Desfecho::Feito);
    QCOMPARE(dela, primeira);
    // Calls without an action are each an action of their own, on the kept link too.
    QCOMPARE(sessao(c), primeira);
    QCOMPARE(novas(), 1);
    QCOMPARE(central_.linhas(QStringLiteral("SELECT nome FROM velmora")).size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(proxy_->abertas(), 0, int(db_online::tempos().repouso.count()) + FOLGA_MS);
}

// The server (or the network) dropped the kept link: the next action goes on
// on a new one and the operator never hears of it, unless something that
// could have been applied had been sent on the old one.
void TesteAccao::guardada_derrubada_substituida_data()
{
    QTest::addColumn<QString>("como");
    QTest::addColumn<QString>("operacao"); // ler, registar or remover
    QTest::addColumn<int>("desfecho");
    QTest::newRow("KILL CONNECTION, a read") << "kill"
                                             << "ler" << int(Desfecho::Feito);
    QTest::newRow("cut by the network, a write") << "cortar"
                                                 << "registar" << int(Desfecho::Feito);
    QTest::newRow("KILL CONNECTION, a removal") << "kill"
                                                << "remover" << int(Desfecho::Feito);
    QTest::newRow("dropped as a read reaches it") << "derrubar"
                                                  << "ler" << int(Desfecho::Feito);
    QTest::newRow("dropped as a write begins") << "derrubar"
                                               << "registar" << int(Desfecho::Feito);
    // Inside the transaction: told as failed, nothing kept, not sent again.
    QTest::newRow("dropped inside the transaction") << "derrubar_depois"
                                                    << "registar" << int(Desfecho::Falhou);
    // The removal's delete is its own commit: once sent, never sent again,
    // and its outcome unknown.
    QTest::newRow("dropped as a removal's delete goes") << "derrubar"
                                                        << "remover" << int(Desfecho::Desconhecido);
}

void TesteAccao::guardada_derrubada_substituida()
{
    QFETCH(QString, como);
    QFETCH(QString, operacao);
    QFETCH(int, desfecho);
    const db_online::Central c = teste::central();
    if (operacao == QLatin1String("remover"))
        central_.inserir(QStringLiteral("CM"), QStringLiteral("A_CM"), 27021, db_online::fingerprint());
    const qint64 velha = sessao(c);
    QVERIFY(velha > 0);
    QCOMPARE(proxy_->abertas(), 1);
    if (como == QLatin1String("kill")) {
        QVERIFY(central_.executar(QStringLiteral("KILL CONNECTION %1").arg(velha)));
        QTRY_COMPARE(proxy_->abertas(), 0);
    } else if (como == QLatin1String("cortar")) {
        proxy_->cortar();
    } else {
        // Inside: past START TRANSACTION and the first locking read.
        proxy_->falhar(Falha::Derrubar, como == QLatin1String("derrubar") ? 0 : 2);
    }
    if (operacao == QLatin1String("registar")) {
        const db_online::Escrita e = c.registar_tunel(linha(QStringLiteral("A_CM"), 27021));
        QCOMPARE(int(e.desfecho), desfecho);
        QCOMPARE(central_.linhas(QStringLiteral("SELECT nome FROM velmora")).size(),
                 desfecho == int(Desfecho::Feito) ? 1 : 0);
    } else if (operacao == QLatin1String("remover")) {
        const db_online::Escrita e = c.remover_tunel(27021, QStringLiteral("A_CM"));
        QCOMPARE(int(e.desfecho), desfecho);
        // The proxy dropped the link before the server had the delete.
        QCOMPARE(central_.linhas(QStringLiteral("SELECT nome FROM velmora")).size(),
                 desfecho == int(Desfecho::Feito) ? 0 : 1);
    } else {
        QCOMPARE(c.verificar_bloqueio(), Resposta::Nao);
    }
    QVERIFY(!db_online::detalhe::em_silencio(c.memoria()));
    const qint64 nova = sessao(c);
    QVERIFY(nova > 0);
    QVERIFY(nova != velha);
    QCOMPARE(novas(), 2);
}

// After a transaction that failed, was refused, or whose end is unknown, the
// link is closed: the next action opens its own.
void TesteAccao::nunca_reutilizada_data()
{
    QTest::addColumn<QString>("caso");
    QTest::addColumn<int>("desfecho");
    QTest::newRow("refused: another machine holds the name") << "recusada" << int(Desfecho::Recusado);
    QTest::newRow("the server's error") << "erro" << int(Desfecho::Falhou);
    QTest::newRow("the commit's answer lost") << "commit" << int(Desfecho::Desconhecido);
    QTest::newRow("given up at the deadline") << "prazo" << int(Desfecho::Desconhecido);
}

void TesteAccao::nunca_reutilizada()
{
    QFETCH(QString, caso);
    QFETCH(int, desfecho);
    const TemposCurtos curtos;
    const db_online::Central c = teste::central();
    central_.inserir(QStringLiteral("CM"), QStringLiteral("OUTRA_CM"), 27030, QStringLiteral("outra"));
    const qint64 velha = sessao(c);
    QVERIFY(velha > 0);
    db_online::TunelCentral t = linha(QStringLiteral("A_CM"), 27021);
    if (caso == QLatin1String("recusada"))
        t.nome = QStringLiteral("OUTRA_CM");
    else if (caso == QLatin1String("erro"))
        t.nome = QString(300, QLatin1Char('N')); // longer than the column
    else if (caso == QLatin1String("commit"))
        proxy_->falhar(Falha::PerderCommit);
    std::optional<db_online::Accao> accao;
    if (caso == QLatin1String("prazo")) {
        // The action's deadline comes before the link's own time-out.
        accao.emplace(c);
        QTest::qSleep(int(db_online::tempos().prazo.count()) - 200);
        proxy_->falhar(Falha::Atrasar, 0, 600);
    }
    QCOMPARE(int(c.registar_tunel(t).desfecho), desfecho);
    accao.reset();
    proxy_->falhar(Falha::Nenhuma);
    c.esquecer_silencio();
    const qint64 nova = sessao(c);
    QVERIFY(nova > 0);
    QVERIFY(nova != velha);
    // The row another machine holds was never touched.
    QCOMPARE(
        central_.linhas(QStringLiteral("SELECT nome FROM velmora WHERE porta=27030 AND fingerprint='outra'")).size(),
        1);
}

// Actions on several threads at once: each keeps its own link from its
// first question to its last, and no two ever hold the same one.
void TesteAccao::accoes_em_paralelo_nunca_partilham()
{
    const db_online::Central c = teste::central();
    std::mutex guarda;
    std::set<qint64> em_uso;
    std::atomic<int> partilhadas{0};
    std::atomic<int> mudadas{0};
    std::vector<std::future<void>> fs;
    for (int k = 0; k < 6; ++k) {
        fs.push_back(std::async(std::launch::async, [&, c] {
            for (int i = 0; i < 20; ++i) {
                const db_online::Accao accao(c);
                const qint64 s = sessao(c);
                {
                    const std::lock_guard<std::mutex> g(guarda);
                    partilhadas += !em_uso.insert(s).second;
                }
                c.verificar_bloqueio();
                mudadas += sessao(c) != s;
                const std::lock_guard<std::mutex> g(guarda);
                em_uso.erase(s);
            }
        }));
    }
    for (auto& f : fs)
        f.get();
    QCOMPARE(partilhadas.load(), 0);
    QCOMPARE(mudadas.load(), 0);
}

void TesteAccao::cancelada_acaba_a_espera_data()
{
    QTest::addColumn<bool>("escrita");
    QTest::newRow("a read held by the server") << false;
    QTest::newRow("a commit on its way") << true;
}

// The operator cancels the action while its question waits: the wait ends
// at once, the server is not taken for silent, and the next question is
// asked. A commit already sent is waited for: its answer decides.
void TesteAccao::cancelada_acaba_a_espera()
{
    QFETCH(bool, escrita);
    const db_online::Central c = teste::central();
    auto d = std::make_shared<base::Desistencia>();
    if (escrita)
        proxy_->falhar(Falha::AtrasarCommit, 0, 1500);
    else
        proxy_->reter("bloqueado=1");
    auto f = std::async(std::launch::async, [c, d, escrita] {
        base::definir_desistencia(d);
        const db_online::Accao accao(c);
        const int resposta = escrita ? int(c.registar_tunel(linha(QStringLiteral("A_CM"), 27021)).desfecho)
                                     : int(c.verificar_bloqueio());
        base::definir_desistencia(nullptr);
        return resposta;
    });
    QTRY_VERIFY_WITH_TIMEOUT(escrita ? proxy_->golpes() == 1 : proxy_->retido(), 10000);
    QElapsedTimer relogio;
    relogio.start();
    QVERIFY(d->cancelar());
    const int resposta = f.get();
    const qint64 ms = relogio.elapsed();
    if (escrita) {
        QCOMPARE(resposta, int(Desfecho::Feito));
        QCOMPARE(central_.linhas(QStringLiteral("SELECT nome FROM velmora")).size(), 1);
    } else {
        QCOMPARE(resposta, int(Resposta::SemResposta));
        // Far within the deadline that would have ended it otherwise.
        QVERIFY2(ms < 500 + FOLGA_MS, qPrintable(QString::number(ms)));
    }
    proxy_->libertar();
    QVERIFY(!db_online::detalhe::em_silencio(c.memoria()));
    QCOMPARE(c.verificar_bloqueio(), Resposta::Nao);
}

QTEST_GUILESS_MAIN(TesteAccao)
#include "test_accao.moc"
