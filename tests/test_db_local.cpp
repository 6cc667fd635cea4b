/*
 * Drives the SQLite tunnel store from two sides: through its own operations, and through a second
 * raw connection that plants old layouts, breaks tables or reads back what was written. Each test
 * builds its own BaseTeste, then usually lets inicializar create or upgrade the database before
 * calling anything else. Where a call must fail, the test catches ErroBD, checks its message, and
 * in several cases compares rows, columns or version with those from before. Two tests go on to
 * preparar_arranque, to see a fault of the store come back in the start-up's list of failures.
 */
#include "apoio/base_teste.h"
#include "base/definicoes.h"
#include "db_local/db_local.h"
#include "tuneis/arranque.h"
#include "tuneis/config_frpc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>
#include <atomic>
#include <future>
#include <thread>

using db_local::Tunel;

namespace {

// Raw access to the file, outside the store's own operations.
struct Bruto
{
    // The connection is registered under one fixed name, so only one Bruto may live at a time.
    // That is why the tests keep them in short blocks or as temporaries: the destructor must free
    // the name before the next one is built.
    explicit Bruto(const QString& ficheiro)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nome);
        db.setDatabaseName(ficheiro);
        // SQLite creates a missing file when it is opened and written, which lets a test plant an
        // old layout before the store has ever run. The folder has to exist already.
        db.open();
    }
    ~Bruto()
    {
        // Closed before it is removed, and with no query or handle left over: Qt warns and leaves
        // queries unusable if a connection is removed while in use. The handles in this struct are
        // all locals, gone by the time this runs.
        QSqlDatabase::database(nome).close();
        QSqlDatabase::removeDatabase(nome);
    }
    // Runs one statement per call, since the SQLite driver refuses several in one string. A
    // trigger body counts as one. The result goes to the caller, who checks it with QVERIFY when
    // planting data.
    bool executar(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(nome));
        return q.exec(sql);
    }
    // Reads every row into memory, so nothing stays open on the connection afterwards. The result
    // of exec is not looked at: a query that fails gives an empty list, and one that fails midway
    // gives the rows read so far, which erro_a_meio_da_lista relies on.
    QList<QVariantList> linhas(const QString& sql)
    {
        QList<QVariantList> r;
        QSqlQuery q(QSqlDatabase::database(nome));
        q.exec(sql);
        while (q.next()) {
            QVariantList l;
            for (int i = 0; i < q.record().count(); ++i)
                l << q.value(i);
            r << l;
        }
        return r;
    }
    QStringList colunas(const QString& tabela)
    {
        QStringList r;
        for (const QVariantList& l : linhas(QStringLiteral("PRAGMA table_info(%1)").arg(tabela)))
            r << l.at(1).toString();
        return r;
    }
    // Initialised before the constructor body runs, so addDatabase already sees the name although
    // the member is declared last.
    const QString nome = QStringLiteral("bruto");
};

// Varies only the name and the port, the two columns declared UNIQUE, so a test decides exactly
// which constraint two tunnels clash on. The remaining fields are equal in every tunnel built
// here.
Tunel tunel(const QString& nome, int porta)
{
    return Tunel{nome,
                 porta,
                 QStringLiteral("tcp"),
                 QStringLiteral("CM"),
                 QStringLiteral("ACME"),
                 QStringLiteral("192.168.1.10"),
                 8000};
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and calls a slot ending in _data
// first to fill the table for its namesake. There is no init or cleanup slot, so a new test has to
// set up its own BaseTeste.
class TesteDbLocal : public QObject
{
    Q_OBJECT

private slots:
    void primeiro_arranque_e_segundo();
    void atualizacao_de_ficheiros_antigos_data();
    void atualizacao_de_ficheiros_antigos();
    void operacoes();
    void erros_levam_a_mensagem_do_sqlite_data();
    void erros_levam_a_mensagem_do_sqlite();
    void ficheiro_que_nao_e_sqlite();
    void atualizacao_que_falha_nao_toca_em_nada();
    void pendentes_ilegiveis_no_arranque();
    void pendentes_por_porta_passam_a_ser_por_tunel();
    void cada_passo_na_sua_transaccao();
    void versao_mais_recente_recusada();
    void pendentes_por_tunel();
    void espera_pelo_bloqueio_data();
    void espera_pelo_bloqueio();
    void erro_a_meio_da_lista();
    void texto_hostil_guardado_tal_e_qual();
    void duas_lojas_lado_a_lado();
    void sincronizar_numa_transacao();
};

// A clean machine: the folder (with missing parents), the file, both tables
// and one seed row from the settings; a second start changes nothing, not
// even a server row saved since.
void TesteDbLocal::primeiro_arranque_e_segundo()
{
    BaseTeste base;
    QVERIFY(QDir(base.dir()).mkpath(QStringLiteral("a/b")));
    base.escrever(QStringLiteral("a/b/velmora.ini"), "[local]\nservidor_por_omissao=198.51.100.9\n");
    // Set before recarregar, so that the reloaded settings come from a/b; the path compared below
    // shows the store following the new folder.
    qputenv("VELMORA_DIR_BASE", base.ficheiro(QStringLiteral("a/b")).toLocal8Bit());
    BaseTeste::recarregar();
    // The settings have been read by now, so their file and folders can go: rmpath removes b and
    // then the empty a. inicializar must then make both levels again before SQLite can create the
    // database.
    QVERIFY(QFile::remove(base.ficheiro(QStringLiteral("a/b/velmora.ini"))));
    QVERIFY(QDir(base.dir()).rmpath(QStringLiteral("a/b")));
    QCOMPARE(teste::loja().caminho(), QDir::toNativeSeparators(base.ficheiro(QStringLiteral("a/b/Velmora.db"))));

    teste::loja().inicializar();
    QVERIFY(QFileInfo::exists(teste::loja().caminho()));
    QCOMPARE(teste::loja().listar_tuneis(), QList<Tunel>());
    // Only the address comes from the settings text above. Port 7000 and the empty token are what
    // the seed row holds when nothing gives them.
    QCOMPARE(teste::loja().obter_servidor(), (db_local::Servidor{QStringLiteral("198.51.100.9"), 7000, QString()}));
    teste::loja().adicionar_tunel(tunel(QStringLiteral("ACME_CM"), 27021));
    // Differs from the seed in address, port and token, so a second start that wrote any of them
    // again would show in the row read below.
    teste::loja().guardar_servidor(QStringLiteral("203.0.113.50"), 7001, QStringLiteral("tok"));

    teste::loja().inicializar();
    Bruto b(teste::loja().caminho());
    // Exactly one row with id 1: saving the server replaced the seed row instead of adding another
    // beside it.
    QCOMPARE(b.linhas(QStringLiteral("SELECT id, server_addr, server_port, token FROM servidor")),
             (QList<QVariantList>{{1, QStringLiteral("203.0.113.50"), 7001, QStringLiteral("tok")}}));
    // WAL mode is kept in the database file itself, so a different connection reading it back
    // shows that the store had switched it on.
    QCOMPARE(b.linhas(QStringLiteral("PRAGMA journal_mode")).value(0).value(0).toString(), QStringLiteral("wal"));
    QCOMPARE(teste::loja().listar_tuneis().size(), 1);
    QCOMPARE(b.colunas(QStringLiteral("tuneis")), (QStringList{"id", "nome", "porta", "tipo", "categoria", "empresa",
                                                               "ip_local", "porta_local", "datacriacao"}));
    QCOMPARE(b.linhas(QStringLiteral("PRAGMA user_version")).value(0).value(0).toInt(), db_local::Loja::VERSAO);
}

// Each row gives an old table, one INSERT written for that table, and the tunnel the upgrade has
// to make of it.
void TesteDbLocal::atualizacao_de_ficheiros_antigos_data()
{
    QTest::addColumn<QString>("criar");
    QTest::addColumn<QString>("inserir");
    QTest::addColumn<Tunel>("esperado");

    QTest::newRow("local_ip e local_porta, sem categoria nem empresa")
        << "CREATE TABLE tuneis (id INTEGER PRIMARY KEY AUTOINCREMENT, nome TEXT NOT NULL UNIQUE, "
           "porta INTEGER NOT NULL UNIQUE, tipo TEXT NOT NULL DEFAULT 'tcp', local_ip TEXT, local_porta INTEGER)"
        << "INSERT INTO tuneis (nome, porta, local_ip, local_porta) VALUES ('V_CM', 27030, '10.1.1.9', 8000)"
        << Tunel{QStringLiteral("V_CM"),     27030, QStringLiteral("tcp"), QString(), QString(),
                 QStringLiteral("10.1.1.9"), 8000};
    // The columns already match the current table, but user_version is still 0, as in any SQLite
    // file where nobody set it. The upgrade has to keep the row as it is and still stamp the
    // version.
    QTest::newRow("de hoje, sem versao")
        << "CREATE TABLE tuneis (id INTEGER PRIMARY KEY AUTOINCREMENT, nome TEXT NOT "
           "NULL UNIQUE, porta INTEGER NOT NULL UNIQUE, tipo TEXT NOT NULL DEFAULT "
           "'tcp', categoria TEXT NOT NULL DEFAULT '', empresa TEXT NOT NULL DEFAULT "
           "'', ip_local TEXT NOT NULL DEFAULT '127.0.0.1', porta_local INTEGER NOT "
           "NULL, datacriacao TIMESTAMP DEFAULT CURRENT_TIMESTAMP)"
        << "INSERT INTO tuneis (nome, porta, categoria, empresa, ip_local, porta_local) "
           "VALUES ('V_HKV_4', 27032, 'HKV', 'V', '10.0.0.4', 554)"
        << Tunel{QStringLiteral("V_HKV_4"),  27032, QStringLiteral("tcp"), QStringLiteral("HKV"), QStringLiteral("V"),
                 QStringLiteral("10.0.0.4"), 554};
    QTest::newRow("sem ip_local nem porta_local")
        << "CREATE TABLE tuneis (id INTEGER PRIMARY KEY AUTOINCREMENT, nome TEXT NOT NULL UNIQUE, "
           "porta INTEGER NOT NULL UNIQUE, tipo TEXT NOT NULL DEFAULT 'tcp', categoria TEXT NOT NULL DEFAULT '', "
           "empresa TEXT NOT NULL DEFAULT '')"
        << "INSERT INTO tuneis (nome, porta, categoria, empresa) VALUES ('V_RT', 27031, 'RT', 'V')"
        << Tunel{QStringLiteral("V_RT"),      27031, QStringLiteral("tcp"), QStringLiteral("RT"), QStringLiteral("V"),
                 QStringLiteral("127.0.0.1"), 80};
}

// Older files keep their values under the new column names.
void TesteDbLocal::atualizacao_de_ficheiros_antigos()
{
    QFETCH(QString, criar);
    QFETCH(QString, inserir);
    QFETCH(Tunel, esperado);

    BaseTeste base;
    base.escrever_ini();
    {
        // The block ends this connection before the store upgrades the file, and frees its name
        // for the Bruto used further down to read the version.
        Bruto b(teste::loja().caminho());
        QVERIFY(b.executar(criar));
        QVERIFY(b.executar(inserir));
    }
    teste::loja().inicializar();
    QCOMPARE(teste::loja().listar_tuneis(), QList<Tunel>{esperado});
    QCOMPARE(Bruto(teste::loja().caminho()).linhas(QStringLiteral("PRAGMA user_version")).value(0).value(0).toInt(),
             db_local::Loja::VERSAO);
    teste::loja().inicializar(); // and again: nothing changes
    QCOMPARE(teste::loja().listar_tuneis(), QList<Tunel>{esperado});
    // An insert uses the current column names, so it also shows that the upgraded table takes new
    // rows and not only that the old one can be read.
    teste::loja().adicionar_tunel(tunel(QStringLiteral("NOVO_CM"), 27040));
    QCOMPARE(teste::loja().listar_tuneis().size(), 2);
}

// One store goes through all the operations, and each check builds on the state the earlier ones
// left, so moving a call changes the numbers expected after it.
void TesteDbLocal::operacoes()
{
    BaseTeste base;
    base.escrever_ini();
    teste::loja().inicializar();
    // Added out of order so that listing by port differs from listing by insertion: 27999, 27021,
    // 27500 must come back as 27021, 27500, 27999.
    for (int porta : {27999, 27021, 27500})
        teste::loja().adicionar_tunel(tunel(QStringLiteral("T%1").arg(porta), porta));

    QList<int> portas;
    for (const Tunel& t : teste::loja().listar_tuneis())
        portas << t.porta;
    QCOMPARE(portas, (QList<int>{27021, 27500, 27999}));

    QVERIFY(teste::loja().porta_existe(27500));
    QVERIFY(!teste::loja().porta_existe(27501));
    QVERIFY(teste::loja().nome_existe(QStringLiteral("T27500")));
    // Names are compared with case, so t27500 is not T27500.
    QVERIFY(!teste::loja().nome_existe(QStringLiteral("t27500")));

    // The result says whether a row had that name. An unknown name is an ordinary false, not an
    // ErroBD, and the successful call leaves T27500 on port 27600.
    QVERIFY(teste::loja().atualizar_porta(QStringLiteral("T27500"), 27600));
    QVERIFY(!teste::loja().atualizar_porta(QStringLiteral("nenhum"), 27601));

    // Everything changes but the port: a tunnel keeping its own 27021 must not count as a clash
    // with itself. It also stays first in the list, as that is still the lowest port.
    QVERIFY(teste::loja().atualizar_tunel(
        QStringLiteral("T27021"), Tunel{QStringLiteral("ACME_RT"), 27021, QStringLiteral("tcp"), QStringLiteral("RT"),
                                        QStringLiteral("ACME"), QStringLiteral("10.0.0.1"), 8001}));
    QCOMPARE(teste::loja().listar_tuneis().first(),
             (Tunel{QStringLiteral("ACME_RT"), 27021, QStringLiteral("tcp"), QStringLiteral("RT"),
                    QStringLiteral("ACME"), QStringLiteral("10.0.0.1"), 8001}));

    // An empty optional tells that no tunnel had the name, and the three rows stay.
    QCOMPARE(teste::loja().remover_tunel(QStringLiteral("nenhum")), std::optional<int>());
    QCOMPARE(teste::loja().listar_tuneis().size(), 3);
    // The port returned is the one stored at the time of removal, 27600 since the update above,
    // not the 27500 in the name.
    QCOMPARE(teste::loja().remover_tunel(QStringLiteral("T27500")), std::optional<int>(27600));
    QCOMPARE(teste::loja().listar_tuneis().size(), 2);

    teste::loja().guardar_servidor(QStringLiteral("198.51.100.4"), 7001, QStringLiteral("t"));
    QCOMPARE(teste::loja().obter_servidor(),
             (db_local::Servidor{QStringLiteral("198.51.100.4"), 7001, QStringLiteral("t")}));
}

// Each value names the call to try. The last one, atualizar_tunel, is not compared by the test but
// taken by its final else, so a new case needs a branch of its own before it.
void TesteDbLocal::erros_levam_a_mensagem_do_sqlite_data()
{
    QTest::addColumn<QString>("caso");
    QTest::newRow("nome repetido") << "nome";
    QTest::newRow("porta repetida") << "porta";
    QTest::newRow("porta de outro tunel") << "atualizar_porta";
    QTest::newRow("renomear para nome existente") << "atualizar_tunel";
}

// A violated UNIQUE constraint reaches the caller with SQLite's text, and
// the transaction leaves the store as it was.
void TesteDbLocal::erros_levam_a_mensagem_do_sqlite()
{
    QFETCH(QString, caso);
    BaseTeste base;
    base.escrever_ini();
    teste::loja().inicializar();
    teste::loja().adicionar_tunel(tunel(QStringLiteral("A_CM"), 27021));
    teste::loja().adicionar_tunel(tunel(QStringLiteral("B_CM"), 27022));
    // Taken after both inserts, so the comparison at the end covers every field of both rows and
    // not just their number.
    const QList<Tunel> antes = teste::loja().listar_tuneis();

    try {
        // Each call breaks one constraint only. The first repeats A_CM on the free port 27030, the
        // second gives a free name the taken port 27022, the third moves A_CM onto 27022, and the
        // last renames A_CM to B_CM while keeping its own 27021.
        if (caso == QLatin1String("nome"))
            teste::loja().adicionar_tunel(tunel(QStringLiteral("A_CM"), 27030));
        else if (caso == QLatin1String("porta"))
            teste::loja().adicionar_tunel(tunel(QStringLiteral("C_CM"), 27022));
        else if (caso == QLatin1String("atualizar_porta"))
            teste::loja().atualizar_porta(QStringLiteral("A_CM"), 27022);
        else
            teste::loja().atualizar_tunel(
                QStringLiteral("A_CM"),
                Tunel{QStringLiteral("B_CM"), 27021, QStringLiteral("tcp"), QString(), QString(), QString(), 1});
        // QFAIL records the failure and leaves the function, so a call that throws nothing cannot
        // slip through to the comparison at the end.
        QFAIL("no error");
    } catch (const db_local::ErroBD& e) {
        QVERIFY2(e.mensagem().contains(QStringLiteral("UNIQUE constraint failed")), qPrintable(e.mensagem()));
        QCOMPARE(e.ficheiro(), teste::loja().caminho());
    }
    QCOMPARE(teste::loja().listar_tuneis(), antes);
}

// SQLite opens a file without reading it, so the 4096 bytes of 'x' are only found not to be a
// database when a statement runs. Both the start and a plain listing must report that as ErroBD,
// and the bytes must stay: the store may not replace a file it cannot read.
void TesteDbLocal::ficheiro_que_nao_e_sqlite()
{
    BaseTeste base;
    base.escrever_ini();
    base.escrever(QStringLiteral("Velmora.db"), QByteArray(4096, 'x'));
    QVERIFY_THROWS_EXCEPTION(db_local::ErroBD, teste::loja().inicializar());
    QVERIFY_THROWS_EXCEPTION(db_local::ErroBD, teste::loja().listar_tuneis());
    QCOMPARE(base.ler(QStringLiteral("Velmora.db")), QByteArray(4096, 'x'));
}

// A stale view makes the column renames fail while the additions would
// still succeed: the upgrade must then change nothing at all, neither the
// store nor the configuration file, and say why.
void TesteDbLocal::atualizacao_que_falha_nao_toca_em_nada()
{
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_recusada());
    // The layout planted below, in column order, to compare with what is left once the upgrade has
    // failed.
    const QStringList antigas = {"id", "nome", "porta", "tipo", "local_ip", "local_porta"};
    {
        Bruto b(teste::loja().caminho());
        QVERIFY(b.executar(QStringLiteral("CREATE TABLE tuneis (id INTEGER PRIMARY KEY AUTOINCREMENT, nome TEXT "
                                          "NOT NULL UNIQUE, porta INTEGER NOT NULL UNIQUE, tipo TEXT NOT NULL "
                                          "DEFAULT 'tcp', local_ip TEXT, local_porta INTEGER)")));
        QVERIFY(b.executar(QStringLiteral("INSERT INTO tuneis (nome, porta, local_ip, local_porta) "
                                          "VALUES ('V_CM', 27030, '10.1.1.9', 8000)")));
        // SQLite lets a table be dropped while a view still names it. RENAME COLUMN later checks
        // the views in the schema, finds velha pointing at nothing and fails with the "error in
        // view velha" expected below.
        QVERIFY(b.executar(QStringLiteral("CREATE TABLE x (a)")));
        QVERIFY(b.executar(QStringLiteral("CREATE VIEW velha AS SELECT a FROM x")));
        QVERIFY(b.executar(QStringLiteral("DROP TABLE x")));
    }
    // Gives the start-up a configuration file it could overwrite. It is compared byte for byte at
    // the end.
    const QByteArray toml = tuneis::montar_toml(QStringLiteral("203.0.113.7"), QStringLiteral("t"),
                                                {Tunel{QStringLiteral("V_CM"), 27030, QStringLiteral("tcp"), QString(),
                                                       QString(), QStringLiteral("10.1.1.9"), 8000}});
    base.escrever(QStringLiteral("VelmoraCT.toml"), toml);

    try {
        teste::loja().inicializar();
        QFAIL("the upgrade went through");
    } catch (const db_local::ErroBD& e) {
        QVERIFY2(e.mensagem().contains(QStringLiteral("error in view velha")), qPrintable(e.mensagem()));
    }
    // The start-up meets the same broken store, but reports it in falhas instead of throwing: a
    // single entry, which must name both the database and the view that stopped the upgrade.
    const tuneis::Arranque r = tuneis::preparar_arranque(tuneis::Contexto(BaseTeste::recarregar()));
    QCOMPARE(r.falhas.size(), 1);
    QVERIFY2(r.falhas[0].contains(QStringLiteral("Velmora.db")) && r.falhas[0].contains(QStringLiteral("velha")),
             qPrintable(r.falhas[0]));

    Bruto b(teste::loja().caminho());
    // Had the added columns been kept when the renames failed, categoria or empresa would show up
    // in this list.
    QCOMPARE(b.colunas(QStringLiteral("tuneis")), antigas);
    QCOMPARE(b.linhas(QStringLiteral("SELECT nome, local_ip, local_porta FROM tuneis")),
             (QList<QVariantList>{{QStringLiteral("V_CM"), QStringLiteral("10.1.1.9"), 8000}}));
    // The servidor table belongs to the same upgrade step, so its creation must have been undone
    // too.
    QCOMPARE(b.linhas(QStringLiteral("SELECT name FROM sqlite_master WHERE name='servidor'")), QList<QVariantList>());
    QCOMPARE(base.ler(QStringLiteral("VelmoraCT.toml")), toml);
}

// The start-up replays what is pending first: a store that cannot list it
// is told, like any fault of the store, and the file is still written.
void TesteDbLocal::pendentes_ilegiveis_no_arranque()
{
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QStringLiteral("t"), BaseTeste::central_recusada());
    teste::loja().inicializar();
    teste::loja().adicionar_tunel(Tunel{QStringLiteral("V_CM"), 27030, QStringLiteral("tcp"), QStringLiteral("CM"),
                                        QStringLiteral("V"), QStringLiteral("10.1.1.9"), 8000});
    {
        // Only the tables of pending changes are dropped: tuneis can still be read, which is what
        // lets the configuration be written. The version stays as stamped, so nothing marks the
        // database as an old one.
        Bruto b(teste::loja().caminho());
        QVERIFY(b.executar(QStringLiteral("DROP TABLE pendentes_anteriores")));
        QVERIFY(b.executar(QStringLiteral("DROP TABLE pendentes_centrais")));
    }

    const tuneis::Arranque r = tuneis::preparar_arranque(tuneis::Contexto(BaseTeste::recarregar()));
    QCOMPARE(r.falhas.size(), 1);
    QVERIFY2(r.falhas[0].contains(QStringLiteral("Velmora.db")) &&
                 r.falhas[0].contains(QStringLiteral("pendentes_centrais")),
             qPrintable(r.falhas[0]));
    // V_CM reaches the configuration from the tunnels table, so a fault in the pending changes
    // must not stop that part of the start-up.
    QVERIFY(base.ler(QStringLiteral("VelmoraCT.toml")).contains("V_CM"));
}

namespace {

// A file as the program left it before the version was kept: pending
// central changes one per remote port.
void ficheiro_com_pendentes_por_porta(Bruto& b)
{
    // No user_version is set here, so the database counts as version 0 and inicializar has every
    // step still to do.
    QVERIFY(b.executar(QStringLiteral("CREATE TABLE tuneis (id INTEGER PRIMARY KEY AUTOINCREMENT, nome TEXT NOT NULL "
                                      "UNIQUE, porta INTEGER NOT NULL UNIQUE, tipo TEXT NOT NULL DEFAULT 'tcp', "
                                      "categoria TEXT NOT NULL DEFAULT '', empresa TEXT NOT NULL DEFAULT '', "
                                      "ip_local TEXT NOT NULL DEFAULT '127.0.0.1', porta_local INTEGER NOT NULL, "
                                      "datacriacao TIMESTAMP DEFAULT CURRENT_TIMESTAMP)")));
    // With porta as the primary key there is at most one change per port, and a tunnel is known
    // only by the port it is to have.
    QVERIFY(b.executar(QStringLiteral("CREATE TABLE pendentes_centrais (porta INTEGER PRIMARY KEY, accao TEXT NOT "
                                      "NULL, nome TEXT NOT NULL DEFAULT '', categoria TEXT NOT NULL DEFAULT '', "
                                      "ip_local TEXT NOT NULL DEFAULT '', porta_local INTEGER NOT NULL DEFAULT 0, "
                                      "nome_antigo TEXT, porta_antiga INTEGER, conflito TEXT NOT NULL DEFAULT '', "
                                      "datacriacao TIMESTAMP DEFAULT CURRENT_TIMESTAMP)")));
    // The four rows cover the shapes an entry can take: C_CM moved from port 27023, A_CM is new,
    // B_RT was renamed from B_CM on the same port and carries a conflict, D_CM is a removal. They
    // are not inserted in port order, which makes the order of the ids given by the upgrade
    // visible. The doubled quotes are SQL's way to store a single one.
    QVERIFY(b.executar(
        QStringLiteral("INSERT INTO pendentes_centrais (porta, accao, nome, categoria, ip_local, porta_local, "
                       "nome_antigo, porta_antiga, conflito) VALUES "
                       "(27030, 'registar', 'C_CM', 'CM', '10.0.0.3', 8000, NULL, 27023, ''), "
                       "(27021, 'registar', 'A_CM', 'CM', '10.0.0.1', 8000, NULL, NULL, ''), "
                       "(27022, 'registar', 'B_RT', 'RT', '10.0.0.2', 8001, 'B_CM', NULL, 'Porta 27022 já está em "
                       "uso (''X'').'), "
                       "(27040, 'remover', 'D_CM', '', '', 0, NULL, NULL, '')")));
}

// Leaves accao and conflito at the struct's defaults, which stand for an entry that registers a
// tunnel and has no conflict. Callers building an entry not yet saved pass 0 as the id.
db_local::Pendente pendente(qint64 id, const QString& nome, int porta, QList<db_local::Chave> anteriores = {})
{
    db_local::Pendente p;
    p.id = id;
    p.nome = nome;
    p.porta = porta;
    p.categoria = QStringLiteral("CM");
    p.ip_local = QStringLiteral("10.0.0.1");
    p.porta_local = 8000;
    p.anteriores = anteriores;
    return p;
}

} // namespace

// Each entry becomes its tunnel's, with the rows it replaces or removes: a
// move knew its old row by the port alone, and a removal removed whatever
// this machine held under the port, so their names are left open.
void TesteDbLocal::pendentes_por_porta_passam_a_ser_por_tunel()
{
    BaseTeste base;
    base.escrever_ini();
    {
        Bruto b(teste::loja().caminho());
        ficheiro_com_pendentes_por_porta(b);
    }
    teste::loja().inicializar();
    using db_local::Chave;
    using db_local::Pendente;
    // The ids follow the ports and not the order of insertion: 27021 gets 1, 27022 gets 2, 27030
    // gets 3 and 27040 gets 4. A_CM replaces nothing, so its list of earlier rows is empty.
    Pendente a = pendente(1, QStringLiteral("A_CM"), 27021);
    // nome_antigo was set and porta_antiga was NULL: the name changed but the port did not, so the
    // row replaced is B_CM under the same 27022.
    Pendente b = pendente(2, QStringLiteral("B_RT"), 27022, {Chave{QStringLiteral("B_CM"), 27022}});
    b.categoria = QStringLiteral("RT");
    b.ip_local = QStringLiteral("10.0.0.2");
    b.porta_local = 8001;
    b.conflito = QStringLiteral("Porta 27022 já está em uso ('X').");
    // Here porta_antiga was set and nome_antigo was NULL, which gives an earlier row known by
    // 27023 alone, with a null name.
    Pendente c = pendente(3, QStringLiteral("C_CM"), 27030, {Chave{QString(), 27023}});
    c.ip_local = QStringLiteral("10.0.0.3");
    // Built without the helper because a removal keeps no category or address: those stay at the
    // struct's defaults. The row it removes is its own port, 27040.
    Pendente d;
    d.id = 4;
    d.accao = Pendente::Accao::Remover;
    d.nome = QStringLiteral("D_CM");
    d.porta = 27040;
    d.anteriores = {Chave{QString(), 27040}};
    // Removals are listed before registrations whatever their ids, so d with id 4 comes ahead of
    // 1, 2 and 3.
    QCOMPARE(teste::loja().listar_pendentes(), (QList<Pendente>{d, a, b, c}));
    teste::loja().inicializar(); // and again: nothing changes
    QCOMPARE(teste::loja().listar_pendentes(), (QList<Pendente>{d, a, b, c}));
    // Opened only after both upgrades are done. No table called pendentes_por_porta may be left in
    // the database by then.
    Bruto bruto(teste::loja().caminho());
    QCOMPARE(bruto.linhas(QStringLiteral("SELECT name FROM sqlite_master WHERE name='pendentes_por_porta'")),
             QList<QVariantList>());
}

// A step that fails is rolled back alone: the steps before it stay, with
// their version, and the pending entries keep their old layout.
void TesteDbLocal::cada_passo_na_sua_transaccao()
{
    BaseTeste base;
    base.escrever_ini();
    {
        Bruto b(teste::loja().caminho());
        ficheiro_com_pendentes_por_porta(b);
        // Takes the name of a table that the step for the pending entries has to create, so that
        // step fails while the one before it has nothing in its way.
        QVERIFY(b.executar(QStringLiteral("CREATE TABLE pendentes_anteriores (x)")));
    }
    QVERIFY_THROWS_EXCEPTION(db_local::ErroBD, teste::loja().inicializar());
    Bruto b(teste::loja().caminho());
    // Version 1 shows where the upgrade stopped: 0 would mean that the first step was lost as
    // well. The seeded servidor row below is that step's work.
    QCOMPARE(b.linhas(QStringLiteral("PRAGMA user_version")).value(0).value(0).toInt(), 1);
    QCOMPARE(b.linhas(QStringLiteral("SELECT COUNT(*) FROM servidor")).value(0).value(0).toInt(), 1);
    // The old layout begins with porta. Together with the four rows counted next, it shows that
    // the failed conversion was undone whole.
    QCOMPARE(b.colunas(QStringLiteral("pendentes_centrais")).first(), QStringLiteral("porta"));
    QCOMPARE(b.linhas(QStringLiteral("SELECT COUNT(*) FROM pendentes_centrais")).value(0).value(0).toInt(), 4);
}

// A newer program's layout is not written over: the start says why.
void TesteDbLocal::versao_mais_recente_recusada()
{
    BaseTeste base;
    base.escrever_ini();
    teste::loja().inicializar();
    // The temporary closes its connection at the end of this statement, so nothing else holds the
    // database when inicializar reads the version.
    QVERIFY(Bruto(teste::loja().caminho()).executar(QStringLiteral("PRAGMA user_version=99")));
    try {
        teste::loja().inicializar();
        QFAIL("a newer layout was taken");
    } catch (const db_local::ErroBD& e) {
        QVERIFY2(e.mensagem().contains(QStringLiteral("versão mais recente")), qPrintable(e.mensagem()));
    }
    // Still 99: a refused start must not stamp its own version over the newer one, or the next
    // start would take the layout for its own.
    QCOMPARE(Bruto(teste::loja().caminho()).linhas(QStringLiteral("PRAGMA user_version")).value(0).value(0).toInt(),
             99);
}

// One entry per tunnel: replaced under its id, put back under it once
// cleared, found by the name of the tunnel it registers.
void TesteDbLocal::pendentes_por_tunel()
{
    using db_local::Chave;
    using db_local::Pendente;
    BaseTeste base;
    base.escrever_ini();
    teste::loja().inicializar();
    // An id of 0 asks the store for a new one. It comes back as the result, so the caller has to
    // put it in the entry before saving, marking or clearing it again.
    Pendente a = pendente(0, QStringLiteral("A_CM"), 27021);
    a.id = teste::loja().guardar_pendente(a);
    Pendente r = pendente(0, QStringLiteral("R_CM"), 27025);
    r.accao = Pendente::Accao::Remover;
    r.id = teste::loja().guardar_pendente(r);
    QVERIFY(a.id != 0 && r.id != a.id);

    // Moved, and renamed on the way: both old rows kept, in order.
    Pendente movido = a;
    movido.nome = QStringLiteral("A_RT");
    movido.porta = 27030;
    // The earlier rows are a list and not a single key, because an entry can be changed again
    // before it is replayed. Both ports, 27021 and 27029, must come back in this order.
    movido.anteriores = {Chave{QStringLiteral("A_CM"), 27021}, Chave{QStringLiteral("A_CM"), 27029}};
    QCOMPARE(teste::loja().guardar_pendente(movido), a.id);
    // Still two entries: saving under a known id replaced the first one. The removal comes first
    // although it was saved second.
    QCOMPARE(teste::loja().listar_pendentes(), (QList<Pendente>{r, movido}));
    QCOMPARE(teste::loja().pendente_de(QStringLiteral("A_RT")), std::optional<Pendente>(movido));
    // A_CM is now only the name of an earlier row, and the lookup does not search those.
    QCOMPARE(teste::loja().pendente_de(QStringLiteral("A_CM")), std::optional<Pendente>());
    QCOMPARE(teste::loja().pendente_de(QStringLiteral("R_CM")), std::optional<Pendente>()); // a removal

    // Works by id and touches the conflict text only: the comparison below covers the whole entry,
    // earlier rows included.
    teste::loja().marcar_conflito(a.id, QStringLiteral("recusado"));
    movido.conflito = QStringLiteral("recusado");
    QCOMPARE(teste::loja().pendente_de(QStringLiteral("A_RT")), std::optional<Pendente>(movido));

    teste::loja().limpar_pendente(a.id);
    QCOMPARE(teste::loja().listar_pendentes(), QList<Pendente>{r});
    // The id is honoured although its row is gone; an update alone would find nothing to change
    // here. The earlier rows and the conflict have to come back with it, as the next comparison
    // shows.
    QCOMPARE(teste::loja().guardar_pendente(movido), a.id);
    QCOMPARE(teste::loja().listar_pendentes(), (QList<Pendente>{r, movido}));

    // An older program replays the one row it would replace.
    movido.anteriores = {Chave{QStringLiteral("A_CM"), 27021}};
    teste::loja().guardar_pendente(movido);
    // With a single earlier row, the old columns are filled too, in the form of a move:
    // nome_antigo NULL and porta_antiga 27021, the same shape as C_CM in the planted database
    // above.
    const QList<QVariantList> antigas = Bruto(teste::loja().caminho())
                                            .linhas(QStringLiteral("SELECT nome_antigo IS NULL, porta_antiga FROM "
                                                                   "pendentes_centrais WHERE nome='A_RT'"));
    QCOMPARE(antigas, (QList<QVariantList>{{1, 27021}}));
    // And what an older program writes is read with the row it replaces.
    QVERIFY(Bruto(teste::loja().caminho())
                .executar(QStringLiteral("INSERT OR REPLACE INTO pendentes_centrais (porta, accao, nome, categoria, "
                                         "ip_local, porta_local, nome_antigo, porta_antiga, conflito) VALUES "
                                         "(27050, 'registar', 'E_CM', 'CM', '10.0.0.1', 8000, NULL, 27049, '')")));
    // That insert wrote nothing to pendentes_anteriores, so the earlier row can only come from
    // porta_antiga: 27049, with no name.
    const QList<Chave> so_a_porta{Chave{QString(), 27049}};
    // If the entry is not found, value_or gives an empty one, whose list fails the comparison,
    // instead of reading an empty optional.
    QCOMPARE(teste::loja().pendente_de(QStringLiteral("E_CM")).value_or(Pendente()).anteriores, so_a_porta);
}

// The first row starts on a planted old layout and runs the whole upgrade against the lock; the
// others are single writes on a store already initialised.
void TesteDbLocal::espera_pelo_bloqueio_data()
{
    QTest::addColumn<QString>("operacao");
    QTest::newRow("arranque de um ficheiro antigo") << "inicializar";
    QTest::newRow("remover") << "remover";
    QTest::newRow("adicionar") << "adicionar";
    QTest::newRow("mudar a porta") << "porta";
}

// Another connection holds the write lock for a moment and writes: every
// operation waits for it instead of failing with "database is locked", and
// the upgrade keeps the old values.
void TesteDbLocal::espera_pelo_bloqueio()
{
    QFETCH(QString, operacao);
    BaseTeste base;
    base.escrever_ini();
    if (operacao == QLatin1String("inicializar")) {
        Bruto b(teste::loja().caminho());
        // Already in WAL, so the wait is for the write lock and not for the change of journal
        // mode, which needs the database to itself.
        QVERIFY(b.executar(QStringLiteral("PRAGMA journal_mode=WAL")));
        QVERIFY(b.executar(QStringLiteral("CREATE TABLE tuneis (id INTEGER PRIMARY KEY AUTOINCREMENT, nome TEXT "
                                          "NOT NULL UNIQUE, porta INTEGER NOT NULL UNIQUE, tipo TEXT NOT NULL "
                                          "DEFAULT 'tcp', local_ip TEXT, local_porta INTEGER)")));
        QVERIFY(b.executar(QStringLiteral("INSERT INTO tuneis (nome, porta, local_ip, local_porta) "
                                          "VALUES ('A_CM', 27021, '10.1.1.9', 8000)")));
        // The other connection writes to this table of its own, so its row cannot change the
        // tunnels compared at the end.
        QVERIFY(b.executar(QStringLiteral("CREATE TABLE outra (a)")));
    } else {
        teste::loja().inicializar();
        teste::loja().adicionar_tunel(tunel(QStringLiteral("A_CM"), 27021));
        QVERIFY(Bruto(teste::loja().caminho()).executar(QStringLiteral("CREATE TABLE outra (a)")));
    }

    // Both are captured by reference and so are declared before the thread: it is destroyed, and
    // joined, while they still exist.
    std::promise<void> bloqueado;
    std::atomic<bool> solto{false};
    const QString ficheiro = teste::loja().caminho();
    // Joined on every way out, a failed check included.
    std::jthread outro([&] {
        // Opened inside the thread because Qt allows a connection to be used only in the thread
        // that created it. The main thread's Bruto is already gone, so the shared name is free.
        Bruto b(ficheiro);
        // Takes the write lock at once. A plain BEGIN would take it only at the first write.
        b.executar(QStringLiteral("BEGIN IMMEDIATE"));
        // A real change, not just a lock: a store transaction that began by reading and wrote
        // after this commit would hold a stale snapshot, which SQLite refuses without waiting.
        // Passing therefore takes more than a long timeout.
        b.executar(QStringLiteral("INSERT INTO outra VALUES (1)"));
        bloqueado.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // Set before COMMIT. Set after it, the main thread could finish its write in between and
        // still read false, though it had waited.
        solto = true;
        b.executar(QStringLiteral("COMMIT"));
    });
    // Without this the operation could run before the lock was taken and would test nothing.
    bloqueado.get_future().wait();
    // The message is kept and compared after the join, so a lock error is shown with its text.
    QString erro;
    try {
        if (operacao == QLatin1String("inicializar"))
            teste::loja().inicializar();
        else if (operacao == QLatin1String("remover"))
            QCOMPARE(teste::loja().remover_tunel(QStringLiteral("A_CM")), std::optional<int>(27021));
        else if (operacao == QLatin1String("adicionar"))
            teste::loja().adicionar_tunel(tunel(QStringLiteral("B_CM"), 27022));
        else
            QVERIFY(teste::loja().atualizar_porta(QStringLiteral("A_CM"), 27030));
    } catch (const db_local::ErroBD& e) {
        erro = e.mensagem();
    }
    // Whatever the load, the write could only go in after the other link let go.
    const bool esperou = solto;
    // Joined only after solto was read: once the thread has ended the flag is always true and
    // would prove nothing about the wait.
    outro.join();
    QCOMPARE(erro, QString());
    QVERIFY(esperou);

    const QList<Tunel> tuneis = teste::loja().listar_tuneis();
    if (operacao == QLatin1String("inicializar"))
        QCOMPARE(tuneis, (QList<Tunel>{Tunel{QStringLiteral("A_CM"), 27021, QStringLiteral("tcp"), QString(), QString(),
                                             QStringLiteral("10.1.1.9"), 8000}}));
    else if (operacao == QLatin1String("remover"))
        QCOMPARE(tuneis, QList<Tunel>());
    else if (operacao == QLatin1String("adicionar"))
        QCOMPARE(tuneis.size(), 2);
    else
        QCOMPARE(tuneis.value(0).porta, 27030);
}

// A row that fails after the first rows came back: the list fails instead
// of coming back short, which would drop tunnels from the file. (A spoilt
// page also fails the commit; a failing row here does not.)
void TesteDbLocal::erro_a_meio_da_lista()
{
    // inicializar is not called: listar_tuneis is to read a view planted under the name tuneis,
    // not a table made by the store.
    BaseTeste base;
    base.escrever_ini();
    {
        Bruto b(teste::loja().caminho());
        QVERIFY(b.executar(QStringLiteral("CREATE TABLE t (porta INTEGER PRIMARY KEY, nome TEXT)")));
        QVERIFY(b.executar(QStringLiteral("INSERT INTO t VALUES (27021, 'A_CM'), (27022, 'B_CM'), (27023, 'C_CM')")));
        // CASE works out json('x') only for port 27023, so 27021 and 27022 give good rows before
        // the third fails. The ports are the table's primary key, so reading in port order needs
        // no sort that would reach the bad row first.
        QVERIFY(b.executar(QStringLiteral("CREATE VIEW tuneis AS SELECT nome, porta, 'tcp' AS tipo, '' AS categoria, "
                                          "'' AS empresa, '10.0.0.1' AS ip_local, CASE WHEN porta < 27023 THEN 80 "
                                          "ELSE json('x') END AS porta_local FROM t")));
        // Confirms the setup: linhas ignores the error and returns the two rows before it, so the
        // fault does come midway. Read this way, the short list looks like a complete one.
        QCOMPARE(b.linhas(QStringLiteral("SELECT nome, porta_local FROM tuneis ORDER BY porta")).size(), 2);
    }
    try {
        const QList<Tunel> r = teste::loja().listar_tuneis();
        QFAIL(qPrintable(QStringLiteral("%1 rows and no error").arg(r.size())));
    } catch (const db_local::ErroBD& e) {
        QVERIFY2(e.mensagem().contains(QStringLiteral("malformed JSON")), qPrintable(e.mensagem()));
    }
}

void TesteDbLocal::texto_hostil_guardado_tal_e_qual()
{
    BaseTeste base;
    base.escrever_ini();
    teste::loja().inicializar();
    // If this were pasted into the SQL text, the quote after x would close the literal and the
    // rest would be read as statements. The double quotes and the letters outside ASCII check that
    // the text comes back unchanged as well.
    const QString hostil = QStringLiteral("x'); DROP TABLE tuneis; -- \"A\u00e7ores\" \u65e5\u672c");
    teste::loja().adicionar_tunel(Tunel{hostil, 27021, QStringLiteral("tcp"), hostil, hostil, hostil, 1});
    const Tunel lido = teste::loja().listar_tuneis().value(0);
    QCOMPARE(lido.nome, hostil);
    QCOMPARE(lido.empresa, hostil);
    // The same text now serves as a search key, first to find the row and then to delete it, so
    // those queries have to treat it as a plain value too.
    QVERIFY(teste::loja().nome_existe(hostil));
    QCOMPARE(teste::loja().remover_tunel(hostil), std::optional<int>(27021));
}

// Each store keeps to its own file and seed, also in one process, where one
// store's settings used to be the whole program's.
void TesteDbLocal::duas_lojas_lado_a_lado()
{
    BaseTeste base;
    // The folders a and b do not exist yet; inicializar makes each store's own. The second
    // argument is the address for the seed row, read back below from both stores.
    const db_local::Loja a(base.ficheiro(QStringLiteral("a/Velmora.db")), QStringLiteral("192.0.2.10"));
    const db_local::Loja b(base.ficheiro(QStringLiteral("b/Velmora.db")), QStringLiteral("192.0.2.20"));
    a.inicializar();
    b.inicializar();
    a.adicionar_tunel(tunel(QStringLiteral("ACME_CM"), 27021));
    QCOMPARE(a.listar_tuneis(), QList<Tunel>{tunel(QStringLiteral("ACME_CM"), 27021)});
    QCOMPARE(b.listar_tuneis(), QList<Tunel>());
    QCOMPARE(a.obter_servidor().server_addr, QStringLiteral("192.0.2.10"));
    QCOMPARE(b.obter_servidor().server_addr, QStringLiteral("192.0.2.20"));
    // The store shared by the other tests was never started here, so its database must not exist:
    // neither a nor b may fall back on that path.
    QVERIFY(!QFileInfo::exists(teste::loja().caminho()));
}

// Ports adopted and tunnels added together: a clash with the store as it
// stands is told for its item alone; a failure puts back everything.
void TesteDbLocal::sincronizar_numa_transacao()
{
    using db_local::Choque;
    BaseTeste base;
    base.escrever_ini();
    teste::loja().inicializar();
    teste::loja().adicionar_tunel(tunel(QStringLiteral("A_CM"), 27021));
    teste::loja().adicionar_tunel(tunel(QStringLiteral("B_RT"), 27022));

    // A moves to 27030; B may not take A's new port, but takes A's old one;
    // gone is not there; the new ones clash by name, by a port freed or
    // taken in the same transaction, or go in.
    const db_local::Sincronizada r =
        teste::loja().sincronizar({{QStringLiteral("A_CM"), 27030},
                                   {QStringLiteral("B_RT"), 27030},
                                   {QStringLiteral("B_RT"), 27021},
                                   {QStringLiteral("gone"), 27040}},
                                  {tunel(QStringLiteral("A_CM"), 27050), tunel(QStringLiteral("C_HKV"), 27030),
                                   tunel(QStringLiteral("D_HKV"), 27022), tunel(QStringLiteral("E_HKV"), 27022)});
    // One result per request, in the order given, each judged after the ones before it: 27030 is
    // refused to B_RT because A_CM has just taken it, and 27021 is granted because A_CM has just
    // left it.
    QCOMPARE(r.portas, (QList<Choque>{Choque::Nenhum, Choque::Porta, Choque::Nenhum, Choque::Desaparecido}));
    // The port each tunnel had before its request, told for a refused one too: B_RT has 27022 both
    // times, since its first move did not happen. A tunnel that is not there gives 0.
    QCOMPARE(r.antigas, (QList<int>{27021, 27022, 27022, 0}));
    // The new tunnels are judged after the moves: A_CM exists by name, 27030 is A_CM's, 27022 was
    // freed by B_RT and goes to D_HKV, and so E_HKV finds it taken.
    QCOMPARE(r.novos, (QList<Choque>{Choque::Nome, Choque::Porta, Choque::Nenhum, Choque::Porta}));
    QStringList guardados;
    for (const Tunel& t : teste::loja().listar_tuneis())
        guardados << QStringLiteral("%1 %2").arg(t.nome).arg(t.porta);
    // Clashes did not stop the rest: the two granted moves and the one granted tunnel are stored,
    // listed by port.
    QCOMPARE(guardados, (QStringList{"B_RT 27021", "D_HKV 27022", "A_CM 27030"}));

    // The store refuses the second insert: the adoption and the first insert go back too.
    {
        // A refusal by the database itself is no clash of name or port, so it has to arrive as
        // ErroBD. RAISE(ABORT) undoes only its own statement and leaves the transaction open;
        // undoing the work before it is up to the store.
        Bruto b(teste::loja().caminho());
        QVERIFY(b.executar(QStringLiteral("CREATE TRIGGER recusa BEFORE INSERT ON tuneis WHEN NEW.nome = 'G_HKV' "
                                          "BEGIN SELECT RAISE(ABORT, 'recusado'); END")));
    }
    try {
        // The move to 27031 and the insert of F_HKV both succeed before G_HKV is refused, so there
        // is something to put back.
        teste::loja().sincronizar({{QStringLiteral("A_CM"), 27031}},
                                  {tunel(QStringLiteral("F_HKV"), 27032), tunel(QStringLiteral("G_HKV"), 27033)});
        QFAIL("the store took it");
    } catch (const db_local::ErroBD& e) {
        QVERIFY2(e.mensagem().contains(QStringLiteral("recusado")), qPrintable(e.mensagem()));
    }
    // Cleared because the loop appends: the list must hold the second reading alone, equal to the
    // one before the failed call.
    guardados.clear();
    for (const Tunel& t : teste::loja().listar_tuneis())
        guardados << QStringLiteral("%1 %2").arg(t.nome).arg(t.porta);
    QCOMPARE(guardados, (QStringList{"B_RT 27021", "D_HKV 27022", "A_CM 27030"}));
}

// Makes the main function with a QCoreApplication, so the tests need no display. The moc include
// has to follow because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TesteDbLocal)
#include "test_db_local.moc"
