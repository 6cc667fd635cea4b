/*
 * Runs the tunnel operations against three places that must agree, the local store, the central
 * table and VelmoraCT.toml, and checks what each outcome leaves in them. init() clears the central
 * database and sets the token; a case then calls preparar(), which makes a fresh folder and ini,
 * fills the store and the registry and writes the first file. The usual path is to copy the
 * central rows and the file, provoke a failure, run one operation, and compare the report and then
 * the three places. The central server is shared by the cases, so cleanup() must take away what a
 * case adds to it besides rows.
 */
#include "apoio/base_teste.h"
#include "apoio/central_teste.h"
#include "apoio/tuneis_teste.h"
#include "base/categorias.h"
#include "base/erros.h"
#include "base/trabalho.h"
#include "db_local/db_local.h"
#include "db_online/db_online.h"
#include "tuneis/config_frpc.h"
#include "tuneis/operacoes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>
#include <memory>

using db_local::Tunel;
using tuneis::Recusa;
using tuneis::RelatorioAlteracao;
using tuneis::RelatorioSincronizacao;

namespace {

const QString SERVIDOR = QStringLiteral("203.0.113.7");
// init() puts it in the central database and toml_de() expects it in the file. It is not passed to
// escrever_ini(), so the first file can only have it from the registry.
const QString TOKEN = QStringLiteral("tok-central");

// The store holds ACME_CM (27021); each change touches it or adds beside it.
const Tunel CM = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);

// Turns the operation word of a data row into a call, with CM as the tunnel to change. The new
// tunnel has the same name, ACME_RT, whether added or edited, so one foreign row with that name
// blocks both.
RelatorioAlteracao alterar(const QString& operacao)
{
    if (operacao == QLatin1String("adicionar"))
        return tuneis::adicionar(teste::contexto(), tunel("ACME_RT", 27022, "RT", "10.0.0.3", 8001));
    // Port 27021 is kept while name and category change, so the registry replaces the row under
    // the same port.
    if (operacao == QLatin1String("editar"))
        return tuneis::editar(teste::contexto(), CM, tunel("ACME_RT", 27021, "RT", "10.0.0.3", 8001));
    if (operacao == QLatin1String("editar_igual")) // name and port kept: the central row is updated
        return tuneis::editar(teste::contexto(), CM, tunel("ACME_CM", 27021, "CM", "10.0.0.9", 8000));
    // Reached by "remover", and by a word not listed above: a misspelt operation in a data row
    // would remove CM.
    return tuneis::remover(teste::contexto(), CM);
}

} // namespace

// Lets a Tunel travel in a QVariant, which QTest needs for the Tunel columns of
// editar_na_mesma_chave(). It has to stand at global scope and before the first such use.
Q_DECLARE_METATYPE(db_local::Tunel)

// The tunnel operations without any widget, on a real store, a throwaway
// MariaDB and the bytes of VelmoraCT.toml.
class TesteOperacoes : public QObject
{
    Q_OBJECT

private slots:
    // A failure in initTestCase() stops the whole run, so the cases below may take the central
    // server for granted.
    void initTestCase() { QVERIFY2(central_.pronta(), qPrintable(central_.erro())); }
    void init();
    void cleanup();

    void adicionar_nos_tres_sitios();
    void cancelada_nada_muda_data();
    void cancelada_nada_muda();
    void editar_e_remover_nos_tres_sitios();
    void editar_na_mesma_chave_data();
    void editar_na_mesma_chave();
    void erro_local_nada_muda_data();
    void erro_local_nada_muda();
    void maquina_bloqueada_nao_altera_data();
    void maquina_bloqueada_nao_altera();
    void recusa_nao_altera_data();
    void recusa_nao_altera();
    void falha_central_desfaz_data();
    void falha_central_desfaz();
    void falha_central_ao_remover_mantem_data();
    void falha_central_ao_remover_mantem();
    void ficheiro_impossivel_desfaz_data();
    void ficheiro_impossivel_desfaz();
    void fora_dos_limites_centrais_data();
    void fora_dos_limites_centrais();
    void limites_cabem_na_coluna_central();
    void proposta_livre_nos_dois_sitios_data();
    void proposta_livre_nos_dois_sitios();
    void editar_tunel_que_ja_nao_existe();
    void sincronizar_sem_alteracoes();
    void sincronizar_importa_data();
    void sincronizar_importa();
    void sincronizar_passa_conflito_local();
    void sincronizar_valida_as_linhas_data();
    void sincronizar_valida_as_linhas();
    void sincronizar_inundada();
    void sincronizar_empresa_do_primeiro();
    void sincronizar_cancelada_antes_de_importar();

private:
    void preparar(const QList<Tunel>& tuneis);
    QByteArray toml() { return base_->ler(QStringLiteral("VelmoraCT.toml")); }
    int id_central(int porta);
    // The expected bytes come from the program's own montar_toml(), so comparing with them checks
    // which tunnels are in the file, their order, the server and the token, but not the format
    // itself.
    QByteArray toml_de(const QList<Tunel>& ts) { return tuneis::montar_toml(SERVIDOR, TOKEN, ts); }

    // One server for the whole run; init() and cleanup() bring it back to a known state around
    // each case.
    CentralTeste central_;
    // Made anew by preparar() and dropped by cleanup(), so no local file passes from one case to
    // the next.
    std::unique_ptr<BaseTeste> base_;
};

// The token is set after the clearing, so that it is there when preparar() has the first file
// generated.
void TesteOperacoes::init()
{
    central_.limpar();
    central_.definir_acesso(TOKEN, QVariant(), QVariant());
}

// Runs after a failed case too. A trigger left behind would make the central writes of the next
// case fail; IF EXISTS is for the cases that create none.
void TesteOperacoes::cleanup()
{
    central_.executar(QStringLiteral("DROP TRIGGER IF EXISTS recusa"));
    base_.reset();
}

// The order matters. The folder and the ini come first, because the store and the central access
// are used right after; the file comes last, because it is made from what the store then holds.
// Cases that need the places to differ change them afterwards.
void TesteOperacoes::preparar(const QList<Tunel>& tuneis)
{
    base_ = std::make_unique<BaseTeste>();
    base_->escrever_ini(SERVIDOR, QString(), BaseTeste::central_de(central_));
    teste::loja().inicializar();
    for (const Tunel& t : tuneis) {
        teste::loja().adicionar_tunel(t);
        registar_central(central_, t);
    }
    // A blocked machine gets no file here, so a case that tests the block sets it only after this
    // helper.
    QVERIFY(!tuneis::gerar_toml(teste::contexto()).bloqueado);
}

// Gives the id of the row at a port, or -1 when there is none. Comparing ids before and after
// tells an UPDATE from a DELETE followed by an INSERT, which leave the same visible columns.
int TesteOperacoes::id_central(int porta)
{
    const QList<QVariantMap> l = central_.linhas(QStringLiteral("SELECT id FROM velmora WHERE porta=?"), {porta});
    return l.isEmpty() ? -1 : l.first().value("id").toInt();
}

void TesteOperacoes::adicionar_nos_tres_sitios()
{
    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    preparar({cm});
    const Tunel rt = tunel("ACME_RT", 27022, "RT", "10.0.0.3", 8001);
    const RelatorioAlteracao r = tuneis::adicionar(teste::contexto(), rt);
    // No refusal does not mean success: erro_local_nada_muda() gets Nenhuma together with an
    // error. Hence the checks on the other fields.
    QCOMPARE(r.recusa, Recusa::Nenhuma);
    QVERIFY(!r.erro && !r.erro_ficheiro && r.falhas_centrais.isEmpty());
    QVERIFY(r.escrito);
    QCOMPARE(locais(), textos_locais({cm, rt}));
    // A central row reads as port, category, name, owner, device address and device port. The
    // owner is "eu" for this machine's rows, and absent values read NULL.
    QCOMPARE(centrais(central_),
             (QStringList{"27021 CM ACME_CM eu 10.0.0.2 8000", "27022 RT ACME_RT eu 10.0.0.3 8001"}));
    QCOMPARE(toml(), toml_de({cm, rt}));
}

void TesteOperacoes::cancelada_nada_muda_data()
{
    QTest::addColumn<QString>("operacao");
    QTest::newRow("adicionar") << "adicionar";
    QTest::newRow("editar") << "editar";
    QTest::newRow("remover") << "remover";
}

// The operator cancelled while it waited: the change is not applied
// anywhere, and the report says so.
void TesteOperacoes::cancelada_nada_muda()
{
    QFETCH(QString, operacao);
    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    preparar({cm});
    const QByteArray antes = toml();
    auto d = std::make_shared<base::Desistencia>();
    // True because the change has not begun; after aplicar() the same call gives false, as the end
    // of this case shows.
    QVERIFY(d->cancelar());
    // The operations take no cancel argument: they find it through this setting. It has to be
    // cleared afterwards, or the next operation would find itself cancelled as well.
    base::definir_desistencia(d.get());
    RelatorioAlteracao r;
    if (operacao == "adicionar")
        r = tuneis::adicionar(teste::contexto(), tunel("ACME_RT", 27022, "RT", "10.0.0.3", 8001));
    else if (operacao == "editar")
        r = tuneis::editar(teste::contexto(), cm, tunel("ACME_RT", 27021, "RT", "10.0.0.2", 8001));
    else
        r = tuneis::remover(teste::contexto(), cm);
    base::definir_desistencia(nullptr);
    QVERIFY(r.cancelada);
    // A cancellation is an outcome of its own, reported without an error and with nothing left to
    // confirm.
    QVERIFY(!r.erro && r.falhas_centrais.isEmpty() && r.por_confirmar.isEmpty());
    QCOMPARE(locais(), textos_locais({cm}));
    QCOMPARE(centrais(central_), QStringList{"27021 CM ACME_CM eu 10.0.0.2 8000"});
    QCOMPARE(toml(), antes);
    // Once the change is under way a cancel comes too late.
    auto tarde = std::make_shared<base::Desistencia>();
    // aplicar() and cancelar() exclude each other: whichever succeeds first decides, and the other
    // then returns false.
    QVERIFY(tarde->aplicar());
    QVERIFY(!tarde->cancelar());
}

void TesteOperacoes::editar_e_remover_nos_tres_sitios()
{
    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    const Tunel hkv = tunel("ACME_HKV_5", 27022, "HKV", "10.0.0.5", 554);
    preparar({cm, hkv});
    central_.inserir("CM", "OUTRA_CM", 27100, "outra"); // another machine's, left alone

    // The category changes, so does the name: the central row is replaced
    // under the same port.
    const Tunel rt = tunel("ACME_RT", 27021, "RT", "10.0.0.2", 8001);
    // Taken before the edit, since the port stays 27021 and only the id can show that the row is a
    // new one.
    const int id_antes = id_central(27021);
    RelatorioAlteracao r = tuneis::editar(teste::contexto(), cm, rt);
    QCOMPARE(r.recusa, Recusa::Nenhuma);
    QVERIFY(r.falhas_centrais.isEmpty());
    QCOMPARE(locais(), textos_locais({rt, hkv}));
    QCOMPARE(centrais(central_),
             (QStringList{"27021 RT ACME_RT eu 10.0.0.2 8001", "27022 HKV ACME_HKV_5 eu 10.0.0.5 554",
                          "27100 CM OUTRA_CM outra NULL NULL"}));
    QVERIFY(id_central(27021) != id_antes); // removed and registered again
    QCOMPARE(toml(), toml_de({rt, hkv}));

    // The second operation starts from what the edit left, so it also shows that store and
    // registry were in step after it.
    r = tuneis::remover(teste::contexto(), hkv);
    QVERIFY(r.falhas_centrais.isEmpty() && !r.erro && !r.erro_ficheiro);
    QCOMPARE(locais(), textos_locais({rt}));
    QCOMPARE(centrais(central_),
             (QStringList{"27021 RT ACME_RT eu 10.0.0.2 8001", "27100 CM OUTRA_CM outra NULL NULL"}));
    QCOMPARE(toml(), toml_de({rt}));
}

void TesteOperacoes::editar_na_mesma_chave_data()
{
    QTest::addColumn<Tunel>("antigo");
    QTest::addColumn<Tunel>("novo");
    const Tunel hkv = tunel("ACME_HKV_7", 27022, "HKV", "10.0.0.7", 554);
    // Even an edit that changes nothing must go through, because the case spoils the central row
    // and the file beforehand.
    QTest::newRow("sem mudar") << hkv << hkv;
    // Stored before the limit: kept whole, as the name is.
    const QString empresa(base::EMPRESA_MAX + 8, QLatin1Char('E'));
    // The company has 122 + 8 = 130 characters, over its limit, while the name adds "_HKV_7" and
    // has 136, within the 191 of the column.
    const Tunel longo = tunel(empresa + "_HKV_7", 27022, "HKV", "10.0.0.7", 554, empresa);
    Tunel outro_ip = longo;
    // The new address ends in 7 as the old one did, so the HKV name still follows from it and the
    // key does not move.
    outro_ip.ip_local = QStringLiteral("10.1.0.7");
    QTest::newRow("empresa guardada mais longa que o limite") << longo << outro_ip;
}

// Same name and port: the central row is updated in place, with its id, and
// the file written again.
void TesteOperacoes::editar_na_mesma_chave()
{
    QFETCH(Tunel, antigo);
    QFETCH(Tunel, novo);
    preparar({antigo});
    // Emptied so that the edit has something to put back: without this, a central update that did
    // nothing would pass in the row that changes nothing.
    central_.executar(QStringLiteral("UPDATE velmora SET ip_local=NULL, porta_local=NULL"));
    // The same for the file: only a real rewrite gets rid of this marker.
    base_->escrever(QStringLiteral("VelmoraCT.toml"), "antigo\r\n");
    const int id_antes = id_central(27022);

    const RelatorioAlteracao r = tuneis::editar(teste::contexto(), antigo, novo);

    QCOMPARE(r.recusa, Recusa::Nenhuma);
    QVERIFY(r.falhas_centrais.isEmpty() && !r.erro && !r.erro_ficheiro);
    QCOMPARE(locais(), textos_locais({novo}));
    QCOMPARE(centrais(central_), QStringList{QStringLiteral("27022 HKV %1 eu %2 554").arg(novo.nome, novo.ip_local)});
    // The same id means that the row was updated and not replaced.
    QCOMPARE(id_central(27022), id_antes);
    QCOMPARE(toml(), toml_de({novo}));
}

void TesteOperacoes::erro_local_nada_muda_data()
{
    QTest::addColumn<QString>("operacao");
    QTest::newRow("adicionar") << "adicionar";
    QTest::newRow("editar") << "editar";
}

// The store refuses a name it holds and the registry does not: nothing is
// registered, the former central row keeps its port, the file stays.
void TesteOperacoes::erro_local_nada_muda()
{
    QFETCH(QString, operacao);
    // On port 27030, away from the ports the operations ask for, so that only the name can clash.
    const Tunel rt = tunel("ACME_RT", 27030, "RT", "10.0.0.3", 8001);
    preparar({CM});
    teste::loja().adicionar_tunel(rt); // only here
    // The store has just changed, so the file is generated again; otherwise the copy taken below
    // would not match the store.
    QVERIFY(!tuneis::gerar_toml(teste::contexto()).bloqueado);
    const QStringList centrais_antes = centrais(central_);
    const int id_antes = id_central(27021);
    const QByteArray toml_antes = toml();

    // Both operations want the name ACME_RT. The registry has no such row and lets it pass, and
    // the store's unique index is what stops it.
    const RelatorioAlteracao r =
        operacao == "adicionar"
            ? tuneis::adicionar(teste::contexto(), tunel("ACME_RT", 27022, "RT", "10.0.0.5", 8001))
            : tuneis::editar(teste::contexto(), CM, tunel("ACME_RT", 27021, "RT", "10.0.0.2", 8001));

    // The central check found nothing against the change, so this is an error and not a refusal.
    QCOMPARE(r.recusa, Recusa::Nenhuma);
    QVERIFY(r.erro);
    // SQLite's own words, naming the column: another local error would not do.
    QVERIFY2(base::descrever(r.erro).contains(QStringLiteral("UNIQUE constraint failed: tuneis.nome")),
             qPrintable(base::descrever(r.erro)));
    QCOMPARE(locais(), textos_locais({CM, rt}));
    QCOMPARE(centrais(central_), centrais_antes);
    // The edit must not have deleted and re-created the central row on its way to the local
    // failure.
    QCOMPARE(id_central(27021), id_antes);
    QCOMPARE(toml(), toml_antes);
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
    // Set straight in the table, as an administrator would, and only after preparar(), which
    // requires a machine that is not blocked.
    QVERIFY(central_.executar(QStringLiteral("UPDATE velmora SET bloqueado=1")));
    const QStringList centrais_antes = centrais(central_);
    const QByteArray toml_antes = toml();

    // A proposal writes nothing, but it must already report the block; the three comparisons below
    // are shared with the real changes.
    if (operacao == "propor") {
        QVERIFY(tuneis::propor_adicao(teste::contexto()).bloqueado);
    } else {
        const RelatorioAlteracao r = alterar(operacao);
        QCOMPARE(r.recusa, Recusa::Bloqueado);
        QCOMPARE(r.mensagem, QStringLiteral("Esta maquina esta sem acesso, contacte o administrador!"));
    }
    QCOMPARE(locais(), textos_locais({CM}));
    QCOMPARE(centrais(central_), centrais_antes);
    QCOMPARE(toml(), toml_antes);
}

void TesteOperacoes::recusa_nao_altera_data()
{
    QTest::addColumn<QString>("operacao");
    QTest::addColumn<QString>("caso");
    // An int, so that the enumeration needs no metatype of its own; casos compare it after a cast.
    QTest::addColumn<int>("recusa");
    QTest::addColumn<QString>("mensagem"); // the refusal's words begin so

    // The port in the message is that of the foreign row which the case inserts, 27500.
    const QString outra = QStringLiteral("Nome 'ACME_RT' já está registado (porta 27500).");
    const QString sem_ligacao = QStringLiteral("Sem ligação ao servidor central:\n");
    QTest::newRow("adicionar: nome de outra máquina") << "adicionar"
                                                      << "nome_de_outra" << int(Recusa::Duplicado) << outra;
    QTest::newRow("editar: nome de outra máquina") << "editar"
                                                   << "nome_de_outra" << int(Recusa::Duplicado) << outra;
    // RT_Web allows one tunnel per machine. The one that fills it, on port 27601, exists only
    // centrally, so the limit has to be counted in the registry and not in the store.
    QTest::newRow("adicionar: limite da categoria")
        << "adicionar_web"
        << "limite" << int(Recusa::Limite)
        << "Esta máquina já tem um túnel 'RT_Web' registado:\n'VELHO_RT_Web' na porta 27601.";
    QTest::newRow("adicionar: sem ligação") << "adicionar"
                                            << "sem_ligacao" << int(Recusa::SemLigacao) << sem_ligacao;
    QTest::newRow("editar: sem ligação") << "editar"
                                         << "sem_ligacao" << int(Recusa::SemLigacao) << sem_ligacao;
    QTest::newRow("sincronizar: sem ligação") << "sincronizar"
                                              << "sem_ligacao" << int(Recusa::SemLigacao) << sem_ligacao;
    // One blocked row is enough: only the extra CM_Web row is inserted with the flag, and the row
    // of ACME_CM stays clear.
    QTest::newRow("sincronizar: bloqueada")
        << "sincronizar"
        << "bloqueada" << int(Recusa::Bloqueado) << "Esta maquina esta sem acesso, contacte o administrador!";
}

// A refusal leaves the store, the central rows and the file exactly as they
// were; a synchronisation imports nothing.
void TesteOperacoes::recusa_nao_altera()
{
    QFETCH(QString, operacao);
    QFETCH(QString, caso);
    QFETCH(int, recusa);
    QFETCH(QString, mensagem);
    preparar({CM});
    // A row of this machine the store lacks: a synchronisation that went on
    // would import it.
    central_.inserir("CM_Web", "ACME_CM_Web", 27600, db_online::fingerprint(), caso == "bloqueada" ? 1 : 0, "10.0.0.6",
                     7007);
    // Another machine's row with the very name that alterar() asks for.
    central_.inserir("RT", "ACME_RT", 27500, "outra");
    if (caso == "limite")
        central_.inserir("RT_Web", "VELHO_RT_Web", 27601, db_online::fingerprint());
    // Read through central_, which does not depend on the ini, so the comparison still works once
    // the program has been cut off from the server.
    const QStringList centrais_antes = centrais(central_);
    // A row deleted and inserted again would look the same in centrais(); its id would not.
    const QList<QVariantMap> ids_antes = central_.linhas(QStringLiteral("SELECT id FROM velmora ORDER BY id"));
    const QByteArray toml_antes = toml();
    if (caso == "sem_ligacao")
        base_->escrever_ini(SERVIDOR, QString(), BaseTeste::central_recusada());

    // The part common to both kinds of report, so that one set of checks serves changes and
    // synchronisations. The imported names exist only in the second kind and are kept apart.
    tuneis::RelatorioComum r;
    QStringList importados;
    if (operacao == "sincronizar") {
        // The confirmation accepts whatever is offered, so only the refusal can keep the extra row
        // out.
        const RelatorioSincronizacao s = tuneis::sincronizar(teste::contexto(), {CM}, confirmar_todos);
        r = s;
        importados = s.importados;
    } else if (operacao == "adicionar_web")
        r = tuneis::adicionar(teste::contexto(), tunel("ACME_RT_Web", 27022, "RT_Web", "10.0.0.3", 9007));
    else
        r = alterar(operacao);

    QCOMPARE(int(r.recusa), recusa);
    // Compared by its beginning only, because the words for a lost connection go on with the
    // details of the failure.
    QVERIFY2(r.mensagem.startsWith(mensagem), qPrintable(r.mensagem));
    QVERIFY(importados.isEmpty() && !r.escrito);
    QCOMPARE(locais(), textos_locais({CM}));
    QCOMPARE(centrais(central_), centrais_antes);
    QCOMPARE(central_.linhas(QStringLiteral("SELECT id FROM velmora ORDER BY id")), ids_antes);
    QCOMPARE(toml(), toml_antes);
}

void TesteOperacoes::falha_central_desfaz_data()
{
    QTest::addColumn<QString>("operacao");
    QTest::addColumn<QString>("gatilho"); // the central statement that fails
    QTest::newRow("adicionar") << "adicionar"
                               << "INSERT";
    QTest::newRow("editar: inserção da nova") << "editar"
                                              << "INSERT";
    // An edit that changes the name needs a DELETE and an INSERT centrally. Each is made to fail
    // in a row of its own, since what has to be undone differs.
    QTest::newRow("editar: remoção da linha anterior") << "editar"
                                                       << "DELETE";
    // With name and port kept there is a single UPDATE, so this is the only trigger that can reach
    // it.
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
    const QStringList centrais_antes = centrais(central_);
    const QByteArray toml_antes = toml();
    // A BEFORE trigger that signals an error aborts the statement for any row. Its text,
    // "recusado", is then looked for in the report, which proves that this failure was met and not
    // another.
    QVERIFY(central_.executar(QStringLiteral("CREATE TRIGGER recusa BEFORE %1 ON velmora FOR EACH ROW "
                                             "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'recusado'")
                                  .arg(gatilho)));
    const RelatorioAlteracao r = alterar(operacao);

    QCOMPARE(r.recusa, Recusa::Nenhuma);
    // One failure, not two: undoing the local change must not add failures of its own.
    QCOMPARE(r.falhas_centrais.size(), 1);
    QVERIFY2(r.falhas_centrais.first().contains(QStringLiteral("recusado")), qPrintable(r.falhas_centrais.first()));
    // The failure is reported as a central one and the local change as undone; recusa stays
    // Nenhuma, because the change had passed the checks and was begun.
    QVERIFY(r.desfeito);
    QVERIFY(!r.escrito);
    QCOMPARE(locais(), textos_locais({CM}));
    QCOMPARE(centrais(central_), centrais_antes);
    QCOMPARE(toml(), toml_antes);
}

void TesteOperacoes::falha_central_ao_remover_mantem_data()
{
    QTest::addColumn<QString>("falha");
    QTest::addColumn<QString>("texto"); // in the failure's words
    QTest::newRow("remoção recusada") << "gatilho"
                                      << "recusado";
    QTest::newRow("sem ligação") << "ligacao"
                                 << "Erro ao remover da BD central";
}

// The central delete fails: the tunnel is gone here all the same and the
// file follows the store; the registry is brought in step later.
void TesteOperacoes::falha_central_ao_remover_mantem()
{
    // The failure is either a trigger that stops the DELETE or an ini that points at a server
    // which refuses the connection.
    QFETCH(QString, falha);
    QFETCH(QString, texto);
    preparar({CM});
    const QStringList centrais_antes = centrais(central_);
    if (falha == "gatilho")
        QVERIFY(central_.executar(QStringLiteral("CREATE TRIGGER recusa BEFORE DELETE ON velmora FOR EACH ROW "
                                                 "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'recusado'")));
    else
        base_->escrever_ini(SERVIDOR, QString(), BaseTeste::central_recusada());

    const RelatorioAlteracao r = tuneis::remover(teste::contexto(), CM);

    QCOMPARE(r.falhas_centrais.size(), 1);
    QVERIFY2(r.falhas_centrais.first().contains(texto), qPrintable(r.falhas_centrais.first()));
    // The opposite of falha_central_desfaz(): a removal is not taken back when the registry fails.
    // The central row stays, so the port is still held there and cannot be given to another
    // machine.
    QVERIFY(!r.desfeito);
    QVERIFY(!r.erro && !r.erro_ficheiro);
    QCOMPARE(locais(), QStringList());
    QCOMPARE(centrais(central_), centrais_antes);
    // The token from the central database, or from the file as it stood.
    QCOMPARE(toml(), toml_de({}));
    // The removal that could not be done centrally is kept in the store as pending, one entry for
    // the one tunnel.
    QCOMPARE(teste::loja().listar_pendentes().size(), 1);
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
    const QStringList centrais_antes = centrais(central_);
    // A folder in the file's place: the atomic replacement fails.
    QVERIFY(QFile::remove(base_->ficheiro(QStringLiteral("VelmoraCT.toml"))));
    // preparar() has already written the file, so it must be removed before a folder can take its
    // name.
    QVERIFY(QDir().mkpath(base_->ficheiro(QStringLiteral("VelmoraCT.toml"))));

    const RelatorioAlteracao r = alterar(operacao);

    QVERIFY(r.erro_ficheiro);
    // Here "remover" is undone as well, unlike when only the central delete fails: with the old
    // file in use, the tunnel would still be served.
    QVERIFY(r.desfeito);
    // Would list the steps that could not be taken back; empty means that the return was complete.
    QVERIFY2(r.por_desfazer.isEmpty(), qPrintable(r.por_desfazer.join('\n')));
    QCOMPARE(locais(), textos_locais({CM}));
    QCOMPARE(centrais(central_), centrais_antes);
}

void TesteOperacoes::fora_dos_limites_centrais_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QString>("empresa");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("texto");

    // 189 characters, and "_CM" makes 192: one more than the column holds.
    const QString longo = QString(base::NOME_MAX - 2, QLatin1Char('E'));
    QTest::newRow("nome maior que a coluna") << longo + "_CM"
                                             << "ACME"
                                             << "10.0.0.1"
                                             << "a BD central aceita até 191";
    // One over the limit, 123 characters, with a short name so that only the company is at fault.
    // The next row does the same with an address of 65.
    QTest::newRow("empresa longa") << "X_CM" << QString(base::EMPRESA_MAX + 1, QLatin1Char('E')) << "10.0.0.1"
                                   << "o máximo é 122";
    QTest::newRow("endereço longo") << "X_CM"
                                    << "X" << QString(base::ENDERECO_MAX + 1, QLatin1Char('1')) << "o máximo é 64";
}

// What the registry cannot hold is refused before any write, here or there.
void TesteOperacoes::fora_dos_limites_centrais()
{
    QFETCH(QString, nome);
    QFETCH(QString, empresa);
    QFETCH(QString, ip);
    QFETCH(QString, texto);
    // An empty store still gives a file, so its bytes can be compared below.
    preparar({});
    const QByteArray toml_antes = toml();
    const RelatorioAlteracao r = tuneis::adicionar(teste::contexto(), tunel(nome, 27021, "CM", ip, 8000, empresa));
    QCOMPARE(r.recusa, Recusa::Invalido);
    QVERIFY2(r.mensagem.contains(texto), qPrintable(r.mensagem));
    QCOMPARE(locais(), QStringList());
    QCOMPARE(centrais(central_), QStringList());
    QCOMPARE(toml(), toml_antes);
}

// The limits follow the central table as an administrator creates it, and
// the longest name the dialog can derive from them fits its column.
void TesteOperacoes::limites_cabem_na_coluna_central()
{
    // The path is fixed when the test is built, so the source tree must still be there when it
    // runs.
    QFile sql(QStringLiteral(VELMORA_SOURCE_DIR "/sql/central.sql"));
    QVERIFY(sql.open(QIODevice::ReadOnly));
    // Takes the first nome VARCHAR(n) in the script. If the column were declared another way the
    // match would fail, and the test with it, instead of passing unchecked.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("\\bnome\\s+VARCHAR\\((\\d+)\\)")).match(QString::fromUtf8(sql.readAll()));
    QVERIFY(m.hasMatch());
    QCOMPARE(m.captured(1).toInt(), base::NOME_MAX);

    // Company and address at their longest together. For HKV, whose name can carry part of the
    // address, that is at most 122 + 5 for "_HKV_" + 64 = 191, exactly the column.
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
    // 27021 is used here, 27022 by another machine, so 27023 is the first that both leave free.
    QTest::newRow("a seguinte à local é de outra máquina") << QList<int>{27022} << QList<int>{27021} << 27023;
    // The two sides take turns: 27021 here, 27022 there, 27023 here, 27024 there. Asking each side
    // only once would stop too early; the answer is 27025.
    QTest::newRow("alternadas") << QList<int>{27022, 27024} << QList<int>{27021, 27023} << 27025;
    QTest::newRow("a central acima das locais") << QList<int>{27021, 27022} << QList<int>{27021} << 27023;
    // Every port taken: the lowest, which the availability check then refuses.
    QList<int> todas;
    // 978 ports for other machines, and the last one, 27999, for the store: together they fill the
    // range 27021 to 27999.
    for (int p = 27021; p <= 27998; ++p)
        todas << p;
    QTest::newRow("todas ocupadas") << todas << QList<int>{27999} << 27021;
}

// Past a port the store already uses, the registry is asked again: the next
// port may be another machine's.
void TesteOperacoes::proposta_livre_nos_dois_sitios()
{
    QFETCH(QList<int>, outras);
    QFETCH(QList<int>, locais);
    QFETCH(int, proposta);
    preparar({});
    // In one statement: the range may be full.
    QStringList linhas;
    // Both places marked %1 take the same port, which gives each row a name of its own, O27022 for
    // instance.
    for (int p : outras)
        linhas << QStringLiteral("('CM', 'O%1', %1, 'outra')").arg(p);
    // With no foreign ports the statement would end at VALUES and be invalid.
    if (!linhas.isEmpty())
        QVERIFY(central_.executar(QStringLiteral("INSERT INTO velmora (tipo, nome, porta, fingerprint) VALUES ") +
                                  linhas.join(QLatin1Char(','))));
    // Through the store alone: these ports are unknown to the registry, which would offer them as
    // free.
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
    // Removed behind the operation's back, straight from the store; the central row is left, so
    // there is something the edit could wrongly change.
    QVERIFY(teste::loja().remover_tunel(cm.nome));
    const QStringList centrais_antes = centrais(central_);
    const RelatorioAlteracao r = tuneis::editar(teste::contexto(), cm, tunel("ACME_RT", 27021, "RT", "10.0.0.2", 8001));
    // A refusal and not an error: the edit looks for the old tunnel in the store before it writes
    // anything.
    QCOMPARE(r.recusa, Recusa::NaoExiste);
    QCOMPARE(r.mensagem, QStringLiteral("O túnel já não existe; a lista foi recarregada."));
    QCOMPARE(centrais(central_), centrais_antes);
    QCOMPARE(locais(), QStringList());
}

// Nothing to adopt: the store stays and the file is not written again.
void TesteOperacoes::sincronizar_sem_alteracoes()
{
    preparar({CM, tunel("ACME_HKV_7", 27022, "HKV", "10.0.0.7", 554)});
    // Another machine's row, which must be neither offered nor counted as a difference.
    central_.inserir("CM", "OUTRA_CM", 27100, "outra");
    // Any rewrite would replace this text, which makes it the proof that the file was left alone.
    base_->escrever(QStringLiteral("VelmoraCT.toml"), "nao reescrito\r\n");
    const QStringList antes = locais();
    const RelatorioSincronizacao r =
        tuneis::sincronizar(teste::contexto(), teste::loja().listar_tuneis(), confirmar_todos);
    QCOMPARE(r.recusa, Recusa::Nenhuma);
    // Checks that an idle synchronisation is silent too: no change, no rejected row, no error and
    // no write.
    QVERIFY(!r.mudou() && r.rejeitados.isEmpty() && !r.erro && !r.escrito);
    QCOMPARE(locais(), antes);
    QCOMPARE(toml(), QByteArray("nao reescrito\r\n"));
}

void TesteOperacoes::sincronizar_importa_data()
{
    QTest::addColumn<QString>("tipo");
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QVariant>("ip");
    QTest::addColumn<QVariant>("porta_local");
    QTest::addColumn<QString>("empresa");
    QTest::addColumn<QString>("ip_local");
    QTest::addColumn<int>("porta_local_local");

    // A device port of 0 counts as none, just as a null does, and the category's own port takes
    // its place, 9007 for RT_Web.
    QTest::newRow("RT_Web sem endereco, porta 0") << "RT_Web"
                                                  << "ACME_RT_Web" << QVariant() << QVariant(0) << "ACME"
                                                  << "127.0.0.1" << 9007;
    // An address of blanks only counts as none, and the loopback address is used.
    QTest::newRow("endereco vazio, porta nula") << "CM_Web"
                                                << "ACME_CM_Web" << QVariant("   ") << QVariant() << "ACME"
                                                << "127.0.0.1" << 7007;
    QTest::newRow("HKV com parte do endereco") << "HKV"
                                               << "ACME_HKV_10" << QVariant("192.168.1.10") << QVariant(554) << "ACME"
                                               << "192.168.1.10" << 554;
    // Nothing follows the last dot, so the name has no number after HKV; the missing port becomes
    // 80.
    QTest::newRow("HKV sem parte do endereco") << "HKV"
                                               << "ACME_HKV" << QVariant("10.0.0.") << QVariant() << "ACME"
                                               << "10.0.0." << 80;
    // The name ends in 1 because the address filled in, the loopback one, does: the name is
    // checked against the address after the default is applied.
    QTest::newRow("HKV sem endereco") << "HKV"
                                      << "ACME_HKV_1" << QVariant() << QVariant(554) << "ACME"
                                      << "127.0.0.1" << 554;
    // The company is what precedes the last _HKV_. Cutting at the first would give "A" instead of
    // "A_HKV_B".
    QTest::newRow("empresa com _HKV_") << "HKV"
                                       << "A_HKV_B_HKV_10" << QVariant("10.0.0.10") << QVariant(80) << "A_HKV_B"
                                       << "10.0.0.10" << 80;
}

// A central row of this machine becomes a local tunnel: the company from
// its name, the category's device address and port where the row has none.
void TesteOperacoes::sincronizar_importa()
{
    QFETCH(QString, tipo);
    QFETCH(QString, nome);
    QFETCH(QVariant, ip);
    QFETCH(QVariant, porta_local);
    QFETCH(QString, empresa);
    QFETCH(QString, ip_local);
    QFETCH(int, porta_local_local);

    preparar({});
    central_.inserir(tipo, nome, 27050, db_online::fingerprint(), 0, ip, porta_local);
    if (tipo.isEmpty())
        central_.executar(QStringLiteral("UPDATE velmora SET tipo=''"));
    const RelatorioSincronizacao r = tuneis::sincronizar(teste::contexto(), {}, confirmar_todos);
    // The row sits on 27050, not on the first free port, so the expected tunnel also shows that
    // the central port is kept.
    QCOMPARE(r.importados, QStringList{nome});
    QVERIFY2(r.atualizados.isEmpty() && r.rejeitados.isEmpty() && !r.erro, qPrintable(r.rejeitados.join('\n')));
    const Tunel t = tunel(nome, 27050, tipo, ip_local, porta_local_local, empresa);
    QCOMPARE(locais(), textos_locais({t}));
    QCOMPARE(toml(), toml_de({t}));
}

// A row that clashes with a local tunnel is named with its reason and the
// rows after it are still applied; the file follows what the store holds.
// Again, only the clash is left, and the file is not written.
void TesteOperacoes::sincronizar_passa_conflito_local()
{
    const Tunel outro = tunel("ZZZ_RT", 27040, "RT", "10.0.0.4", 8001, "ZZZ");
    preparar({});
    // Into the store only: the registry gets its own version of the rows below, one of them with
    // another port.
    teste::loja().adicionar_tunel(CM);
    teste::loja().adicionar_tunel(outro);
    QVERIFY(!tuneis::gerar_toml(teste::contexto()).bloqueado);
    const QString eu = db_online::fingerprint();
    // In the order received: CM (port changed), CM_Web (new), HKV (its port
    // is ZZZ_RT's locally), RT_Web (new, after the clash).
    central_.inserir("CM", "ACME_CM", 27025, eu, 0, "10.0.0.2", 8000);
    // A plain new row before the clash, and RT_Web another after it: both must arrive, so the
    // clash may not end the loop.
    central_.inserir("CM_Web", "ACME_CM_Web", 27026, eu, 0, "10.0.0.5", 7007);
    central_.inserir("HKV", "ACME_HKV_5", 27040, eu, 0, "10.0.0.5", 80);
    central_.inserir("RT_Web", "ACME_RT_Web", 27050, eu, 0, "10.0.0.5", 9007);
    const QString conflito = QStringLiteral("ACME_HKV_5: A porta remota 27040 é de outro túnel desta máquina.");

    RelatorioSincronizacao r = tuneis::sincronizar(teste::contexto(), teste::loja().listar_tuneis(), confirmar_todos);
    QCOMPARE(r.importados, (QStringList{"ACME_CM_Web", "ACME_RT_Web"}));
    // ACME_CM is matched by name, and its central port, 27025, replaces the local 27021. The arrow
    // has a no-break space on either side, which must match exactly.
    QCOMPARE(r.atualizados, QStringList{"ACME_CM: 27021\u00a0→\u00a027025"});
    QCOMPARE(r.rejeitados, QStringList{conflito});
    // ZZZ_RT has no central row and still stays: a synchronisation adds and updates, and does not
    // remove what the registry lacks. It keeps port 27040, and the HKV row gives way.
    const QList<Tunel> esperado{tunel("ACME_CM", 27025, "CM", "10.0.0.2", 8000),
                                tunel("ACME_CM_Web", 27026, "CM_Web", "10.0.0.5", 7007), outro,
                                tunel("ACME_RT_Web", 27050, "RT_Web", "10.0.0.5", 9007)};
    QCOMPARE(locais(), textos_locais(esperado));
    QCOMPARE(toml(), toml_de(esperado));

    // The second run finds only the clash. It is reported again, but with nothing applied the
    // marker must survive.
    base_->escrever(QStringLiteral("VelmoraCT.toml"), "nao reescrito\r\n");
    r = tuneis::sincronizar(teste::contexto(), teste::loja().listar_tuneis(), confirmar_todos);
    QVERIFY(!r.mudou());
    QCOMPARE(r.rejeitados, QStringList{conflito});
    QCOMPARE(locais(), textos_locais(esperado));
    QCOMPARE(toml(), QByteArray("nao reescrito\r\n"));
}

void TesteOperacoes::sincronizar_valida_as_linhas_data()
{
    QTest::addColumn<QString>("tipo");
    QTest::addColumn<QString>("nome");
    QTest::addColumn<int>("porta");
    QTest::addColumn<QVariant>("ip");
    QTest::addColumn<QVariant>("porta_local");
    // Expected after the name and a colon in the list of rejected rows.
    QTest::addColumn<QString>("motivo"); // empty: offered, and imported once confirmed

    const QString ip = QStringLiteral("10.0.0.3");
    const QString gama = QStringLiteral("está fora da gama 27021–27999.");
    // No device port in the row: RT's own, 8001, is used, and the row passes.
    QTest::newRow("válida") << "RT"
                            << "ACME_RT" << 27030 << QVariant(ip) << QVariant() << "";
    // HKV is the category whose device port is free to choose, so 22 passes here and is refused
    // for RT further down.
    QTest::newRow("HKV, porta do dispositivo à escolha") << "HKV"
                                                         << "ACME_HKV_3" << 27030 << QVariant(ip) << QVariant(22) << "";
    QTest::newRow("abaixo da gama") << "RT"
                                    << "ACME_RT" << 26000 << QVariant(ip) << QVariant()
                                    << "A porta remota 26000 " + gama;
    // One above the last port allowed, 27999.
    QTest::newRow("acima da gama") << "RT"
                                   << "ACME_RT" << 28000 << QVariant(ip) << QVariant()
                                   << "A porta remota 28000 " + gama;
    QTest::newRow("porta remota zero") << "RT"
                                       << "ACME_RT" << 0 << QVariant(ip) << QVariant() << "A porta remota 0 " + gama;
    QTest::newRow("porta remota negativa")
        << "RT"
        << "ACME_RT" << -1 << QVariant(ip) << QVariant() << "A porta remota -1 " + gama;
    QTest::newRow("outra empresa") << "RT"
                                   << "OUTRA_RT" << 27030 << QVariant(ip) << QVariant()
                                   << "É da empresa 'OUTRA'; os túneis desta máquina são da empresa 'ACME'.";
    QTest::newRow("controlo no nome") << "RT"
                                      << "ACME\n_RT" << 27030 << QVariant(ip) << QVariant()
                                      << "Contém caracteres de controlo.";
    QTest::newRow("controlo no endereço")
        << "RT"
        << "ACME_RT" << 27030 << QVariant("10.0.0.3\r\nx") << QVariant() << "Contém caracteres de controlo.";
    // A tab at the end must be reported too, so control characters have to be looked for before
    // any blanks are trimmed.
    QTest::newRow("controlo no fim do endereço")
        << "RT"
        << "ACME_RT" << 27030 << QVariant("10.0.0.3\t") << QVariant() << "Contém caracteres de controlo.";
    QTest::newRow("porta do dispositivo que o diálogo não dá")
        << "RT"
        << "ACME_RT" << 27030 << QVariant(ip) << QVariant(22)
        << "A porta do dispositivo de um túnel RT é 8001, não 22.";
    // One above the highest TCP port. HKV is used because another category would be refused for
    // not having its fixed port.
    QTest::newRow("porta do dispositivo acima de 65535")
        << "HKV"
        << "ACME_HKV_3" << 27030 << QVariant(ip) << QVariant(65536) << "A porta do dispositivo 65536 é inválida.";
    QTest::newRow("porta do dispositivo negativa")
        << "HKV"
        << "ACME_HKV_3" << 27030 << QVariant(ip) << QVariant(-1) << "A porta do dispositivo -1 é inválida.";
    QTest::newRow("nome fora da regra") << "RT"
                                        << "Livre" << 27030 << QVariant(ip) << QVariant()
                                        << "O nome não segue a regra 'empresa_RT'.";
    // The address ends in 22, so the only name accepted is ACME_HKV_22; the row says 3.
    QTest::newRow("HKV de outro endereço") << "HKV"
                                           << "ACME_HKV_3" << 27030 << QVariant("192.168.1.22") << QVariant(80)
                                           << "O nome não segue a regra 'empresa_HKV_22'.";
    QTest::newRow("categoria desconhecida")
        << "XYZ"
        << "ACME_XYZ" << 27030 << QVariant(ip) << QVariant() << "A categoria 'XYZ' não existe.";
    QTest::newRow("sem categoria") << ""
                                   << "ACME_" << 27030 << QVariant(ip) << QVariant() << "Sem categoria.";
    QTest::newRow("sem nome") << "RT"
                              << "" << 27030 << QVariant(ip) << QVariant() << "Sem nome.";
    // 64 + 2 = 66 characters. It ends in ".3" so that the name ACME_HKV_3 still fits it and the
    // length is the only thing wrong.
    const QString longo = QString(base::ENDERECO_MAX, QLatin1Char('a')) + QStringLiteral(".3");
    QTest::newRow("endereço longo")
        << "HKV"
        << "ACME_HKV_3" << 27030 << QVariant(longo) << QVariant(80)
        << QStringLiteral("O endereço do dispositivo tem %1 caracteres; o máximo é 64.").arg(longo.size());
}

// A central row becomes a local tunnel only if this machine could have
// registered it, and only once the operator confirms it: the others are
// listed with why, and never reach the store or the file.
void TesteOperacoes::sincronizar_valida_as_linhas()
{
    QFETCH(QString, tipo);
    QFETCH(QString, nome);
    QFETCH(int, porta);
    QFETCH(QVariant, ip);
    QFETCH(QVariant, porta_local);
    QFETCH(QString, motivo);
    // CM gives the machine its company, ACME, against which the row's company is compared.
    preparar({CM});
    const QByteArray toml_antes = toml();
    central_.inserir(tipo, nome, porta, db_online::fingerprint(), 0, ip, porta_local);
    // Makes the category an empty string whatever inserir() stored for it. The port limits the
    // update to the row under test and spares CM's.
    if (tipo.isEmpty())
        central_.executar(QStringLiteral("UPDATE velmora SET tipo='' WHERE porta=?"), {porta});

    // Offered, and declined: nothing changes.
    QList<Tunel> oferecidos;
    // The callback receives the rows that passed the checks and returns those to import. An empty
    // answer declines them all, and what was offered is kept for the checks below.
    RelatorioSincronizacao r = tuneis::sincronizar(teste::contexto(), {CM}, [&](const QList<Tunel>& l) {
        oferecidos = l;
        return QList<Tunel>();
    });
    QCOMPARE(r.recusa, Recusa::Nenhuma);
    QVERIFY(!r.erro && !r.mudou() && !r.escrito);
    QCOMPARE(locais(), textos_locais({CM}));
    QCOMPARE(toml(), toml_antes);
    if (!motivo.isEmpty()) {
        // A row with a reason against it must not even be offered: the operator cannot confirm it
        // by mistake.
        QVERIFY(oferecidos.isEmpty());
        // A rejected row is listed under a printable name: a placeholder when it has none, and
        // U+FFFD for the line break, so that one row stays one line.
        const QString visto =
            nome.isEmpty() ? QStringLiteral("(sem nome)") : QString(nome).replace('\n', QChar(0xfffd));
        QCOMPARE(r.rejeitados, QStringList{visto + QStringLiteral(": ") + motivo});
        return;
    }
    QCOMPARE(oferecidos.size(), 1);
    QVERIFY(r.rejeitados.isEmpty());

    // Declining left no trace, so the same row is offered again and can now be accepted.
    r = tuneis::sincronizar(teste::contexto(), {CM}, confirmar_todos);
    QCOMPARE(r.importados, QStringList{nome});
    // The expected tunnel is the one that was offered: what the operator saw is what the store and
    // the file get.
    QCOMPARE(locais(), textos_locais({CM, oferecidos.first()}));
    QCOMPARE(toml(), toml_de({CM, oferecidos.first()}));
}

// Planted rows by the thousand: the category limits let through what one
// machine may hold, the rest is refused with why, and the check stays quick.
void TesteOperacoes::sincronizar_inundada()
{
    preparar({CM, tunel("ACME_HKV_7", 27022, "HKV", "10.0.0.7", 554)});
    const QString eu = db_online::fingerprint();
    // 10,000 rows, each one this machine could have registered but for the limits.
    const QString digitos = QStringLiteral("(SELECT 0 d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 "
                                           "UNION ALL SELECT 4 UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL "
                                           "SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9)");
    // Four crossed digits give i from 0 to 9999. Even i makes an HKV row of ACME, odd i an RT_Web
    // row of company ACMEi. Up to i = 976 the port is 27023 + i, ending at 27999; beyond that it
    // is 30000 + i, out of range. So i = 2 is ACME_HKV_2 on 27025. In "i % 2" the space keeps
    // arg() from taking the sign as a place marker.
    QVERIFY(central_.executar(
        QStringLiteral("INSERT INTO velmora (tipo, nome, porta, criador, fingerprint, ip_local, porta_local) "
                       "SELECT IF(i % 2 = 0, 'HKV', 'RT_Web'), "
                       "IF(i % 2 = 0, CONCAT('ACME_HKV_', i), CONCAT('ACME', i, '_RT_Web')), "
                       "IF(i < 977, 27023 + i, 30000 + i), 'plantado', ?, CONCAT('192.168.1.', i), "
                       "IF(i % 2 = 0, 22, 9007) FROM (SELECT a.d + 10 * b.d + 100 * c.d + 1000 * e.d AS i "
                       "FROM %1 a, %1 b, %1 c, %1 e) n")
            .arg(digitos),
        {eu}));
    // The 10,000 planted rows and the two of preparar(); a shorter flood would make the time limit
    // below meaningless.
    QCOMPARE(central_.linhas(QStringLiteral("SELECT COUNT(*) AS n FROM velmora")).first().value("n").toInt(), 10002);
    const QByteArray toml_antes = toml();

    QElapsedTimer relogio;
    // Started after the planting, so that only the synchronisation is timed.
    relogio.start();
    QList<Tunel> oferecidos;
    RelatorioSincronizacao r =
        tuneis::sincronizar(teste::contexto(), teste::loja().listar_tuneis(), [&](const QList<Tunel>& l) {
            oferecidos = l;
            return QList<Tunel>();
        });
    const qint64 ms = relogio.elapsed();
    qInfo("flood checked in %lld ms", static_cast<long long>(ms));
    // The first four HKV by port, the first RT_Web of the machine's company.
    QStringList nomes;
    for (const Tunel& t : oferecidos)
        nomes << t.nome;
    // HKV allows five and ACME_HKV_7 already holds one place, which leaves four. The lowest ports
    // win: 27023, 27025, 27027 and 27029, that is i = 0, 2, 4 and 6.
    QCOMPARE(nomes, (QStringList{"ACME_HKV_0", "ACME_HKV_2", "ACME_HKV_4", "ACME_HKV_6"}));
    // 9996: every planted row is accounted for, either offered or listed with its reason.
    QCOMPARE(r.rejeitados.size(), 10000 - 4);
    // The next HKV in line, refused by the limit alone. The two checks after it take a row of
    // another company and one out of range, 30000 + 9998 = 39998.
    QVERIFY(
        r.rejeitados.contains(QStringLiteral("ACME_HKV_8: Esta máquina já tem 5 túneis HKV, o limite da categoria.")));
    QVERIFY(r.rejeitados.contains(
        QStringLiteral("ACME1_RT_Web: É da empresa 'ACME1'; os túneis desta máquina são da empresa 'ACME'.")));
    QVERIFY(
        r.rejeitados.contains(QStringLiteral("ACME_HKV_9998: A porta remota 39998 está fora da gama 27021–27999.")));
    QVERIFY(!r.mudou() && !r.escrito);
    QCOMPARE(toml(), toml_antes);
    // A second here (about 0.1 s measured), and the margin of a loaded machine;
    // importing the flood took 18 s.
    QVERIFY2(ms < 1000 + FOLGA_MS, qPrintable(QString::number(ms)));

    // The operator checks two: those two, and no other.
    r = tuneis::sincronizar(teste::contexto(), teste::loja().listar_tuneis(), [](const QList<Tunel>& l) {
        // The second and fourth offered, so that importing merely the first ones, or all four,
        // would be noticed.
        return QList<Tunel>{l[1], l[3]};
    });
    QCOMPARE(r.importados, (QStringList{"ACME_HKV_2", "ACME_HKV_6"}));
    // Ports 27023 + 2 and 27023 + 6, with the device port 22 that the flood gave to HKV rows.
    const QList<Tunel> ficam{CM, tunel("ACME_HKV_7", 27022, "HKV", "10.0.0.7", 554),
                             tunel("ACME_HKV_2", 27025, "HKV", "192.168.1.2", 22),
                             tunel("ACME_HKV_6", 27029, "HKV", "192.168.1.6", 22)};
    QCOMPARE(locais(), textos_locais(ficam));
    QCOMPARE(toml(), toml_de(ficam));
}

// An empty store has no company yet: the tunnel that would be its first
// (the lowest remote port) gives it, and another company's rows are refused.
void TesteOperacoes::sincronizar_empresa_do_primeiro()
{
    preparar({});
    const QString eu = db_online::fingerprint();
    // Inserted first but on the highest port: if the order of arrival decided, the company would
    // be ACME. OUTRA_CM on 27025 decides instead.
    central_.inserir("RT", "ACME_RT", 27030, eu, 0, "10.0.0.3", 8001);
    central_.inserir("CM", "OUTRA_CM", 27025, eu, 0, "10.0.0.2", 8000);
    central_.inserir("HKV", "OUTRA_HKV_4", 27026, eu, 0, "10.0.0.4", 554);
    const RelatorioSincronizacao r = tuneis::sincronizar(teste::contexto(), {}, confirmar_todos);
    QCOMPARE(r.importados, (QStringList{"OUTRA_CM", "OUTRA_HKV_4"}));
    // The wording differs from that of a machine with tunnels: it names the first tunnel to
    // import, since no local company exists to compare with.
    QCOMPARE(r.rejeitados,
             QStringList{"ACME_RT: É da empresa 'ACME'; o primeiro túnel a importar é da empresa 'OUTRA'."});
    const QList<Tunel> ficam{tunel("OUTRA_CM", 27025, "CM", "10.0.0.2", 8000, "OUTRA"),
                             tunel("OUTRA_HKV_4", 27026, "HKV", "10.0.0.4", 554, "OUTRA")};
    QCOMPARE(locais(), textos_locais(ficam));
    QCOMPARE(toml(), toml_de(ficam));
}

// Cancelled while the operator's choice goes to the store: nothing lands;
// once the import has begun, a cancel comes too late.
void TesteOperacoes::sincronizar_cancelada_antes_de_importar()
{
    preparar({CM});
    central_.inserir("RT", "ACME_RT", 27030, db_online::fingerprint(), 0, "10.0.0.3", 8001);
    const QByteArray antes = toml();
    // The two halves of a synchronisation are called apart, examining and then concluding, so that
    // the cancel can be placed between them.
    const tuneis::ExameSincronizacao e = tuneis::examinar_sincronizacao(teste::contexto(), {CM});
    // Makes sure that there was something to import; otherwise the cancelled run would prove
    // nothing.
    QCOMPARE(e.por_importar.size(), 1);

    auto d = std::make_shared<base::Desistencia>();
    base::definir_desistencia(d);
    QVERIFY(d->cancelar());
    // The whole offer is passed as the choice, so the cancellation alone keeps it out.
    RelatorioSincronizacao r = tuneis::concluir_sincronizacao(teste::contexto(), e, e.por_importar);
    QVERIFY(r.cancelada && !r.mudou());
    QCOMPARE(locais(), textos_locais({CM}));
    QCOMPARE(toml(), antes);

    // A cancelled Desistencia stays cancelled, so the second run needs a new one. The same
    // examination serves again because nothing was applied.
    d = std::make_shared<base::Desistencia>();
    base::definir_desistencia(d);
    r = tuneis::concluir_sincronizacao(teste::contexto(), e, e.por_importar);
    // Cleared before the checks, so that a failing one cannot leave it set for what runs next.
    base::definir_desistencia(nullptr);
    QVERIFY(!r.cancelada);
    // Shows that the import itself called aplicar(): from then on a cancel is turned down.
    QVERIFY(!d->cancelar());
    QCOMPARE(r.importados, QStringList{"ACME_RT"});
    QCOMPARE(locais(), textos_locais({CM, tunel("ACME_RT", 27030, "RT", "10.0.0.3", 8001)}));
}

// Runs on a QCoreApplication, so no display is needed. The .moc is included below because the
// Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TesteOperacoes)
#include "test_operacoes.moc"
