// The store, the registry and VelmoraCT.toml kept in step through a link
// that fails: fixed cases of faults that once let them drift, and a seeded
// random soak with a second machine competing for the same names and ports.
#include "apoio/base_teste.h"
#include "apoio/central_teste.h"
#include "apoio/proxy_falhas.h"
#include "apoio/tuneis_teste.h"
#include "db_local/db_local.h"
#include "db_online/db_online.h"
#include "db_online/ligacao.h"
#include "tuneis/arranque.h"
#include "tuneis/config_frpc.h"
#include "tuneis/operacoes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <toml++/toml.h>

using db_local::Tunel;
using Falha = ProxyFalhas::Falha;

namespace {

const QString SERVIDOR = QStringLiteral("203.0.113.7");
const QString TOKEN = QStringLiteral("tok-central");
// The rival machine's fingerprint. Its rows go straight into the registry and must come out of
// each operation of this machine unchanged.
const QString OUTRA = QStringLiteral("fp_da_maquina_concorrente");

// Zero, also what toInt gives for text that is no number, means the platform's own step count in
// resistencia().
int passos_pedidos = 0; // --steps
quint32 semente_pedida = 0;
// Kept apart from the value, so that 0 can be given as a seed too.
bool semente_dada = false;
bool sem_falhas = false; // --no-faults: the soak's own cost, for the benchmark

QString texto(const Tunel& t)
{
    return QStringLiteral("%1@%2 %3 %4:%5")
        .arg(t.nome, QString::number(t.porta), t.categoria, t.ip_local, QString::number(t.porta_local));
}

} // namespace

class TesteConsistencia : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void resposta_perdida_data();
    void resposta_perdida();
    void conflito_no_commit_data();
    void conflito_no_commit();
    void outra_maquina_entre_a_verificacao_e_a_escrita_data();
    void outra_maquina_entre_a_verificacao_e_a_escrita();
    void remover_linha_bloqueada();
    void registo_pendente_recusado_data();
    void registo_pendente_recusado();
    void mover_sem_resposta_e_remover();
    void bloqueio_sem_resposta_data();
    void bloqueio_sem_resposta();
    void sincronizar_nao_reimporta_remocao_pendente();
    void uma_espera_por_accao();
    void servidor_lento_uma_espera_por_accao();
    void transaccao_abandonada_desfeita_pelo_servidor();
    void resistencia();

private:
    void preparar(const QList<Tunel>& tuneis);
    // This machine's central rows as "nome@porta tipo ip:porta_local".
    QStringList centrais(const QString& fp);
    QStringList locais();
    // Empty when store, file and registry agree or the pending entries name
    // every difference; else what is wrong.
    QString incoerencia(const QStringList& alheias_esperadas);

    CentralTeste central_;
    std::unique_ptr<ProxyFalhas> proxy_;
    std::unique_ptr<BaseTeste> base_;
};

// The proxy is made once and serves every test; preparar() writes its port into each new
// configuration.
void TesteConsistencia::initTestCase()
{
    QVERIFY2(central_.pronta(), qPrintable(central_.erro()));
    proxy_ = std::make_unique<ProxyFalhas>(central_.host(), central_.porta());
}

void TesteConsistencia::init()
{
    central_.limpar();
    central_.definir_acesso(TOKEN, QVariant(), QVariant());
    proxy_->falhar(Falha::Nenhuma);
}

// Qt Test runs this after a failed test too, so a fault still armed or a statement still held does
// not reach the next one. Both are lifted before the installation goes.
void TesteConsistencia::cleanup()
{
    proxy_->falhar(Falha::Nenhuma);
    proxy_->libertar();
    base_.reset();
}

// Starts a test with store, registry and file in agreement. The tunnels are written to both sides
// directly, not through tuneis::adicionar, so no fault and no pending entry can come from the
// set-up.
void TesteConsistencia::preparar(const QList<Tunel>& tuneis)
{
    base_ = std::make_unique<BaseTeste>();
    BaseTeste::Central c = BaseTeste::central_de(central_);
    // Only the address given to the program is replaced by the proxy's; central_ keeps its own
    // direct link.
    c.host = QStringLiteral("127.0.0.1");
    c.porta = proxy_->porta();
    base_->escrever_ini(SERVIDOR, QString(), c);
    teste::loja().inicializar();
    for (const Tunel& t : tuneis) {
        teste::loja().adicionar_tunel(t);
        registar_central(central_, t);
    }
    // The file is written even for an empty list, so that a test can compare its bytes before and
    // after an operation.
    QVERIFY(!tuneis::gerar_toml(teste::contexto()).bloqueado);
}

QStringList TesteConsistencia::centrais(const QString& fp)
{
    // Ordered by port, because callers compare whole lists and the order counts.
    QStringList r;
    for (const QVariantMap& l : central_.linhas(
             QStringLiteral("SELECT tipo, nome, porta, ip_local, porta_local FROM velmora WHERE fingerprint=? "
                            "ORDER BY porta"),
             {fp}))
        r << QStringLiteral("%1@%2 %3 %4:%5")
                 .arg(l.value("nome").toString(), l.value("porta").toString(), l.value("tipo").toString(),
                      l.value("ip_local").toString(), l.value("porta_local").toString());
    return r;
}

QStringList TesteConsistencia::locais()
{
    QStringList r;
    for (const Tunel& t : teste::loja().listar_tuneis())
        r << texto(t);
    return r;
}

QString TesteConsistencia::incoerencia(const QStringList& alheias_esperadas)
{
    const QList<Tunel> ls = teste::loja().listar_tuneis();
    // Per tunnel: at most one registration pending, for a tunnel the store
    // holds; every row an entry names may still be in the registry.
    QHash<QString, db_local::Pendente> registos;
    QSet<int> portas_em_acerto;
    QSet<QString> nomes_em_acerto;
    for (const db_local::Pendente& p : teste::loja().listar_pendentes()) {
        portas_em_acerto.insert(p.porta);
        nomes_em_acerto.insert(p.nome);
        for (const db_local::Chave& a : p.anteriores) {
            portas_em_acerto.insert(a.porta);
            nomes_em_acerto.insert(a.nome);
        }
        if (p.accao != db_local::Pendente::Accao::Registar)
            continue;
        if (registos.contains(p.nome))
            return QStringLiteral("dois registos pendentes para %1").arg(p.nome);
        registos.insert(p.nome, p);
        const bool local = std::any_of(ls.begin(), ls.end(), [&](const Tunel& t) { return t.nome == p.nome; });
        if (!local)
            return QStringLiteral("registo pendente de %1@%2 sem túnel local").arg(p.nome).arg(p.porta);
    }
    const QStringList cs = centrais(db_online::fingerprint());
    for (const Tunel& t : ls) {
        if (registos.contains(t.nome)) {
            const db_local::Pendente& p = registos[t.nome];
            if (p.porta != t.porta || p.categoria != t.categoria || p.ip_local != t.ip_local ||
                p.porta_local != t.porta_local)
                return QStringLiteral("pendente de %1@%2 não é o túnel local %3")
                    .arg(p.nome)
                    .arg(p.porta)
                    .arg(texto(t));
            continue;
        }
        if (!cs.contains(texto(t)))
            return QStringLiteral("túnel local %1 sem linha central: %2").arg(texto(t), cs.join(", "));
    }
    for (const QString& c : cs) {
        const QString nome = c.section('@', 0, 0);
        const int porta = c.section('@', 1).section(' ', 0, 0).toInt();
        if (portas_em_acerto.contains(porta) || nomes_em_acerto.contains(nome))
            continue;
        const bool local = std::any_of(ls.begin(), ls.end(), [&](const Tunel& t) { return texto(t) == c; });
        if (!local)
            return QStringLiteral("linha central %1 sem túnel local: %2").arg(c, locais().join(", "));
    }
    const QList<QVariantMap> repetidas =
        central_.linhas(QStringLiteral("SELECT porta FROM velmora GROUP BY porta HAVING COUNT(*) > 1"));
    if (!repetidas.isEmpty())
        return QStringLiteral("porta central repetida: %1").arg(repetidas.first().value("porta").toString());
    const QStringList alheias = centrais(OUTRA);
    if (alheias != alheias_esperadas)
        return QStringLiteral("linhas da outra máquina mudaram: %1 (esperadas %2)")
            .arg(alheias.join(", "), alheias_esperadas.join(", "));
    const QByteArray bytes = base_->ler(QStringLiteral("VelmoraCT.toml"));
    QStringList no_ficheiro;
    try {
        const toml::table tabela = toml::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
        if (const toml::array* proxies = tabela["proxies"].as_array()) {
            for (const toml::node& n : *proxies) {
                const toml::table& p = *n.as_table();
                no_ficheiro << QStringLiteral("%1@%2").arg(QString::fromStdString(p["name"].value_or(std::string())),
                                                           QString::number(p["remotePort"].value_or(0)));
            }
        }
    } catch (const toml::parse_error& e) {
        return QStringLiteral("o ficheiro não se lê: %1").arg(QString::fromUtf8(e.description().data()));
    }
    QStringList esperados;
    for (const Tunel& t : ls)
        esperados << QStringLiteral("%1@%2").arg(t.nome, QString::number(t.porta));
    std::sort(no_ficheiro.begin(), no_ficheiro.end());
    std::sort(esperados.begin(), esperados.end());
    if (no_ficheiro != esperados)
        return QStringLiteral("ficheiro %1, loja %2").arg(no_ficheiro.join(", "), esperados.join(", "));
    return QString();
}

// Two faults by three operations make six rows. Store and registry end the same in each, because
// the COMMIT does reach the server. The fault travels as an int and is cast back in the test.
void TesteConsistencia::resposta_perdida_data()
{
    QTest::addColumn<QString>("operacao");
    QTest::addColumn<int>("falha");
    QTest::addColumn<QStringList>("locais_ficam");
    QTest::addColumn<QStringList>("centrais_no_fim");

    const QStringList cm{"ACME_CM@27021 CM 10.0.0.2:8000"};
    const QStringList rt{"ACME_RT@27021 RT 10.0.0.3:8001"};
    const QStringList dois{"ACME_CM@27021 CM 10.0.0.2:8000", "ACME_RT@27022 RT 10.0.0.3:8001"};
    for (const auto& [nome, falha] : {std::pair{"COMMIT sem resposta", Falha::PerderCommit},
                                      std::pair{"COMMIT além do prazo", Falha::AtrasarCommit}}) {
        QTest::addRow("adicionar: %s", nome) << "adicionar" << int(falha) << dois << dois;
        QTest::addRow("renomear na mesma porta: %s", nome) << "editar" << int(falha) << rt << rt;
        QTest::addRow("remover: %s", nome) << "remover" << int(falha) << QStringList() << QStringList();
    }
}

// The COMMIT landed but its answer was lost (or came past the deadline):
// what the operator was told stays true, and the next contact confirms it.
void TesteConsistencia::resposta_perdida()
{
    QFETCH(QString, operacao);
    QFETCH(int, falha);
    QFETCH(QStringList, locais_ficam);
    QFETCH(QStringList, centrais_no_fim);
    const TemposCurtos curtos;
    const Tunel cm = tunel("ACME_CM", 27021, "CM");
    preparar({cm});

    // Past the deadline: the server has the COMMIT, its answer comes too late.
    proxy_->falhar(Falha(falha), 0, int(std::chrono::milliseconds(db_online::tempos().prazo).count()) + 2000);
    std::future<tuneis::RelatorioAlteracao> f = std::async(std::launch::async, [&] {
        if (operacao == "adicionar")
            return tuneis::adicionar(teste::contexto(), tunel("ACME_RT", 27022, "RT", "10.0.0.3", 8001));
        if (operacao == "editar")
            return tuneis::editar(teste::contexto(), cm, tunel("ACME_RT", 27021, "RT", "10.0.0.3", 8001));
        return tuneis::remover(teste::contexto(), cm);
    });
    const tuneis::RelatorioAlteracao r = f.get();
    QCOMPARE(r.recusa, tuneis::Recusa::Nenhuma);
    QVERIFY2(r.falhas_centrais.isEmpty(), qPrintable(r.falhas_centrais.join('\n')));
    QCOMPARE(r.por_confirmar.size(), 1);
    QVERIFY(!r.desfeito);
    QCOMPARE(locais(), locais_ficam);
    QTRY_COMPARE(centrais(db_online::fingerprint()), centrais_no_fim);
    QCOMPARE(teste::loja().listar_pendentes().size(), 1);
    QCOMPARE(incoerencia({}), QString());

    // The next contact: the registry already holds it; the entry goes.
    proxy_->falhar(Falha::Nenhuma);
    teste::central().esquecer_silencio();
    const tuneis::RelatorioAcerto acerto = tuneis::acertar_pendentes(teste::contexto());
    QCOMPARE(acerto.acertados.size(), 1);
    QVERIFY(teste::loja().listar_pendentes().isEmpty());
    QCOMPARE(centrais(db_online::fingerprint()), centrais_no_fim);
    // And a synchronisation brings back nothing the operator was told is gone.
    const tuneis::RelatorioSincronizacao s =
        tuneis::sincronizar(teste::contexto(), teste::loja().listar_tuneis(), confirmar_todos);
    QVERIFY2(!s.mudou() && s.rejeitados.isEmpty(), qPrintable(s.importados.join(", ") + s.rejeitados.join(", ")));
    QCOMPARE(locais(), locais_ficam);
    QCOMPARE(incoerencia({}), QString());
}

void TesteConsistencia::conflito_no_commit_data()
{
    QTest::addColumn<QString>("operacao");
    QTest::addColumn<int>("falha");
    QTest::addColumn<QStringList>("locais_no_fim");

    const QStringList um{"ACME_CM@27021 CM 10.0.0.2:8000"};
    const QStringList dois{"ACME_CM@27021 CM 10.0.0.2:8000", "ACME_RT@27022 RT 10.0.0.3:8001"};
    QTest::newRow("adicionar: uma vez") << "adicionar" << int(Falha::ConflitoNoCommit) << dois;
    QTest::newRow("adicionar: sempre") << "adicionar" << int(Falha::ConflitosNoCommit) << um;
    QTest::newRow("remover: uma vez") << "remover" << int(Falha::ConflitoNoCommit) << QStringList();
    QTest::newRow("remover: sempre") << "remover" << int(Falha::ConflitosNoCommit) << QStringList();
    // A server without causal reads (not a cluster) writes as before.
    QTest::newRow("adicionar: servidor sem leituras causais") << "adicionar" << int(Falha::SemLeiturasCausais) << dois;
}

// A COMMIT answered with a conflict was rolled back: an answer, never an
// unknown outcome. Run again, it lands; lost every time, nothing is kept
// and nothing is left to follow up.
void TesteConsistencia::conflito_no_commit()
{
    QFETCH(QString, operacao);
    QFETCH(int, falha);
    QFETCH(QStringList, locais_no_fim);
    const Tunel cm = tunel("ACME_CM", 27021, "CM");
    preparar({cm});
    proxy_->falhar(Falha(falha));
    const tuneis::RelatorioAlteracao r =
        operacao == "adicionar" ? tuneis::adicionar(teste::contexto(), tunel("ACME_RT", 27022, "RT", "10.0.0.3", 8001))
                                : tuneis::remover(teste::contexto(), cm);
    proxy_->falhar(Falha::Nenhuma);
    QVERIFY2(r.por_confirmar.isEmpty(), qPrintable(r.por_confirmar.join('\n')));
    QCOMPARE(r.recusa, tuneis::Recusa::Nenhuma);
    const bool sempre = Falha(falha) == Falha::ConflitosNoCommit;
    QCOMPARE(r.falhas_centrais.size(), sempre ? 1 : 0);
    QCOMPARE(locais(), locais_no_fim);
    // A removal that failed centrally is followed up; nothing else is pending.
    QCOMPARE(teste::loja().listar_pendentes().size(), sempre && operacao == "remover" ? 1 : 0);
    QCOMPARE(centrais(db_online::fingerprint()), sempre ? QStringList{texto(cm)} : locais_no_fim);
    QCOMPARE(incoerencia({}), QString());
    // Not kept for the next test: its statements are prepared already, and
    // a later test holds one back by its text.
    db_online::detalhe::tomar_guardada(teste::central().memoria());
}

// The new tunnel is ACME_RT on 27022. The first row collides by name alone, on port 27030, the
// second by port alone, under another name, so each rule is tested without help from the other.
void TesteConsistencia::outra_maquina_entre_a_verificacao_e_a_escrita_data()
{
    QTest::addColumn<QString>("nome_alheio");
    QTest::addColumn<int>("porta_alheia");
    QTest::addColumn<QString>("mensagem");
    QTest::newRow("pelo nome") << "ACME_RT" << 27030 << "Nome 'ACME_RT' já está registado (porta 27030).";
    QTest::newRow("pela porta") << "OUTRA_RT" << 27022 << "Porta 27022 já está em uso ('OUTRA_RT').";
}

// Another machine registers between our check and our insert: its row is
// never taken over, and nothing changes here.
void TesteConsistencia::outra_maquina_entre_a_verificacao_e_a_escrita()
{
    QFETCH(QString, nome_alheio);
    QFETCH(int, porta_alheia);
    QFETCH(QString, mensagem);
    preparar({});
    const QByteArray toml_antes = base_->ler(QStringLiteral("VelmoraCT.toml"));
    proxy_->reter("FOR UPDATE");
    std::future<tuneis::RelatorioAlteracao> f = std::async(std::launch::async, [] {
        return tuneis::adicionar(teste::contexto(), tunel("ACME_RT", 27022, "RT", "10.0.0.3", 8001));
    });
    QTRY_VERIFY_WITH_TIMEOUT(proxy_->retido(), 10000);
    central_.inserir("RT", nome_alheio, porta_alheia, OUTRA, 0, "10.9.9.9", 1);
    proxy_->libertar();
    const tuneis::RelatorioAlteracao r = f.get();
    QCOMPARE(r.recusa, tuneis::Recusa::Duplicado);
    QCOMPARE(r.mensagem, mensagem);
    QVERIFY(locais().isEmpty());
    QVERIFY(teste::loja().listar_pendentes().isEmpty());
    QCOMPARE(centrais(OUTRA), QStringList{QStringLiteral("%1@%2 RT 10.9.9.9:1").arg(nome_alheio).arg(porta_alheia)});
    QVERIFY(centrais(db_online::fingerprint()).isEmpty());
    QCOMPARE(base_->ler(QStringLiteral("VelmoraCT.toml")), toml_antes);
}

// A blocked machine removes the tunnel here; the blocked central row stays,
// and with it the block.
void TesteConsistencia::remover_linha_bloqueada()
{
    const Tunel cm = tunel("ACME_CM", 27021, "CM");
    preparar({});
    teste::loja().adicionar_tunel(cm);
    central_.inserir("CM", cm.nome, cm.porta, db_online::fingerprint(), 1, cm.ip_local, cm.porta_local);

    const tuneis::RelatorioAlteracao r = tuneis::remover(teste::contexto(), cm);
    QCOMPARE(r.bloqueadas.size(), 1);
    QVERIFY2(r.bloqueadas.first().contains(QStringLiteral("bloqueada pelo administrador")),
             qPrintable(r.bloqueadas.first()));
    QVERIFY(locais().isEmpty());
    QCOMPARE(central_.linhas(QStringLiteral("SELECT bloqueado FROM velmora WHERE porta=27021")).size(), 1);
    QCOMPARE(teste::central().verificar_bloqueio(), db_online::Resposta::Sim);

    // What a blocked machine still owed the registry is not registered meanwhile.
    db_local::Pendente devido;
    devido.porta = 27025;
    devido.nome = QStringLiteral("ACME_RT");
    teste::loja().guardar_pendente(devido);
    QVERIFY(tuneis::acertar_pendentes(teste::contexto()).acertados.isEmpty());
    QVERIFY(central_.linhas(QStringLiteral("SELECT 1 FROM velmora WHERE porta=27025")).isEmpty());
    QCOMPARE(teste::loja().listar_pendentes().size(), 2);
}

void TesteConsistencia::registo_pendente_recusado_data()
{
    QTest::addColumn<QString>("alheio");     // the other machine's tunnel at 27021
    QTest::addColumn<QString>("nome");       // the edit: its new name,
    QTest::addColumn<int>("porta");          // remote port
    QTest::addColumn<int>("porta_local");    // and device port
    QTest::addColumn<int>("falha");          // on the edit's own write
    QTest::addColumn<bool>("sem_ficheiro");  // VelmoraCT.toml cannot be replaced
    QTest::addColumn<int>("recusa");         // of the edit
    QTest::addColumn<QString>("conflito");   // why the registry refuses what stays pending; empty: nothing stays
    QTest::addColumn<QStringList>("no_fim"); // this machine's rows once the other frees its own

    const QString nome = QStringLiteral("Nome 'Acme_CM' já está registado (porta 27021).");
    const int nenhuma = int(Falha::Nenhuma);
    const int aceite = int(tuneis::Recusa::Nenhuma);
    QTest::newRow("editar o dispositivo: o nome é de outra")
        << "Acme_CM"
        << "Acme_CM" << 27021 << 8001 << nenhuma << false << int(tuneis::Recusa::Duplicado) << nome
        << QStringList{"Acme_CM@27021 CM 10.0.0.2:8000"};
    QTest::newRow("mudar de nome e de porta: escrita cortada")
        << "Acme_CM"
        << "Acme_RT" << 27030 << 8000 << int(Falha::CortarEscrita) << false << aceite << nome
        << QStringList{"Acme_CM@27021 CM 10.0.0.2:8000"};
    // The move takes its pending entry along: no ghost left at 27021.
    QTest::newRow("mudar de porta: a antiga é de outra") << "Outra_CM"
                                                         << "Acme_CM" << 27030 << 8000 << nenhuma << false << aceite
                                                         << QString() << QStringList{"Acme_CM@27030 CM 10.0.0.2:8000"};
    // Registered, then undone for the file: the new row goes, the entry comes back.
    QTest::newRow("mudar de porta, ficheiro impossível")
        << "Outra_CM"
        << "Acme_CM" << 27030 << 8000 << nenhuma << true << aceite << "Porta 27021 já está em uso ('Outra_CM')."
        << QStringList{"Acme_CM@27021 CM 10.0.0.2:8000"};
}

// A registration left pending (its COMMIT's answer lost, and it never
// landed), then refused because another machine took its name or port. A
// later edit of the tunnel that is refused or undone leaves exactly that
// entry; one that succeeds leaves none.
void TesteConsistencia::registo_pendente_recusado()
{
    QFETCH(QString, alheio);
    QFETCH(QString, nome);
    QFETCH(int, porta);
    QFETCH(int, porta_local);
    QFETCH(int, falha);
    QFETCH(bool, sem_ficheiro);
    QFETCH(int, recusa);
    QFETCH(QString, conflito);
    QFETCH(QStringList, no_fim);
    preparar({});
    const Tunel cm = tunel("Acme_CM", 27021, "CM");
    proxy_->falhar(Falha::PerderCommit);
    QCOMPARE(tuneis::adicionar(teste::contexto(), cm).por_confirmar.size(), 1);
    teste::central().esquecer_silencio();
    // As if the COMMIT had not landed, and the other machine registered meanwhile.
    QVERIFY(central_.executar(QStringLiteral("DELETE FROM velmora")));
    central_.inserir("CM", alheio, 27021, OUTRA, 0, "10.9.9.9", 1);
    const QList<db_local::Pendente> antes = teste::loja().listar_pendentes();
    QCOMPARE(antes.size(), 1);

    Tunel novo = cm;
    novo.nome = nome;
    novo.porta = porta;
    novo.porta_local = porta_local;
    const QString toml = base_->ficheiro(QStringLiteral("VelmoraCT.toml"));
    const QByteArray toml_antes = base_->ler(QStringLiteral("VelmoraCT.toml"));
    if (sem_ficheiro) {
        // A folder in the file's place: the atomic replacement fails.
        QVERIFY(QFile::remove(toml));
        QVERIFY(QDir().mkpath(toml));
    }
    proxy_->falhar(Falha(falha));
    const tuneis::RelatorioAlteracao r = tuneis::editar(teste::contexto(), cm, novo);
    proxy_->falhar(Falha::Nenhuma);
    QCOMPARE(int(r.recusa), recusa);
    if (sem_ficheiro) {
        QVERIFY(r.erro_ficheiro);
        QVERIFY(r.desfeito);
        QVERIFY2(r.por_desfazer.isEmpty(), qPrintable(r.por_desfazer.join('\n')));
        QVERIFY(QDir(toml).removeRecursively());
        base_->escrever(QStringLiteral("VelmoraCT.toml"), toml_antes);
    }
    const bool fica = !conflito.isEmpty();
    QCOMPARE(locais(), QStringList{texto(fica ? cm : novo)});
    if (falha != int(Falha::Nenhuma)) {
        QCOMPARE(r.falhas_centrais.size(), 1);
        QVERIFY(r.desfeito);
    }
    if (fica) {
        db_local::Pendente esperado = antes.first();
        esperado.conflito = conflito;
        QCOMPARE(teste::loja().listar_pendentes(), QList<db_local::Pendente>{esperado});
        QCOMPARE(r.nao_registados.size(), 1);
        QVERIFY(centrais(db_online::fingerprint()).isEmpty());
    } else {
        QCOMPARE(teste::loja().listar_pendentes(), QList<db_local::Pendente>());
    }
    QCOMPARE(incoerencia(centrais(OUTRA)), QString());

    // The other machine lets go: what the operator was told is what the registry gets.
    QVERIFY(central_.executar(QStringLiteral("DELETE FROM velmora WHERE fingerprint=?"), {OUTRA}));
    const tuneis::RelatorioAcerto acerto = tuneis::acertar_pendentes(teste::contexto());
    QVERIFY(acerto.nao_registados.isEmpty());
    QCOMPARE(centrais(db_online::fingerprint()), no_fim);
    QVERIFY(teste::loja().listar_pendentes().isEmpty());
    QCOMPARE(incoerencia({}), QString());
}

// A move whose answer was lost (and that never landed), then the tunnel
// removed while the move is still pending: both rows go, and a
// synchronisation brings nothing back.
void TesteConsistencia::mover_sem_resposta_e_remover()
{
    const Tunel cm = tunel("Acme_CM", 27021, "CM");
    preparar({cm});
    Tunel movido = cm;
    movido.porta = 27030;
    proxy_->falhar(Falha::PerderCommit);
    QCOMPARE(tuneis::editar(teste::contexto(), cm, movido).por_confirmar.size(), 1);
    teste::central().esquecer_silencio();
    QVERIFY(central_.executar(QStringLiteral("UPDATE velmora SET porta=27021 WHERE porta=27030")));
    QCOMPARE(incoerencia({}), QString());

    // The follow-up at the removal's start fails too, at its first write.
    proxy_->falhar(Falha::CortarEscrita);
    const tuneis::RelatorioAlteracao r = tuneis::remover(teste::contexto(), movido);
    QCOMPARE(proxy_->golpes(), 1);
    QVERIFY2(r.falhas_centrais.isEmpty(), qPrintable(r.falhas_centrais.join('\n')));
    QVERIFY(locais().isEmpty());
    QVERIFY(centrais(db_online::fingerprint()).isEmpty());
    QVERIFY(teste::loja().listar_pendentes().isEmpty());
    const tuneis::RelatorioSincronizacao s = tuneis::sincronizar(teste::contexto(), {}, confirmar_todos);
    QVERIFY2(s.importados.isEmpty(), qPrintable(s.importados.join(", ")));
    QCOMPARE(incoerencia({}), QString());
}

void TesteConsistencia::bloqueio_sem_resposta_data()
{
    QTest::addColumn<QString>("operacao");
    QTest::newRow("adicionar") << "adicionar";
    QTest::newRow("editar") << "editar";
}

// A blocked machine whose block question gets no answer: the registration
// asks again inside its own transaction and refuses; nothing changes here,
// the file least of all.
void TesteConsistencia::bloqueio_sem_resposta()
{
    QFETCH(QString, operacao);
    const Tunel cm = tunel("Acme_CM", 27021, "CM");
    preparar({cm});
    QVERIFY(central_.executar(QStringLiteral("UPDATE velmora SET bloqueado=1")));
    const QStringList antes = centrais(db_online::fingerprint());
    const QByteArray toml_antes = base_->ler(QStringLiteral("VelmoraCT.toml"));

    // No kept link: the first link the action opens is the block question's, and it is refused.
    proxy_->cortar();
    QTRY_COMPARE(proxy_->abertas(), 0);
    proxy_->falhar(Falha::Recusar);
    const tuneis::RelatorioAlteracao r =
        operacao == "adicionar"
            ? tuneis::adicionar(teste::contexto(), tunel("Acme_RT", 27022, "RT", "10.0.0.3", 8001))
            : tuneis::editar(teste::contexto(), cm, tunel("Acme_RT", 27021, "RT", "10.0.0.3", 8001));
    QCOMPARE(proxy_->golpes(), 1);
    QCOMPARE(r.recusa, tuneis::Recusa::Bloqueado);
    QCOMPARE(r.mensagem, tuneis::TEXTO_BLOQUEIO);
    QVERIFY(!r.escrito);
    QCOMPARE(locais(), QStringList{texto(cm)});
    QCOMPARE(centrais(db_online::fingerprint()), antes);
    QVERIFY(teste::loja().listar_pendentes().isEmpty());
    QCOMPARE(base_->ler(QStringLiteral("VelmoraCT.toml")), toml_antes);
}

// A removal whose central delete was cut on its way is not brought back by
// the next synchronisation, and is done at that contact.
void TesteConsistencia::sincronizar_nao_reimporta_remocao_pendente()
{
    const Tunel cm = tunel("ACME_CM", 27021, "CM");
    preparar({cm});
    proxy_->falhar(Falha::CortarEscrita);
    const tuneis::RelatorioAlteracao r = tuneis::remover(teste::contexto(), cm);
    // The delete is its own commit: once sent, its outcome is unknown.
    QCOMPARE(r.por_confirmar.size(), 1);
    QCOMPARE(centrais(db_online::fingerprint()).size(), 1);
    QCOMPARE(incoerencia({}), QString());

    // Still failing at the synchronisation: nothing is imported.
    proxy_->falhar(Falha::CortarEscrita);
    tuneis::RelatorioSincronizacao s = tuneis::sincronizar(teste::contexto(), {}, confirmar_todos);
    QVERIFY(s.importados.isEmpty());
    QCOMPARE(s.em_acerto, 1);
    QVERIFY(locais().isEmpty());
    // Answering again: the removal is done first.
    s = tuneis::sincronizar(teste::contexto(), {}, confirmar_todos);
    QVERIFY(s.importados.isEmpty());
    QCOMPARE(s.acertados, QStringList{"ACME_CM (porta 27021): removido"});
    QVERIFY(centrais(db_online::fingerprint()).isEmpty());
    QCOMPARE(incoerencia({}), QString());
}

// A silent server: one deadline for the whole action, then answers at once;
// the probe notices the server back.
void TesteConsistencia::uma_espera_por_accao()
{
    const TemposCurtos curtos;
    QList<Tunel> cinco;
    for (int i = 0; i < 5; ++i)
        cinco << tunel(QStringLiteral("T%1").arg(i), 27021 + i);
    preparar(cinco);
    proxy_->falhar(Falha::Silencio);
    QElapsedTimer t;
    t.start();
    const tuneis::Proposta p = tuneis::propor_adicao(teste::contexto());
    const tuneis::RelatorioAlteracao r = tuneis::adicionar(teste::contexto(), tunel("NOVO", p.porta));
    const qint64 ms = t.elapsed();
    QCOMPARE(p.porta, 27026);
    QCOMPARE(r.recusa, tuneis::Recusa::SemLigacao);
    // One deadline, the cut of its link and a loaded machine fit below two
    // deadlines; a second question waiting its own does not.
    const qint64 duas = 2 * std::chrono::milliseconds(db_online::tempos().prazo).count();
    QVERIFY2(ms < duas, qPrintable(QString::number(ms)));
    QVERIFY(db_online::detalhe::em_silencio(teste::central().memoria()));
    proxy_->falhar(Falha::Nenhuma);
    QTRY_VERIFY_WITH_TIMEOUT(!db_online::detalhe::em_silencio(teste::central().memoria()), 15000);
    QCOMPARE(tuneis::adicionar(teste::contexto(), tunel("NOVO", p.porta)).recusa, tuneis::Recusa::Nenhuma);

    // Start-up: the block, the pending entries and the token wait one deadline together.
    db_local::Pendente velho;
    velho.accao = db_local::Pendente::Accao::Remover;
    velho.porta = 27030;
    velho.nome = QStringLiteral("VELHO");
    teste::loja().guardar_pendente(velho);
    proxy_->falhar(Falha::Silencio);
    t.restart();
    const tuneis::Arranque a = tuneis::preparar_arranque(tuneis::Contexto(BaseTeste::recarregar()));
    QVERIFY2(t.elapsed() < duas, qPrintable(QString::number(t.elapsed())));
    QVERIFY(!a.bloqueado);
    QCOMPARE(teste::loja().listar_pendentes().size(), 1);
}

// A server that answers every packet late: each action still ends by its
// one deadline, however many questions it has, and what it left undone is
// followed up once the server is quick again.
void TesteConsistencia::servidor_lento_uma_espera_por_accao()
{
    // Each answer late by under a third of the link's time-out: no single
    // statement gives up, while an add's together outlast the deadline.
    const TemposCurtos curtos;
    const Tunel rt = tunel("ACME_RT", 27022, "RT");
    preparar({tunel("ACME_CM", 27021, "CM"), rt});
    const qint64 prazo = db_online::tempos().prazo.count();
    proxy_->falhar(Falha::Atrasar, 0, 300);
    const std::vector<std::pair<const char*, std::function<void()>>> accoes = {
        {"propor_adicao", [] { tuneis::propor_adicao(teste::contexto()); }},
        {"adicionar", [] { tuneis::adicionar(teste::contexto(), tunel("NOVO_HKV", 27023, "HKV")); }},
        {"remover", [&] { tuneis::remover(teste::contexto(), rt); }},
        {"sincronizar", [] { tuneis::sincronizar(teste::contexto(), teste::loja().listar_tuneis(), confirmar_todos); }},
        {"arranque", [] { tuneis::preparar_arranque(tuneis::Contexto(BaseTeste::recarregar())); }},
    };
    for (const auto& [nome, accao] : accoes) {
        // Asked afresh: the breaker would answer at once.
        teste::central().esquecer_silencio();
        QElapsedTimer t;
        t.start();
        accao();
        QVERIFY2(t.elapsed() < prazo + FOLGA_MS, qPrintable(QStringLiteral("%1: %2 ms").arg(nome).arg(t.elapsed())));
    }
    proxy_->falhar(Falha::Nenhuma);
    teste::central().esquecer_silencio();
    tuneis::acertar_pendentes(teste::contexto());
    QCOMPARE(incoerencia({}), QString());
}

// An edit's link vanishes between its statements and COMMIT, its server
// session left open with the row locked: the server's own time-outs roll it
// back, and another machine's write to that port goes through meanwhile.
void TesteConsistencia::transaccao_abandonada_desfeita_pelo_servidor()
{
    // The real time-outs: with 2 s a statement a loaded run under Wine gave
    // up before the commit, and the path under test never ran.
    const Tunel cm = tunel("ACME_CM", 27021, "CM");
    preparar({cm});
    proxy_->falhar(Falha::Desaparecer);
    const tuneis::RelatorioAlteracao r =
        tuneis::editar(teste::contexto(), cm, tunel("ACME_RT", 27021, "RT", "10.0.0.3", 8001));
    QCOMPARE(proxy_->golpes(), 1);
    QCOMPARE(r.por_confirmar.size(), 1);
    // The other machine waits for the lock at most until the server ends the session.
    QElapsedTimer t;
    t.start();
    QVERIFY(central_.executar(QStringLiteral("UPDATE velmora SET ip_local='10.9.9.9' WHERE porta=27021")));
    QVERIFY2(t.elapsed() < 40000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(centrais(db_online::fingerprint()), QStringList{"ACME_CM@27021 CM 10.9.9.9:8000"});
    // The next contact brings the registry in step with what the operator was told.
    QVERIFY(central_.executar(QStringLiteral("UPDATE velmora SET ip_local='10.0.0.2' WHERE porta=27021")));
    QTRY_VERIFY_WITH_TIMEOUT(!db_online::detalhe::em_silencio(teste::central().memoria()), 20000);
    QCOMPARE(tuneis::acertar_pendentes(teste::contexto()).acertados.size(), 1);
    QCOMPARE(centrais(db_online::fingerprint()), QStringList{"ACME_RT@27021 RT 10.0.0.3:8001"});
    QCOMPARE(incoerencia({}), QString());
}

// Seeded random adds, edits, removals and synchronisations through random
// faults, with another machine taking names and ports meanwhile.
void TesteConsistencia::resistencia()
{
    const quint32 semente = semente_dada ? semente_pedida : QRandomGenerator::global()->generate();
#ifdef Q_OS_WIN
    const int por_omissao = 30; // Wine's sockets and processes are slow: the same paths, fewer steps
#else
    const int por_omissao = 300;
#endif
    const int passos = passos_pedidos > 0 ? passos_pedidos : por_omissao;
    QRandomGenerator g(semente);
    preparar({});
    QStringList alheias;
    QHash<QString, int> alheias_por_nome;
    const auto nome_ao_acaso = [&] { return QStringLiteral("T%1").arg(g.bounded(14)); };
    const auto porta_ao_acaso = [&] { return 27021 + int(g.bounded(18)); };
    const auto falha_ao_acaso = [&] {
        const int n = int(g.bounded(1000));
        if (n < 550)
            return Falha::Nenhuma;
        if (n < 650)
            return Falha::Recusar;
        if (n < 780)
            return Falha::CortarEscrita;
        if (n < 930)
            return Falha::PerderCommit;
        if (n < 995)
            return Falha::Atrasar;
        return Falha::Silencio;
    };
    QElapsedTimer relogio;
    relogio.start();
    QList<qint64> duracoes;
    const auto mediana = [&] {
        std::sort(duracoes.begin(), duracoes.end());
        return duracoes.isEmpty() ? qint64(0) : duracoes[duracoes.size() / 2];
    };
    // The other machine takes a name and port where both are free.
    const auto tomar = [&](const QString& nome, int porta) {
        if (central_.executar(
                QStringLiteral("INSERT IGNORE INTO velmora (tipo, nome, porta, criador, fingerprint, "
                               "ip_local, porta_local) VALUES ('', ?, ?, 'concorrente', ?, '10.9.9.9', 1)"),
                {nome, porta, OUTRA})) {
            const QList<QVariantMap> l = central_.linhas(
                QStringLiteral("SELECT porta FROM velmora WHERE nome=? AND fingerprint=?"), {nome, OUTRA});
            if (!l.isEmpty())
                alheias_por_nome.insert(nome, l.first().value("porta").toInt());
        }
        alheias = centrais(OUTRA);
    };
    // Now and then the other machine takes the name or the port of this
    // step's tunnel while our first locking read is held: between our check
    // and our write, or during the follow-up of what is pending.
    const auto com_intruso = [&](const Tunel& alvo, const std::function<void()>& op) {
        if (g.bounded(6) != 0) {
            op();
            return;
        }
        const bool pelo_nome = g.bounded(2) == 0;
        proxy_->reter("FOR UPDATE");
        std::future<void> f = std::async(std::launch::async, op);
        while (!proxy_->retido() && f.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
        }
        if (proxy_->retido()) {
            if (pelo_nome)
                tomar(alvo.nome, porta_ao_acaso());
            else
                tomar(QStringLiteral("O%1").arg(alvo.porta), alvo.porta);
        }
        proxy_->libertar();
        f.get();
        proxy_->reter(QByteArray());
    };
    // Half the time a tunnel with a change still pending: the later steps of
    // a tunnel whose earlier answer was lost are where its entry can go astray.
    const auto ao_acaso = [&](const QList<Tunel>& ls) {
        QList<Tunel> pendentes;
        if (g.bounded(2) == 0) {
            for (const db_local::Pendente& p : teste::loja().listar_pendentes()) {
                for (const Tunel& t : ls) {
                    if (p.accao == db_local::Pendente::Accao::Registar && t.nome == p.nome)
                        pendentes << t;
                }
            }
        }
        const QList<Tunel>& de = pendentes.isEmpty() ? ls : pendentes;
        return de[int(g.bounded(qsizetype(de.size())))];
    };
    for (int passo = 0; passo < passos; ++passo) {
        QElapsedTimer duracao;
        duracao.start();
        // The other machine takes a free name and port, or drops one of its own.
        if (g.bounded(4) == 0) {
            const QString nome = QStringLiteral("T%1").arg(g.bounded(14));
            if (alheias_por_nome.contains(nome)) {
                central_.executar(QStringLiteral("DELETE FROM velmora WHERE nome=? AND fingerprint=?"), {nome, OUTRA});
                alheias_por_nome.remove(nome);
                alheias = centrais(OUTRA);
            } else {
                tomar(nome, porta_ao_acaso());
            }
        }
        const Falha falha = sem_falhas ? Falha::Nenhuma : falha_ao_acaso();
        proxy_->falhar(falha, int(g.bounded(3)), falha == Falha::Atrasar ? int(g.bounded(40)) : 0);
        const QList<Tunel> ls = teste::loja().listar_tuneis();
        const int op = int(g.bounded(100));
        QString feito;
        if (op < 40 || ls.isEmpty()) {
            const int porta = g.bounded(3) == 0 ? porta_ao_acaso() : tuneis::propor_adicao(teste::contexto()).porta;
            const Tunel t = tunel(nome_ao_acaso(), porta, QString(), QStringLiteral("10.0.0.%1").arg(g.bounded(9)));
            feito = QStringLiteral("adicionar %1").arg(texto(t));
            com_intruso(t, [&] { tuneis::adicionar(teste::contexto(), t); });
        } else if (op < 60) {
            const Tunel antigo = ao_acaso(ls);
            Tunel novo = antigo;
            novo.ip_local = QStringLiteral("10.0.1.%1").arg(g.bounded(9));
            if (g.bounded(2) == 0)
                novo.nome = nome_ao_acaso();
            // A move: the dialog keeps the port, the operations do not.
            if (g.bounded(2) == 0)
                novo.porta = g.bounded(2) == 0 ? porta_ao_acaso() : tuneis::propor_adicao(teste::contexto()).porta;
            feito = QStringLiteral("editar %1 -> %2").arg(texto(antigo), texto(novo));
            com_intruso(novo, [&] { tuneis::editar(teste::contexto(), antigo, novo); });
        } else if (op < 85) {
            const Tunel t = ao_acaso(ls);
            feito = QStringLiteral("remover %1").arg(texto(t));
            com_intruso(t, [&] { tuneis::remover(teste::contexto(), t); });
        } else {
            feito = QStringLiteral("sincronizar");
            tuneis::sincronizar(teste::contexto(), ls, confirmar_todos);
        }
        proxy_->falhar(Falha::Nenhuma);
        const QString erro = incoerencia(alheias);
        if (!erro.isEmpty())
            QFAIL(qPrintable(QStringLiteral("semente %1, passo %2 (%3, falha %4): %5")
                                 .arg(semente)
                                 .arg(passo)
                                 .arg(feito)
                                 .arg(int(falha))
                                 .arg(erro)));
        duracoes << duracao.elapsed();
        // A silent step leaves the server counted silent until the probe hears it.
        if (db_online::detalhe::em_silencio(teste::central().memoria()))
            QTRY_VERIFY_WITH_TIMEOUT(!db_online::detalhe::em_silencio(teste::central().memoria()), 20000);
    }
    // Answering again, nothing stays pending but what the other machine's
    // rows still refuse.
    proxy_->falhar(Falha::Nenhuma);
    teste::central().esquecer_silencio();
    tuneis::acertar_pendentes(teste::contexto());
    for (const db_local::Pendente& p : teste::loja().listar_pendentes()) {
        const bool alheio = std::any_of(alheias_por_nome.cbegin(), alheias_por_nome.cend(),
                                        [&](int porta) { return porta == p.porta; }) ||
                            alheias_por_nome.contains(p.nome);
        if (p.accao != db_local::Pendente::Accao::Registar || p.conflito.isEmpty() || !alheio)
            QFAIL(qPrintable(QStringLiteral("semente %1: pendente preso: %2@%3 (%4)")
                                 .arg(semente)
                                 .arg(p.nome)
                                 .arg(p.porta)
                                 .arg(p.conflito)));
    }
    QCOMPARE(incoerencia(alheias), QString());
    qInfo("semente %u: %d passos em %lld ms (mediana %lld ms)", semente, passos, relogio.elapsed(), mediana());
}

// --steps N for a long run, --seed S to repeat one.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args;
    // Starts at 0 because qExec expects the program name first in the list.
    for (int i = 0; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        // Without a value after it, the option is not taken here and goes on to Qt Test with the
        // other arguments.
        if (a == QLatin1String("--steps") && i + 1 < argc)
            passos_pedidos = QString::fromLocal8Bit(argv[++i]).toInt();
        else if (a == QLatin1String("--seed") && i + 1 < argc) {
            semente_pedida = QString::fromLocal8Bit(argv[++i]).toUInt();
            semente_dada = true;
        } else if (a == QLatin1String("--no-faults"))
            sem_falhas = true;
        else
            args << a;
    }
    // A long run outlasts Qt Test's five minutes per test function.
    if (passos_pedidos > 0 && !qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(qint64(passos_pedidos) * 2000 + 300000));
    TesteConsistencia t;
    // Runs after the time-out variable is set, so that Qt Test finds it: with --steps 1000 it is
    // 1000 * 2000 + 300000 = 2300000 ms.
    return QTest::qExec(&t, args);
}

#include "test_consistencia.moc"
