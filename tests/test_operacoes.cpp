#include "apoio/base_teste.h"
#include "apoio/central_teste.h"
#include "base/categorias.h"
#include "db_local/db_local.h"
#include "db_online/db_online.h"
#include "tuneis/config_frpc.h"
#include "tuneis/operacoes.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>
#include <memory>

using db_local::Tunel;
using tuneis::Recusa;
using tuneis::Relatorio;

namespace {

const QString SERVIDOR = QStringLiteral("203.0.113.7");
const QString TOKEN = QStringLiteral("tok-central");

Tunel tunel(const QString& nome, int porta, const QString& categoria, const QString& ip, int porta_local,
            const QString& empresa = QStringLiteral("ACME"))
{
    return Tunel{nome, porta, QStringLiteral("tcp"), categoria, empresa, ip, porta_local};
}

QStringList textos(const QList<Tunel>& ts)
{
    QStringList r;
    for (const Tunel& t : ts)
        r << QStringLiteral("%1 %2 %3 %4 %5 %6")
                 .arg(QString::number(t.porta), t.categoria, t.empresa, t.nome, t.ip_local,
                      QString::number(t.porta_local));
    return r;
}

// The store holds ACME_CM (27021); each change touches it or adds beside it.
const Tunel CM = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);

Relatorio alterar(const QString& operacao)
{
    if (operacao == QLatin1String("adicionar"))
        return tuneis::adicionar(teste::contexto(), tunel("ACME_RT", 27022, "RT", "10.0.0.3", 8001));
    if (operacao == QLatin1String("editar"))
        return tuneis::editar(teste::contexto(), CM, tunel("ACME_RT", 27021, "RT", "10.0.0.3", 8001));
    if (operacao == QLatin1String("editar_igual")) // name and port kept: the central row is updated
        return tuneis::editar(teste::contexto(), CM, tunel("ACME_CM", 27021, "CM", "10.0.0.9", 8000));
    return tuneis::remover(teste::contexto(), CM);
}

} // namespace

// The tunnel operations without any widget, on a real store, a throwaway
// MariaDB and the bytes of VelmoraCT.toml.
class TesteOperacoes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(central_.pronta(), qPrintable(central_.erro())); }
    void init();
    void cleanup();

    void adicionar_nos_tres_sitios();
    void editar_e_remover_nos_tres_sitios();
    void maquina_bloqueada_nao_altera_data();
    void maquina_bloqueada_nao_altera();
    void falha_central_desfaz_data();
    void falha_central_desfaz();
    void ficheiro_impossivel_desfaz_data();
    void ficheiro_impossivel_desfaz();
    void fora_dos_limites_do_registo_data();
    void fora_dos_limites_do_registo();
    void limites_cabem_na_coluna_central();
    void proposta_livre_nos_dois_sitios_data();
    void proposta_livre_nos_dois_sitios();
    void editar_tunel_que_ja_nao_existe();
    void sincronizar_valida_as_linhas_data();
    void sincronizar_valida_as_linhas();

private:
    void preparar(const QList<Tunel>& tuneis);
    QStringList centrais();
    QStringList locais() { return textos(teste::loja().listar_tuneis()); }
    QByteArray toml() { return base_->ler(QStringLiteral("VelmoraCT.toml")); }
    QByteArray toml_de(const QList<Tunel>& ts) { return tuneis::montar_toml(SERVIDOR, TOKEN, ts); }
    void registar_central(const Tunel& t);

    CentralTeste central_;
    std::unique_ptr<BaseTeste> base_;
};

void TesteOperacoes::init()
{
    central_.limpar();
    central_.definir_acesso(TOKEN, QVariant(), QVariant());
}

void TesteOperacoes::cleanup()
{
    central_.executar(QStringLiteral("DROP TRIGGER IF EXISTS recusa"));
    base_.reset();
}

void TesteOperacoes::preparar(const QList<Tunel>& tuneis)
{
    base_ = std::make_unique<BaseTeste>();
    base_->escrever_ini(SERVIDOR, QString(), BaseTeste::central_de(central_));
    teste::loja().inicializar();
    for (const Tunel& t : tuneis) {
        teste::loja().adicionar_tunel(t);
        registar_central(t);
    }
    QVERIFY(!tuneis::gerar_toml(teste::contexto()).bloqueado);
}

void TesteOperacoes::registar_central(const Tunel& t)
{
    central_.inserir(t.categoria, t.nome, t.porta, db_online::fingerprint(), 0, t.ip_local, t.porta_local);
}

// "port category name owner address device-port"; owner "eu" is this machine.
QStringList TesteOperacoes::centrais()
{
    QStringList r;
    const QString eu = db_online::fingerprint();
    for (const QVariantMap& l : central_.linhas(QStringLiteral(
             "SELECT tipo, nome, porta, fingerprint, ip_local, porta_local FROM velmora ORDER BY porta")))
        r << QStringLiteral("%1 %2 %3 %4 %5 %6")
                 .arg(l.value("porta").toString(), l.value("tipo").toString(), l.value("nome").toString(),
                      l.value("fingerprint").toString() == eu ? QStringLiteral("eu") : QStringLiteral("outra"),
                      l.value("ip_local").toString(), l.value("porta_local").toString());
    return r;
}

void TesteOperacoes::adicionar_nos_tres_sitios()
{
    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    preparar({cm});
    const Tunel rt = tunel("ACME_RT", 27022, "RT", "10.0.0.3", 8001);
    const Relatorio r = tuneis::adicionar(teste::contexto(), rt);
    QCOMPARE(r.recusa, Recusa::Nenhuma);
    QVERIFY(!r.erro && !r.erro_ficheiro && r.falhas_centrais.isEmpty());
    QVERIFY(r.escrito);
    QCOMPARE(locais(), textos({cm, rt}));
    QCOMPARE(centrais(), (QStringList{"27021 CM ACME_CM eu 10.0.0.2 8000", "27022 RT ACME_RT eu 10.0.0.3 8001"}));
    QCOMPARE(toml(), toml_de({cm, rt}));
}

void TesteOperacoes::editar_e_remover_nos_tres_sitios()
{
    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    const Tunel hkv = tunel("ACME_HKV_5", 27022, "HKV", "10.0.0.5", 554);
    preparar({cm, hkv});

    // The category changes, so does the name: the central row is replaced
    // under the same port.
    const Tunel rt = tunel("ACME_RT", 27021, "RT", "10.0.0.2", 8001);
    Relatorio r = tuneis::editar(teste::contexto(), cm, rt);
    QCOMPARE(r.recusa, Recusa::Nenhuma);
    QVERIFY(r.falhas_centrais.isEmpty());
    QCOMPARE(locais(), textos({rt, hkv}));
    QCOMPARE(centrais(), (QStringList{"27021 RT ACME_RT eu 10.0.0.2 8001", "27022 HKV ACME_HKV_5 eu 10.0.0.5 554"}));
    QCOMPARE(toml(), toml_de({rt, hkv}));

    r = tuneis::remover(teste::contexto(), hkv);
    QVERIFY(r.falhas_centrais.isEmpty() && !r.erro && !r.erro_ficheiro);
    QCOMPARE(locais(), textos({rt}));
    QCOMPARE(centrais(), QStringList{"27021 RT ACME_RT eu 10.0.0.2 8001"});
    QCOMPARE(toml(), toml_de({rt}));
}

void TesteOperacoes::maquina_bloqueada_nao_altera_data()
{
    QTest::addColumn<QString>("operacao");
    QTest::newRow("adicionar") << "adicionar";
    QTest::newRow("editar") << "editar";
    QTest::newRow("propor") << "propor";
}

// A blocked machine adds and edits nothing, anywhere: the block is the
// administrator's way to cut it off.
void TesteOperacoes::maquina_bloqueada_nao_altera()
{
    QFETCH(QString, operacao);
    preparar({CM});
    QVERIFY(central_.executar(QStringLiteral("UPDATE velmora SET bloqueado=1")));
    const QStringList centrais_antes = centrais();
    const QByteArray toml_antes = toml();

    if (operacao == "propor") {
        QVERIFY(tuneis::propor_adicao(teste::contexto()).bloqueado);
    } else {
        const Relatorio r = alterar(operacao);
        QCOMPARE(r.recusa, Recusa::Bloqueado);
        QCOMPARE(r.mensagem, QStringLiteral("Esta maquina esta sem acesso, contacte o administrador!"));
    }
    QCOMPARE(locais(), textos({CM}));
    QCOMPARE(centrais(), centrais_antes);
    QCOMPARE(toml(), toml_antes);
}

void TesteOperacoes::falha_central_desfaz_data()
{
    QTest::addColumn<QString>("operacao");
    QTest::addColumn<QString>("gatilho"); // the central statement that fails
    QTest::newRow("adicionar") << "adicionar"
                               << "INSERT";
    QTest::newRow("editar: registo") << "editar"
                                     << "INSERT";
    QTest::newRow("editar: remoção da linha anterior") << "editar"
                                                       << "DELETE";
    QTest::newRow("editar sem mudar a chave") << "editar_igual"
                                              << "UPDATE";
}

// The central write fails after the local change: the local change is
// undone, so that a port is never used here and free centrally.
void TesteOperacoes::falha_central_desfaz()
{
    QFETCH(QString, operacao);
    QFETCH(QString, gatilho);
    preparar({CM});
    const QStringList centrais_antes = centrais();
    const QByteArray toml_antes = toml();
    QVERIFY(central_.executar(QStringLiteral("CREATE TRIGGER recusa BEFORE %1 ON velmora FOR EACH ROW "
                                             "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'recusado'")
                                  .arg(gatilho)));
    const Relatorio r = alterar(operacao);

    QCOMPARE(r.recusa, Recusa::Nenhuma);
    QCOMPARE(r.falhas_centrais.size(), 1);
    QVERIFY2(r.falhas_centrais.first().contains(QStringLiteral("recusado")), qPrintable(r.falhas_centrais.first()));
    QVERIFY(r.desfeito);
    QVERIFY(!r.escrito);
    QCOMPARE(locais(), textos({CM}));
    QCOMPARE(centrais(), centrais_antes);
    QCOMPARE(toml(), toml_antes);
}

void TesteOperacoes::ficheiro_impossivel_desfaz_data()
{
    QTest::addColumn<QString>("operacao");
    QTest::newRow("adicionar") << "adicionar";
    QTest::newRow("editar") << "editar";
    QTest::newRow("remover") << "remover";
}

// VelmoraCT.toml cannot be replaced: the store and the registry are put
// back, so that the three never disagree.
void TesteOperacoes::ficheiro_impossivel_desfaz()
{
    QFETCH(QString, operacao);
    preparar({CM});
    const QStringList centrais_antes = centrais();
    // A folder in the file's place: the atomic replacement fails.
    QVERIFY(QFile::remove(base_->ficheiro(QStringLiteral("VelmoraCT.toml"))));
    QVERIFY(QDir().mkpath(base_->ficheiro(QStringLiteral("VelmoraCT.toml"))));

    const Relatorio r = alterar(operacao);

    QVERIFY(r.erro_ficheiro);
    QVERIFY(r.desfeito);
    QVERIFY2(r.por_desfazer.isEmpty(), qPrintable(r.por_desfazer.join('\n')));
    QCOMPARE(locais(), textos({CM}));
    QCOMPARE(centrais(), centrais_antes);
}

void TesteOperacoes::fora_dos_limites_do_registo_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QString>("empresa");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("texto");

    const QString longo = QString(base::NOME_MAX - 2, QLatin1Char('E'));
    QTest::newRow("nome maior que a coluna") << longo + "_CM"
                                             << "ACME"
                                             << "10.0.0.1"
                                             << "a BD central aceita até 191";
    QTest::newRow("empresa longa") << "X_CM" << QString(base::EMPRESA_MAX + 1, QLatin1Char('E')) << "10.0.0.1"
                                   << "o máximo é 122";
    QTest::newRow("endereço longo") << "X_CM"
                                    << "X" << QString(base::ENDERECO_MAX + 1, QLatin1Char('1')) << "o máximo é 64";
}

// What the registry cannot hold is refused before any write, here or there.
void TesteOperacoes::fora_dos_limites_do_registo()
{
    QFETCH(QString, nome);
    QFETCH(QString, empresa);
    QFETCH(QString, ip);
    QFETCH(QString, texto);
    preparar({});
    const QByteArray toml_antes = toml();
    const Relatorio r = tuneis::adicionar(teste::contexto(), tunel(nome, 27021, "CM", ip, 8000, empresa));
    QCOMPARE(r.recusa, Recusa::Invalido);
    QVERIFY2(r.mensagem.contains(texto), qPrintable(r.mensagem));
    QCOMPARE(locais(), QStringList());
    QCOMPARE(centrais(), QStringList());
    QCOMPARE(toml(), toml_antes);
}

// The limits follow the central table as an administrator creates it, and
// the longest name the dialog can derive from them fits its column.
void TesteOperacoes::limites_cabem_na_coluna_central()
{
    QFile sql(QStringLiteral(VELMORA_SOURCE_DIR "/sql/central.sql"));
    QVERIFY(sql.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("\\bnome\\s+VARCHAR\\((\\d+)\\)")).match(QString::fromUtf8(sql.readAll()));
    QVERIFY(m.hasMatch());
    QCOMPARE(m.captured(1).toInt(), base::NOME_MAX);

    const QString empresa(base::EMPRESA_MAX, QLatin1Char('E'));
    const QString ip(base::ENDERECO_MAX, QLatin1Char('1'));
    for (const auto& [tipo, porta] : base::TIPOS)
        QVERIFY2(base::nome_tunel(empresa, tipo, ip).size() <= base::NOME_MAX, qPrintable(tipo));
}

void TesteOperacoes::proposta_livre_nos_dois_sitios_data()
{
    QTest::addColumn<QList<int>>("outras"); // ports other machines hold
    QTest::addColumn<QList<int>>("locais"); // ports only the store uses
    QTest::addColumn<int>("proposta");

    QTest::newRow("tudo livre") << QList<int>{} << QList<int>{} << 27021;
    QTest::newRow("a seguinte à local é de outra máquina") << QList<int>{27022} << QList<int>{27021} << 27023;
    QTest::newRow("alternadas") << QList<int>{27022, 27024} << QList<int>{27021, 27023} << 27025;
}

// Past a port the store already uses, the registry is asked again: the next
// port may be another machine's.
void TesteOperacoes::proposta_livre_nos_dois_sitios()
{
    QFETCH(QList<int>, outras);
    QFETCH(QList<int>, locais);
    QFETCH(int, proposta);
    preparar({});
    for (int p : outras)
        central_.inserir("CM", QStringLiteral("O%1").arg(p), p, "outra");
    for (int p : locais)
        teste::loja().adicionar_tunel(tunel(QStringLiteral("L%1").arg(p), p, "", "10.0.0.1", 80));
    const tuneis::Proposta r = tuneis::propor_adicao(teste::contexto());
    QVERIFY(!r.bloqueado);
    QCOMPARE(r.porta, proposta);
}

// Another window removed the tunnel meanwhile: nothing changes centrally.
void TesteOperacoes::editar_tunel_que_ja_nao_existe()
{
    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    preparar({cm});
    QVERIFY(teste::loja().remover_tunel(cm.nome));
    const QStringList centrais_antes = centrais();
    const Relatorio r = tuneis::editar(teste::contexto(), cm, tunel("ACME_RT", 27021, "RT", "10.0.0.2", 8001));
    QCOMPARE(r.recusa, Recusa::NaoExiste);
    QCOMPARE(r.mensagem, QStringLiteral("O túnel já não existe; a lista foi recarregada."));
    QCOMPARE(centrais(), centrais_antes);
    QCOMPARE(locais(), QStringList());
}

void TesteOperacoes::sincronizar_valida_as_linhas_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<int>("porta");
    QTest::addColumn<QVariant>("porta_local");
    QTest::addColumn<QString>("motivo"); // empty: imported

    QTest::newRow("porta remota zero") << "A_CM" << 0 << QVariant(8000) << "porta remota 0 inválida";
    QTest::newRow("porta remota acima de 65535") << "A_CM" << 70000 << QVariant(8000) << "porta remota 70000 inválida";
    QTest::newRow("porta remota negativa") << "A_CM" << -5 << QVariant(8000) << "porta remota -5 inválida";
    QTest::newRow("porta do dispositivo negativa")
        << "A_CM" << 27030 << QVariant(-1) << "porta do dispositivo -1 inválida";
    QTest::newRow("porta do dispositivo acima de 65535")
        << "A_CM" << 27030 << QVariant(65536) << "porta do dispositivo 65536 inválida";
    QTest::newRow("sem nome") << "" << 27030 << QVariant(8000) << "sem nome";
    QTest::newRow("fora da gama do registo, de um administrador") << "A_CM" << 26000 << QVariant(8000) << "";
    QTest::newRow("nome fora da regra") << "qualquer" << 27030 << QVariant() << "";
}

// Rows from the registry are checked before import; those that fail are
// listed with the reason and leave the store and the file alone.
void TesteOperacoes::sincronizar_valida_as_linhas()
{
    QFETCH(QString, nome);
    QFETCH(int, porta);
    QFETCH(QVariant, porta_local);
    QFETCH(QString, motivo);
    preparar({});
    const QByteArray toml_antes = toml();
    central_.inserir("CM", nome, porta, db_online::fingerprint(), 0, "10.0.0.9", porta_local);

    const Relatorio r = tuneis::sincronizar(teste::contexto(), {});
    QCOMPARE(r.recusa, Recusa::Nenhuma);
    QVERIFY(!r.erro);
    if (motivo.isEmpty()) {
        QCOMPARE(r.importados, QStringList{nome});
        QVERIFY(r.rejeitados.isEmpty());
        QCOMPARE(teste::loja().listar_tuneis().size(), 1);
        QCOMPARE(teste::loja().listar_tuneis().first().porta, porta);
        return;
    }
    QVERIFY(r.importados.isEmpty());
    QCOMPARE(r.rejeitados.size(), 1);
    QVERIFY2(r.rejeitados.first().endsWith(QStringLiteral(": ") + motivo), qPrintable(r.rejeitados.first()));
    QCOMPARE(locais(), QStringList());
    QCOMPARE(toml(), toml_antes);
}

QTEST_GUILESS_MAIN(TesteOperacoes)
#include "test_operacoes.moc"
