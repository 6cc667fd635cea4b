/*
 * Checks how the frpc configuration file VelmoraCT.toml is written, read back for its token, and
 * handled at program start. A typical test makes a BaseTeste folder, writes settings and perhaps
 * an earlier file there, fills the local store, then calls montar_toml, gerar_toml or
 * preparar_arranque and compares the bytes, the token or the reported faults. The settings must be
 * in place before the store is opened and the file generated. One central server object is shared
 * by all the tests, so those that put rows in it clear it first.
 */
#include "apoio/base_teste.h"
#include "apoio/central_teste.h"
#include "apoio/ligacao_teste.h"
#include "base/definicoes.h"
#include "base/erros.h"
#include "db_local/db_local.h"
#include "db_online/db_online.h"
#include "tuneis/arranque.h"
#include "tuneis/config_frpc.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>
#include <toml++/toml.h>

using db_local::Tunel;

namespace {

Tunel tunel(const QString& nome, int porta, const QString& ip = QStringLiteral("192.168.1.10"), int porta_local = 8000)
{
    return Tunel{nome, porta, QStringLiteral("tcp"), QStringLiteral("CM"), QStringLiteral("ACME"), ip, porta_local};
}

// A small file system of the test's own (tmpfs), where a full disk and a
// read-only folder are real. Needs root; the test skips without it.
class Montagem
{
public:
    explicit Montagem(const QString& pasta, const QString& opcoes) : pasta_(pasta)
    {
        // mount needs an existing folder to mount on.
        QDir().mkpath(pasta);
        // execute returns the exit code, or a negative number when the program cannot be started,
        // so a missing mount command and a refused mount both leave ok_ false.
        ok_ = QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", opcoes, "tmpfs", pasta}) == 0;
    }
    ~Montagem()
    {
        // Only what was mounted is unmounted. The lazy form (-l) detaches the folder even while
        // something still has a file open in it, such as the store's database.
        if (ok_)
            QProcess::execute(QStringLiteral("umount"), {"-l", pasta_});
    }
    // A copy would unmount the same folder a second time.
    Montagem(const Montagem&) = delete;
    Montagem& operator=(const Montagem&) = delete;
    bool ok() const { return ok_; }
    // Remounting changes the mode and keeps the contents, so everything the test needs must be
    // written before this call.
    bool so_de_leitura() { return QProcess::execute(QStringLiteral("mount"), {"-o", "remount,ro", pasta_}) == 0; }

private:
    QString pasta_;
    bool ok_ = false;
};

// Tunnels go in one by one in list order, not port order. An exception from the store passes
// through to the caller, which escrita_impossivel uses.
void guardar(const QList<Tunel>& tuneis)
{
    for (const Tunel& t : tuneis)
        teste::loja().adicionar_tunel(t);
}

} // namespace

// Qt Test runs the slots in the order declared here. A slot ending in _data fills the table for
// the slot of the same name, which then runs once per row.
class TesteConfigFrpc : public QObject
{
    Q_OBJECT

private slots:
    // Runs before the other tests. If the central server is not ready, Qt Test gives up on the
    // whole class instead of failing each test for the same reason.
    void initTestCase() { QVERIFY2(central_.pronta(), qPrintable(central_.erro())); }

    void ficheiro_exato_data();
    void ficheiro_exato();
    void texto_toml_lido_por_um_leitor_real_data();
    void texto_toml_lido_por_um_leitor_real();
    void token_atual_data();
    void token_atual();
    void token_volta_igual_data();
    void token_volta_igual();
    void cadeia_do_token_data();
    void cadeia_do_token();
    void cadeia_do_token_com_central_muda();
    void maquina_bloqueada();
    void falhas_no_arranque_data();
    void falhas_no_arranque();
    void escrita_impossivel_data();
    void escrita_impossivel();
    void bloqueio_no_arranque_data();
    void bloqueio_no_arranque();
    void portas_guardadas_invalidas();
    void ligacao_no_lugar_data();
    void ligacao_no_lugar();
    void registos_rodados_no_arranque();
    void ligacao_segura_recusada_no_arranque();

private:
    // Lives as long as the test object, so its rows survive from one test, and one table row, to
    // the next.
    CentralTeste central_;
};

void TesteConfigFrpc::ficheiro_exato_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QList<Tunel>>("tuneis");
    QTest::addColumn<QByteArray>("esperado");

    // The start common to all the expected files. Line ends are CR LF, and the comparison is byte
    // for byte.
    const QByteArray cabecalho = "serverAddr = \"203.0.113.7\"\r\nserverPort = 7000\r\n";
    // An empty token gives no auth.token line at all, not one with an empty value.
    QTest::newRow("sem tuneis, sem token") << QString() << QList<Tunel>() << cabecalho;
    QTest::newRow("sem tuneis, com token")
        << QStringLiteral("abc") << QList<Tunel>() << cabecalho + "auth.token = \"abc\"\r\n";
    // The tunnels are given as 27999 then 27021 and expected the other way round, which shows the
    // sorting by port. A blank line comes before each block and none after the last.
    QTest::newRow("dois tuneis por porta")
        << QStringLiteral("abc")
        << QList<Tunel>{tunel(QStringLiteral("ACME_RT"), 27999, QStringLiteral("10.0.0.2"), 8001),
                        tunel(QStringLiteral("ACME_CM"), 27021)}
        << cabecalho + "auth.token = \"abc\"\r\n\r\n"
                       "[[proxies]]\r\nname = \"ACME_CM\"\r\ntype = \"tcp\"\r\nlocalIP = \"192.168.1.10\"\r\n"
                       "localPort = 8000\r\nremotePort = 27021\r\n\r\n"
                       "[[proxies]]\r\nname = \"ACME_RT\"\r\ntype = \"tcp\"\r\nlocalIP = \"10.0.0.2\"\r\n"
                       "localPort = 8001\r\nremotePort = 27999\r\n";
    // Accented letters are written as plain UTF-8 ("é" as C3 A9), while quotes inside a value get
    // a backslash.
    QTest::newRow("aspas e acentos")
        << QString()
        << QList<Tunel>{tunel(QStringLiteral("Caf\u00e9 \"Z\"_CM"), 27030, QStringLiteral("127.0.0.1"), 80)}
        << cabecalho + "\r\n[[proxies]]\r\nname = \"Caf\xc3\xa9 \\\"Z\\\"_CM\"\r\ntype = \"tcp\"\r\n"
                       "localIP = \"127.0.0.1\"\r\nlocalPort = 80\r\nremotePort = 27030\r\n";
    // A single "{" as typed; of a run, every second one escaped.
    QTest::newRow("chavetas") << QString()
                              << QList<Tunel>{tunel(QStringLiteral("A{B}_CM"), 27031, QStringLiteral("{{.Envs.X}}"),
                                                    80),
                                              tunel(QStringLiteral("{{{_RT"), 27032, QStringLiteral("}}{"), 80)}
                              << cabecalho +
                                     "\r\n[[proxies]]\r\nname = \"A{B}_CM\"\r\ntype = \"tcp\"\r\n"
                                     "localIP = \"{\\u007B.Envs.X}}\"\r\nlocalPort = 80\r\nremotePort = 27031\r\n\r\n"
                                     "[[proxies]]\r\nname = \"{\\u007B{_RT\"\r\ntype = \"tcp\"\r\n"
                                     "localIP = \"}}{\"\r\nlocalPort = 80\r\nremotePort = 27032\r\n";
    // frpc's html/template would write "&lt;" or refuse the file.
    QTest::newRow("menor que") << QString()
                               << QList<Tunel>{tunel(QStringLiteral("A<B_CM"), 27033, QStringLiteral("<!--"), 80)}
                               << cabecalho + "\r\n[[proxies]]\r\nname = \"A\\u003CB_CM\"\r\ntype = \"tcp\"\r\n"
                                              "localIP = \"\\u003C!--\"\r\nlocalPort = 80\r\nremotePort = 27033\r\n";
}

// The whole of gerar_toml against a reachable central server: block asked,
// token taken from it, tunnels from the store in port order.
void TesteConfigFrpc::ficheiro_exato()
{
    QFETCH(QString, token);
    QFETCH(QList<Tunel>, tuneis);
    QFETCH(QByteArray, esperado);

    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_de(central_));
    central_.limpar();
    // The token comes from the central server here: the settings above were given an empty default
    // and no earlier file exists.
    central_.definir_acesso(token, QVariant(), QVariant());
    teste::loja().inicializar();
    guardar(tuneis);

    // With no rows for this machine on the server, the answer is "not blocked" and the tunnels are
    // written.
    QVERIFY(!tuneis::gerar_toml(teste::contexto()).bloqueado);
    const QByteArray bytes = base.ler(QStringLiteral("VelmoraCT.toml"));
    QCOMPARE(bytes, esperado);
    // The file must not open with a UTF-8 byte order mark; spelled out as a rule of its own beside
    // the full comparison.
    QVERIFY(!bytes.startsWith("\xef\xbb\xbf"));
}

// Each value is one that could break out of a quoted TOML string, or set off frpc's template pass,
// if it were written as it is.
void TesteConfigFrpc::texto_toml_lido_por_um_leitor_real_data()
{
    QTest::addColumn<QString>("valor");
    QTest::newRow("simples") << QStringLiteral("ACME_CM");
    QTest::newRow("aspas") << QStringLiteral("A \"B\" C");
    // The final backslash must be doubled, or it would escape the closing quote and run the string
    // into the next line.
    QTest::newRow("barra") << QStringLiteral("C:\\dir\\");
    // Written raw, this would close the string and add a port and a whole extra proxy. The counts
    // of keys and proxies in the test would then be wrong.
    QTest::newRow("bloco falso") << QStringLiteral("X\"\nlocalPort = 1\n[[proxies]]\nname = \"evil");
    // TOML forbids these raw in a basic string, apart from the tab. 0x7f lies above the usual
    // control range, so a test for "below 0x20" would miss it.
    QTest::newRow("controlos") << QStringLiteral("a\tb\rc\bd\fe") + QChar(0x01) + QChar(0x1f) + QChar(0x7f);
    QTest::newRow("modelo go") << QStringLiteral("{{ .Envs.HOME }}{{- env \"X\" -}}");
    QTest::newRow("chavetas em fila") << QStringLiteral("{{{{{ a{b {");
    QTest::newRow("html") << QStringLiteral("a<b <!-- x --> <script>c // d</script> </x");
    // The last character lies outside the basic plane: QString holds it as two surrogates, and it
    // must become one four-byte UTF-8 sequence.
    QTest::newRow("unicode") << QStringLiteral("A\u00e7ores \u65e5\u672c \U0001F600");
    // Empty text drops the token line, while the other keys stay with empty values.
    QTest::newRow("vazio") << QString();
}

// Every value must stay inside its string: a real TOML reader sees exactly
// the keys we wrote and the values we were given, and neither "{{" nor "<"
// reaches frpc's template pass.
void TesteConfigFrpc::texto_toml_lido_por_um_leitor_real()
{
    QFETCH(QString, valor);
    // The same value goes into every text field at once. The fourth and fifth fields are not
    // written to the file, which the count of five keys per proxy below confirms.
    const Tunel t{valor, 27021, valor, valor, valor, valor, 80};
    // The second, ordinary tunnel shows that the odd value did no harm to what follows it.
    const QByteArray bytes = tuneis::montar_toml(valor, valor, {t, tunel(QStringLiteral("B"), 27022)});
    QVERIFY(!bytes.contains("{{"));
    QVERIFY(!bytes.contains('<'));
    QVERIFY(!bytes.contains('\x7f'));

    toml::table tabela;
    try {
        // The reader throws on anything that is not valid TOML, so getting past this line already
        // proves the syntax.
        tabela = toml::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
    } catch (const toml::parse_error& e) {
        QFAIL(e.what());
    }
    const std::string esperado = valor.toStdString();
    // serverAddr, serverPort and proxies make three keys. The dotted auth.token adds one table,
    // auth, and makes it four.
    QCOMPARE(tabela.size(), size_t(valor.isEmpty() ? 3 : 4));
    // A missing key or one of another type gives "?", which equals none of the values, so it fails
    // here instead of passing as empty.
    QCOMPARE(tabela["serverAddr"].value_or(std::string("?")), esperado);
    QCOMPARE(tabela["serverPort"].value_or(int64_t(0)), int64_t(7000));
    if (!valor.isEmpty())
        QCOMPARE(tabela["auth"]["token"].value_or(std::string("?")), esperado);
    const toml::array* proxies = tabela["proxies"].as_array();
    QVERIFY(proxies);
    // Exactly the two given tunnels: a block smuggled in by a value would make three.
    QCOMPARE(proxies->size(), size_t(2));
    const toml::table& p = *proxies->get(0)->as_table();
    // name, type, localIP, localPort and remotePort. A key that escaped from a value would raise
    // this count even if the five known ones were right.
    QCOMPARE(p.size(), size_t(5));
    QCOMPARE(p["name"].value_or(std::string("?")), esperado);
    QCOMPARE(p["type"].value_or(std::string("?")), esperado);
    QCOMPARE(p["localIP"].value_or(std::string("?")), esperado);
    QCOMPARE(p["localPort"].value_or(int64_t(0)), int64_t(80));
    // The first proxy is the one with the lower port, 27021, so the checks above looked at the odd
    // value and not at "B".
    QCOMPARE(p["remotePort"].value_or(int64_t(0)), int64_t(27021));
}

// What the token reader must accept. It is more lenient than a TOML parser, so that a hand-edited
// file still yields its token.
void TesteConfigFrpc::token_atual_data()
{
    QTest::addColumn<QByteArray>("conteudo");
    QTest::addColumn<QString>("token");
    QTest::newRow("escrito por nos") << QByteArray("serverAddr = \"x\"\r\nauth.token = \"abc\"\r\n") << "abc";
    QTest::newRow("indentado, sem espacos") << QByteArray("a = 1\n    auth.token=\"abc\"\n") << "abc";
    // Not valid TOML, yet the bare word is taken.
    QTest::newRow("sem aspas") << QByteArray("auth.token = abc\n") << "abc";
    // Repeated quotes at both ends are dropped, not kept as part of the token.
    QTest::newRow("aspas repetidas") << QByteArray("auth.token = \"\"abc\"\"\n") << "abc";
    QTest::newRow("escapes") << QByteArray("auth.token = \"a\\\"b\\\\c\\u007Bd\"\n") << "a\"b\\c{d";
    // A real parser would refuse the repeated key; here the first line decides.
    QTest::newRow("o primeiro conta") << QByteArray("auth.token = \"um\"\nauth.token = \"dois\"\n") << "um";
    // QCOMPARE treats a null and an empty QString as equal, so these rows only say that there is
    // no token.
    QTest::newRow("sem linha") << QByteArray("serverAddr = \"x\"\r\n") << QString();
    QTest::newRow("sem igual") << QByteArray("auth.token\n") << QString();
    // FF and FE cannot occur in UTF-8. Such a token is dropped whole instead of being passed on
    // with replacement characters.
    QTest::newRow("nao e utf8") << QByteArray("auth.token = \"a\xff\xfe\"\n") << QString();
}

void TesteConfigFrpc::token_atual()
{
    QFETCH(QByteArray, conteudo);
    QFETCH(QString, token);
    BaseTeste base;
    QCOMPARE(tuneis::token_atual(teste::definicoes().pastas), QString()); // no file at all
    base.escrever(QStringLiteral("VelmoraCT.toml"), conteudo);
    QCOMPARE(tuneis::token_atual(teste::definicoes().pastas), token);
}

void TesteConfigFrpc::token_volta_igual_data()
{
    QTest::addColumn<QString>("token");
    QTest::newRow("palavra") << QStringLiteral("palavra");
    // Goes into the file as "abc\"". Stripping the run of quotes at the end before undoing the
    // escapes would lose the one that belongs to the token.
    QTest::newRow("aspas no fim") << QStringLiteral("abc\"");
    QTest::newRow("aspas no inicio") << QStringLiteral("\"abc");
    // Backslashes at both ends and a double brace in between: three escaping rules meet in one
    // value.
    QTest::newRow("barras e chavetas") << QStringLiteral("\\{{x}}\\");
    // "=" must not be taken for the key separator a second time, nor "#" for the start of a
    // comment.
    QTest::newRow("igual e cardinal") << QStringLiteral("a=b#c");
}

// What the writer puts in the file is what the next start reads back when
// the central server is down.
void TesteConfigFrpc::token_volta_igual()
{
    QFETCH(QString, token);
    BaseTeste base;
    // Writer and reader meet directly through the file; neither the store nor the central server
    // takes part.
    base.escrever(QStringLiteral("VelmoraCT.toml"), tuneis::montar_toml(QStringLiteral("s"), token, {}));
    QCOMPARE(tuneis::token_atual(teste::definicoes().pastas), token);
}

// The order to keep is: central server, then the existing file, then the default in the settings,
// then no token. Each row takes away one source or more and names the one that must win.
void TesteConfigFrpc::cadeia_do_token_data()
{
    QTest::addColumn<QString>("servidor"); // "up", "refused"
    QTest::addColumn<QVariant>("central"); // acesso.auth; invalid: no row
    QTest::addColumn<QString>("do_ficheiro");
    QTest::addColumn<QString>("omissao");
    QTest::addColumn<QString>("esperado");

    // The spaces and the tab around the value are trimmed before it is used.
    QTest::newRow("central ganha") << "up" << QVariant(QStringLiteral("  central \t")) << "velho"
                                   << "omissao"
                                   << "central";
    // Only spaces counts as no token, so it does not wipe out the one in the file.
    QTest::newRow("central vazio: ficheiro") << "up" << QVariant(QStringLiteral("   ")) << "velho"
                                             << "omissao"
                                             << "velho";
    QTest::newRow("sem linha acesso: ficheiro") << "up" << QVariant() << "velho"
                                                << "omissao"
                                                << "velho";
    // An empty do_ficheiro means that no earlier file is made, which leaves the default as the
    // last source.
    QTest::newRow("sem ficheiro: omissao") << "up" << QVariant() << QString() << "omissao"
                                           << "omissao";
    QTest::newRow("recusado: ficheiro") << "refused" << QVariant() << "velho"
                                        << "omissao"
                                        << "velho";
    // With no source left, the new file must have no token line.
    QTest::newRow("recusado, nada: sem linha") << "refused" << QVariant() << QString() << QString() << QString();
}

void TesteConfigFrpc::cadeia_do_token()
{
    QFETCH(QString, servidor);
    QFETCH(QVariant, central);
    QFETCH(QString, do_ficheiro);
    QFETCH(QString, omissao);
    QFETCH(QString, esperado);

    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), omissao,
                      servidor == QLatin1String("up") ? BaseTeste::central_de(central_)
                                                      : BaseTeste::central_recusada());
    // Without this, the access row of an earlier table row would still be there and answer in the
    // rows that want none.
    central_.limpar();
    // An invalid QVariant stands for "no access row", which differs from a row holding blank text.
    if (central.isValid())
        central_.definir_acesso(central, QVariant(), QVariant());
    teste::loja().inicializar();
    guardar({tunel(QStringLiteral("ACME_CM"), 27021)});
    // The earlier file holds the server name "s" and no tunnels, so only its token can carry over
    // to the new one.
    if (!do_ficheiro.isEmpty())
        base.escrever(QStringLiteral("VelmoraCT.toml"), tuneis::montar_toml(QStringLiteral("s"), do_ficheiro, {}));

    QVERIFY(!tuneis::gerar_toml(teste::contexto()).bloqueado);
    // Reads the token from the file just written, not from the earlier one: gerar_toml has
    // replaced it by now.
    QCOMPARE(tuneis::token_atual(teste::definicoes().pastas), esperado);
    const QByteArray bytes = base.ler(QStringLiteral("VelmoraCT.toml"));
    // token_atual gives empty text both for no line and for an empty value. This tells the two
    // apart.
    QCOMPARE(bytes.contains("auth.token"), !esperado.isEmpty());
    QVERIFY(bytes.contains("remotePort = 27021\r\n")); // no answer on the block: tunnels written
}

// A server that accepts and never answers: each of the two questions gives
// up after the link time-out, and the file still gets the old token.
void TesteConfigFrpc::cadeia_do_token_com_central_muda()
{
    ServidorMudo mudo;
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QStringLiteral("omissao"), BaseTeste::central_muda(mudo.porta()));
    // The store is opened and filled before the clock starts, so the time measured below is that
    // of gerar_toml alone.
    teste::loja().inicializar();
    guardar({tunel(QStringLiteral("ACME_CM"), 27021)});
    base.escrever(QStringLiteral("VelmoraCT.toml"),
                  tuneis::montar_toml(QStringLiteral("s"), QStringLiteral("velho"), {}));

    QElapsedTimer t;
    t.start();
    QVERIFY(!tuneis::gerar_toml(teste::contexto()).bloqueado);
    // TEMPO_LIMITE is in seconds, hence the factor 1000. Two waits, each with a second to spare,
    // plus FOLGA_MS for slow machines; a third question to the silent server could exceed it.
    QVERIFY2(t.elapsed() < 2 * (db_online::TEMPO_LIMITE + 1) * 1000 + FOLGA_MS,
             qPrintable(QString::number(t.elapsed())));
    // Silence counts like a refusal: the file's token still comes before the default in the
    // settings.
    QCOMPARE(tuneis::token_atual(teste::definicoes().pastas), QStringLiteral("velho"));
    QVERIFY(base.ler(QStringLiteral("VelmoraCT.toml")).contains("remotePort = 27021\r\n"));
}

void TesteConfigFrpc::maquina_bloqueada()
{
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_de(central_));
    central_.limpar();
    central_.definir_acesso(QStringLiteral("tok"), QVariant(), QVariant());
    // The server's rows are matched to a machine by this value, so rows meant for this one must
    // carry it.
    const QString eu = db_online::fingerprint();
    // Of this machine's three rows only the second is marked blocked, and one is enough to block
    // the whole machine.
    central_.inserir(QStringLiteral("CM"), QStringLiteral("ACME_CM"), 27021, eu, 0);
    central_.inserir(QStringLiteral("RT"), QStringLiteral("ACME_RT"), 27022, eu, 1);
    central_.inserir(QStringLiteral("HKV"), QStringLiteral("ACME_HKV"), 27023, eu, 0);
    // A blocked row of another machine. It stays blocked to the end of the test, where it must
    // have no effect.
    central_.inserir(QStringLiteral("CM"), QStringLiteral("OUTRA_CM"), 27024, QStringLiteral("outra"), 1);
    teste::loja().inicializar();
    // All three are in the local store, so their absence from the file can only come from the
    // block.
    guardar({tunel(QStringLiteral("ACME_CM"), 27021), tunel(QStringLiteral("ACME_RT"), 27022),
             tunel(QStringLiteral("ACME_HKV"), 27023)});

    QVERIFY(tuneis::gerar_toml(teste::contexto()).bloqueado);
    // Address and token are still written, but no proxy: frpc can connect and has nothing to
    // serve.
    QCOMPARE(base.ler(QStringLiteral("VelmoraCT.toml")),
             QByteArray("serverAddr = \"203.0.113.7\"\r\nserverPort = 7000\r\nauth.token = \"tok\"\r\n"));
    // The start must reach the same verdict with settings read afresh from disk.
    QVERIFY(tuneis::preparar_arranque(tuneis::Contexto(BaseTeste::recarregar())).bloqueado);

    // Only this machine's rows count.
    central_.executar(QStringLiteral("UPDATE velmora SET bloqueado=0 WHERE fingerprint=?"), {eu});
    // This machine's rows are now all 0, and the other machine's blocked row is the only one left.
    QVERIFY(!tuneis::gerar_toml(teste::contexto()).bloqueado);
    QVERIFY(!tuneis::preparar_arranque(tuneis::Contexto(BaseTeste::recarregar())).bloqueado);
}

// no_texto lists pieces that must all be in the one message. toml_fica says whether the earlier
// file must come through unchanged. Names starting with "sem_ini" have a meaning: the test takes
// them for a first start.
void TesteConfigFrpc::falhas_no_arranque_data()
{
    QTest::addColumn<QString>("caso");
    QTest::addColumn<QStringList>("no_texto");
    QTest::addColumn<bool>("toml_fica");

    const QString ini = QStringLiteral("velmora.ini");
    const QString fica = QStringLiteral("não foi reescrito e ficou como estava");
    // A first start: a hint, not a failure; it tells whether the file exists.
    const QString existe = QStringLiteral("VelmoraCT.toml que já existe fica como está");
    QTest::newRow("sem velmora.ini") << "sem_ini"
                                     << QStringList{"ainda não tem definições", ini, "velmora.ini.example", existe}
                                     << true;
    QTest::newRow("sem velmora.ini, com o exemplo")
        << "sem_ini_exemplo"
        << QStringList{ini, "Há um exemplo comentado em:", "velmora.ini.example", "Copie-o para velmora.ini", existe}
        << true;
    // With no earlier file the hint must say when it will be written, instead of saying that it
    // stays.
    QTest::newRow("sem velmora.ini nem VelmoraCT.toml")
        << "sem_ini_sem_toml" << QStringList{"Ainda não há", "VelmoraCT.toml: é escrito no primeiro arranque"} << false;
    QTest::newRow("velmora.ini e uma pasta") << "ini_pasta" << QStringList{ini, "É uma pasta", fica} << true;
    QTest::newRow("velmora.ini em UTF-16") << "ini_utf16" << QStringList{ini, "UTF-16", fica} << true;
    QTest::newRow("sem [tuneis] servidor") << "sem_servidor" << QStringList{ini, "[tuneis] servidor", fica} << true;
    // The misspelt key leaves the real one missing. Both facts belong in the same message, so that
    // the operator sees the cause next to the effect.
    QTest::newRow("servidor mal escrito")
        << "servidor_mal_escrito"
        << QStringList{ini, "[tuneis] servidor", fica, "Chaves desconhecidas", "[tuneis] servidr"} << true;
    // An unknown key is only a warning: the file is still written, hence false in the last column.
    QTest::newRow("chave desconhecida") << "chave_desconhecida"
                                        << QStringList{"Chaves desconhecidas em", ini, "  [central] utilizdor"}
                                        << false;
    QTest::newRow("chave repetida") << "chave_repetida"
                                    << QStringList{"Chaves repetidas em", ini, "conta o último valor de cada uma",
                                                   "  [central] host (linhas 4 e 7)"}
                                    << false;
    // The last column is false because this row moves the base folder elsewhere, not because the
    // earlier file is expected to change.
    QTest::newRow("pasta base impossivel") << "pasta" << QStringList{"pasta base"} << false;
    // "file is not a database" is SQLite's own text, which must reach the operator along with the
    // file name.
    QTest::newRow("Velmora.db nao e sqlite") << "db" << QStringList{"Velmora.db", "file is not a database"} << true;
    QTest::newRow("VelmoraCT.toml e uma pasta") << "toml" << QStringList{"VelmoraCT.toml"} << false;
}

// Start-up never throws; each fault is one message naming the file, and the
// previous configuration file stays byte for byte: a file without a tunnel
// server would end every tunnel at the next service restart.
void TesteConfigFrpc::falhas_no_arranque()
{
    QFETCH(QString, caso);
    QFETCH(QStringList, no_texto);
    QFETCH(bool, toml_fica);

    BaseTeste base;
    // Server "s", token "velho" and port 27050 differ from everything the settings below would
    // produce, so a rewrite cannot go unnoticed.
    const QByteArray anterior =
        tuneis::montar_toml(QStringLiteral("s"), QStringLiteral("velho"), {tunel(QStringLiteral("X_CM"), 27050)});
    if (caso != QLatin1String("sem_ini_sem_toml"))
        base.escrever(QStringLiteral("VelmoraCT.toml"), anterior);
    // The central address is one that refuses the connection, so no token and no block comes from
    // there. The text ends inside [central], which lets a row add a key to that section simply by
    // appending.
    const QByteArray ini = "[tuneis]\r\nservidor=203.0.113.7\r\n[central]\r\nhost=127.0.0.1\r\nporta=" +
                           QByteArray::number(BaseTeste::central_recusada().porta) + "\r\n";
    if (caso == QLatin1String("ini_pasta"))
        QVERIFY(QDir(base.dir()).mkdir(QStringLiteral("velmora.ini")));
    else if (caso == QLatin1String("ini_utf16"))
        base.escrever(
            QStringLiteral("velmora.ini"),
            QStringEncoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom).encode(QString::fromLatin1(ini)));
    else if (caso == QLatin1String("sem_servidor"))
        base.escrever(QStringLiteral("velmora.ini"), QByteArray(ini).replace("servidor=203.0.113.7", "servidor="));
    else if (caso == QLatin1String("servidor_mal_escrito"))
        base.escrever(QStringLiteral("velmora.ini"), QByteArray(ini).replace("servidor=", "servidr="));
    else if (caso == QLatin1String("chave_desconhecida"))
        base.escrever(QStringLiteral("velmora.ini"), ini + "utilizdor=velmora_app\r\n");
    else if (caso == QLatin1String("chave_repetida"))
        base.escrever(QStringLiteral("velmora.ini"), ini + "[central]\r\nhost=127.0.0.1\r\n");
    else if (caso == QLatin1String("sem_ini_exemplo"))
        base.escrever(QStringLiteral("velmora.ini.example"), ini);
    else if (!caso.startsWith(QLatin1String("sem_ini")))
        base.escrever(QStringLiteral("velmora.ini"), ini);
    // Plain text where SQLite expects its header: 36 bytes a hundred times, 3600 in all.
    if (caso == QLatin1String("db"))
        base.escrever(QStringLiteral("Velmora.db"), QByteArray("isto nao e uma base de dados SQLite\n").repeated(100));
    if (caso == QLatin1String("toml")) {
        // The earlier file was written above, and a folder cannot be made while a file has its
        // name.
        QVERIFY(QFile::remove(base.ficheiro(QStringLiteral("VelmoraCT.toml"))));
        QVERIFY(QDir(base.dir()).mkdir(QStringLiteral("VelmoraCT.toml")));
    }
    if (caso == QLatin1String("pasta")) {
        base.escrever(QStringLiteral("ficheiro"), "x");
        // The parent of this folder is a regular file, so no call can create it. recarregar below
        // reads the settings again with the new base.
        qputenv("VELMORA_DIR_BASE", base.ficheiro(QStringLiteral("ficheiro/base")).toLocal8Bit());
    }

    // An exception here would fail the test, which is how "never throws" is checked.
    const tuneis::Arranque r = tuneis::preparar_arranque(tuneis::Contexto(BaseTeste::recarregar()));
    QVERIFY(!r.bloqueado);
    const bool primeiro = caso.startsWith(QLatin1String("sem_ini"));
    // Exactly one: a fault in the settings must not bring further messages about the things that
    // depend on them. A first start gives none and uses dica instead.
    QCOMPARE(r.falhas.size(), primeiro ? 0 : 1);
    QCOMPARE(r.dica.isEmpty(), !primeiro && caso != QLatin1String("pasta")); // no ini there either
    // For a fault the message is the only one in the list, so last() is also the first.
    const QString texto = primeiro ? r.dica : r.falhas.last();
    for (const QString& t : no_texto)
        QVERIFY2(texto.contains(t), qPrintable(texto));
    if (toml_fica)
        QCOMPARE(base.ler(QStringLiteral("VelmoraCT.toml")), anterior);
    if (caso == QLatin1String("sem_ini")) // no pointer to an example that is not there
        QVERIFY2(!texto.contains(QStringLiteral("Há um exemplo")), qPrintable(texto));
    // A start without settings must not leave a file behind.
    if (caso == QLatin1String("sem_ini_sem_toml"))
        QVERIFY(!QFileInfo::exists(base.ficheiro(QStringLiteral("VelmoraCT.toml"))));
    // The value still comes from the settings, so the warning did not push the server address
    // aside.
    if (caso == QLatin1String("chave_desconhecida") || caso == QLatin1String("chave_repetida")) // still written
        QVERIFY(base.ler(QStringLiteral("VelmoraCT.toml")).startsWith("serverAddr = \"203.0.113.7\"\r\n"));

    // No other path writes the file without a tunnel server either.
    if (base::ler_definicoes().servidor_tuneis.isEmpty() && caso != QLatin1String("pasta")) {
        try {
            // Calls the writer directly, past the checks that the start makes for itself.
            tuneis::gerar_toml(teste::contexto());
            // QFAIL records the failure and returns; it throws nothing, so the catch below does
            // not swallow it.
            QFAIL("written without a tunnel server");
        } catch (const base::ErroFicheiro& e) {
            // The error names the file that was not written, not the settings file that lacks the
            // server.
            QCOMPARE(e.ficheiro(), teste::definicoes().pastas.frpc_toml());
            QVERIFY2(e.mensagem().contains(QStringLiteral("servidor de túneis")), qPrintable(e.mensagem()));
        }
        // Refused before anything was touched: the earlier text is still there, and in the row
        // without a file there is nothing to read.
        QCOMPARE(base.ler(QStringLiteral("VelmoraCT.toml")), caso == QLatin1String("sem_ini_sem_toml") ? "" : anterior);
    }
}

void TesteConfigFrpc::escrita_impossivel_data()
{
    QTest::addColumn<QString>("caso");
    // Only the beginning of the message, up to the bracket that opens the system's own words. %1
    // is filled with the base folder.
    QTest::addColumn<QString>("motivo");
    QTest::newRow("disco cheio") << "cheio"
                                 << "Disco cheio (";
    QTest::newRow("pasta so de leitura") << "leitura"
                                         << "A pasta %1 é só de leitura (";
    QTest::newRow("VelmoraCT.toml e uma pasta") << "pasta"
                                                << "É uma pasta, não um ficheiro (";
}

// The common faults say what happened in Portuguese, then the system's
// words; the previous file stays.
void TesteConfigFrpc::escrita_impossivel()
{
    QFETCH(QString, caso);
    QFETCH(QString, motivo);

    BaseTeste base;
    const QString dir = base.ficheiro(QStringLiteral("m"));
    // Declared after base, so it is destroyed first: the file system is unmounted before base
    // cleans up. It stays empty in the row that needs no mount.
    std::optional<Montagem> m;
    if (caso != QLatin1String("pasta")) {
        // Small enough to fill in a moment, with room for the settings, the store and the earlier
        // file.
        m.emplace(dir, QStringLiteral("size=512k"));
        if (!m->ok())
            QSKIP("cannot mount a tmpfs here (needs root)");
    }
    // In the "pasta" row nothing has made this folder yet; for the others it already exists and
    // the call changes nothing.
    QVERIFY(QDir().mkpath(dir));
    // The base folder moves into the mounted one, so that the configuration file and the store
    // both meet the fault.
    qputenv("VELMORA_DIR_BASE", dir.toLocal8Bit());
    base.escrever(QStringLiteral("m/velmora.ini"), "[tuneis]\nservidor=203.0.113.7\n[central]\nhost=127.0.0.1\nporta=" +
                                                       QByteArray::number(BaseTeste::central_recusada().porta) + "\n");
    BaseTeste::recarregar();
    // The store is created and filled while writing still works. Otherwise it would be the first
    // to fail, and the file would not be reached.
    teste::loja().inicializar();
    guardar({tunel(QStringLiteral("ACME_CM"), 27021)});
    const QByteArray anterior = "serverAddr = \"velho\"\r\n";
    if (caso == QLatin1String("pasta"))
        QVERIFY(QDir(dir).mkdir(QStringLiteral("VelmoraCT.toml")));
    else
        base.escrever(QStringLiteral("m/VelmoraCT.toml"), anterior);
    if (caso == QLatin1String("cheio")) {
        // The filler stays on the disk after QFile closes it at the end of this block, so the disk
        // is still full when the file is generated.
        QFile enche(base.ficheiro(QStringLiteral("m/enche")));
        QVERIFY(enche.open(QIODevice::WriteOnly));
        const QByteArray bloco(4096, 'x');
        // flush is part of the condition because QFile buffers: a write can be accepted in full
        // and fail only when it reaches the disk.
        while (enche.write(bloco) == bloco.size() && enche.flush()) {
        }
    }
    // Last of the preparations, since nothing more can be written to the folder after it.
    if (caso == QLatin1String("leitura"))
        QVERIFY(m->so_de_leitura());

    const QString esperado =
        motivo.contains(QLatin1String("%1")) ? motivo.arg(teste::definicoes().pastas.base) : motivo;
    try {
        tuneis::gerar_toml(teste::contexto());
        QFAIL("written");
    } catch (const base::Erro& e) {
        // The closing bracket shows that the system's words were added after the Portuguese ones.
        QVERIFY2(e.mensagem().startsWith(esperado) && e.mensagem().endsWith(QLatin1Char(')')),
                 qPrintable(e.mensagem()));
    }
    if (caso != QLatin1String("pasta")) {
        // A failed write must not leave an empty or half-written file where frpc would read it.
        QCOMPARE(base.ler(QStringLiteral("m/VelmoraCT.toml")), anterior);
        // The store says the same about the same fault.
        try {
            guardar({tunel(QStringLiteral("ACME_RT"), 27022)});
            QFAIL("stored");
        } catch (const db_local::ErroBD& e) {
            // Only the beginning is compared: the text after it comes from the database and not
            // from the file system call.
            QVERIFY2(e.mensagem().startsWith(esperado), qPrintable(e.mensagem()));
        }
    }
}

// One row breaks the source of the tunnels and the other the file they go to. Neither fault may
// hide the block.
void TesteConfigFrpc::bloqueio_no_arranque_data()
{
    QTest::addColumn<QString>("caso");
    QTest::newRow("Velmora.db nao e sqlite") << "db";
    QTest::newRow("VelmoraCT.toml e uma pasta") << "toml";
}

// The block cuts the machine's tunnels off even when the store cannot be
// opened, and is told even when the file cannot be written.
void TesteConfigFrpc::bloqueio_no_arranque()
{
    QFETCH(QString, caso);
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_de(central_));
    central_.limpar();
    central_.definir_acesso(QStringLiteral("tok"), QVariant(), QVariant());
    // The final 1 marks the row as blocked, and the fingerprint makes it this machine's.
    central_.inserir(QStringLiteral("CM"), QStringLiteral("ACME_CM"), 27021, db_online::fingerprint(), 1);
    if (caso == QLatin1String("db")) {
        base.escrever(QStringLiteral("Velmora.db"), QByteArray("isto nao e uma base de dados SQLite\n").repeated(100));
        // The earlier file still has the tunnel. Leaving it as it was, as other faults do, would
        // keep a blocked machine connected.
        base.escrever(QStringLiteral("VelmoraCT.toml"),
                      tuneis::montar_toml(QStringLiteral("s"), QStringLiteral("velho"),
                                          {tunel(QStringLiteral("ACME_CM"), 27021)}));
    } else {
        QVERIFY(QDir(base.dir()).mkdir(QStringLiteral("VelmoraCT.toml")));
    }

    const tuneis::Arranque r = tuneis::preparar_arranque(tuneis::Contexto(BaseTeste::recarregar()));
    QVERIFY(r.bloqueado);
    // The block has its own flag and is not counted among the faults, so the list holds just the
    // broken file.
    QCOMPARE(r.falhas.size(), 1);
    if (caso == QLatin1String("db")) {
        QVERIFY2(r.falhas.first().contains(QStringLiteral("file is not a database")), qPrintable(r.falhas.first()));
        // The tunnel is gone, and the token is the server's "tok" instead of the file's "velho":
        // the file was really rewritten.
        QCOMPARE(base.ler(QStringLiteral("VelmoraCT.toml")),
                 QByteArray("serverAddr = \"203.0.113.7\"\r\nserverPort = 7000\r\nauth.token = \"tok\"\r\n"));
    } else {
        QVERIFY2(r.falhas.first().contains(QStringLiteral("VelmoraCT.toml")), qPrintable(r.falhas.first()));
    }
}

// A port column holding a number that is no TCP port, or no number at all,
// never reaches frpc as a wrapped or zero port: the tunnel is left out and
// named.
void TesteConfigFrpc::portas_guardadas_invalidas()
{
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QStringLiteral("tok"), BaseTeste::central_recusada());
    teste::loja().inicializar();
    const Tunel bom = tunel(QStringLiteral("BOM_CM"), 27021);
    guardar({bom});
    {
        // The rows go in by SQL because the helper takes ports as int, and 9999999999 is above the
        // 2147483647 an int can hold. The inner block ends the connection and the query before
        // removeDatabase, which Qt requires.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("estragar"));
        db.setDatabaseName(teste::loja().caminho());
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(
            QStringLiteral("INSERT INTO tuneis (nome, porta, porta_local) VALUES ('GRANDE_CM', 9999999999, 80)")));
        // SQLite stores text in a number column when it cannot be converted, so such a row is
        // possible in a real file.
        QVERIFY(
            q.exec(QStringLiteral("INSERT INTO tuneis (nome, porta, porta_local) VALUES ('TEXTO_CM', 27030, 'abc')")));
        // 70000 fits an int but not a TCP port, which ends at 65535. Cut to 16 bits it would turn
        // into 4464.
        QVERIFY(
            q.exec(QStringLiteral("INSERT INTO tuneis (nome, porta, porta_local) VALUES ('ACIMA_CM', 27031, 70000)")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("estragar"));

    const tuneis::EscritaToml e = tuneis::gerar_toml(teste::contexto());
    // Text and the oversized number are both shown as 0, while 70000 is shown as stored. GRANDE_CM
    // comes last although its port reads 0, because the order follows the stored value.
    QCOMPARE(e.omitidos, (QStringList{QStringLiteral("TEXTO_CM (porta 27030, porta local 0)"),
                                      QStringLiteral("ACIMA_CM (porta 27031, porta local 70000)"),
                                      QStringLiteral("GRANDE_CM (porta 0, porta local 80)")}));
    // The good tunnel is still written: one bad row does not cost the others.
    QCOMPARE(base.ler(QStringLiteral("VelmoraCT.toml")),
             tuneis::montar_toml(QStringLiteral("203.0.113.7"), QStringLiteral("tok"), {bom}));
    const tuneis::Arranque r = tuneis::preparar_arranque(tuneis::Contexto(BaseTeste::recarregar()));
    // The omitted tunnels share a single message at the start instead of one each.
    QCOMPARE(r.falhas.size(), 1);
    QVERIFY2(r.falhas.first().contains(QStringLiteral("GRANDE_CM")), qPrintable(r.falhas.first()));
}

void TesteConfigFrpc::ligacao_no_lugar_data()
{
    QTest::addColumn<QString>("nome");
    QTest::newRow("VelmoraCT.toml") << "VelmoraCT.toml";
    QTest::newRow("Velmora.db") << "Velmora.db";
}

// The elevated program writes what a link names: a link in place of a file
// of the base folder is refused, and what it names stays as it was.
void TesteConfigFrpc::ligacao_no_lugar()
{
#ifdef Q_OS_WIN
    QSKIP("links are made with the Linux tests");
#endif
    QFETCH(QString, nome);
    BaseTeste base;
    base.escrever_ini();
    // Made beforehand in this row so that the link is the only obstacle. In the other row the
    // store must not exist yet, as the link takes its place.
    if (nome == QLatin1String("VelmoraCT.toml"))
        teste::loja().inicializar();
    // What the link names holds a token of its own, so reading through it would show in the last
    // checks.
    const LigacaoNoLugar ligacao(base, nome, QStringLiteral("alheio"), "auth.token = \"alheio\"\n");
    QVERIFY(ligacao.pronta());

    try {
        // Merely listing the tunnels opens the store, and that is already refused.
        if (nome == QLatin1String("Velmora.db"))
            teste::loja().listar_tuneis();
        else
            tuneis::gerar_toml(teste::contexto());
        QFAIL("written through the link");
    } catch (const base::Erro& e) {
        QVERIFY2(e.mensagem().contains(QStringLiteral("ligação simbólica ou junção")), qPrintable(e.mensagem()));
    }
    // Reading refuses the link too: following it would give "alheio". In the Velmora.db row there
    // is simply no configuration file.
    QVERIFY(tuneis::token_atual(teste::definicoes().pastas).isEmpty());
    QCOMPARE(ligacao.mudanca(), QString());
}

// The start trims what the wrapper rotated while the program was closed.
void TesteConfigFrpc::registos_rodados_no_arranque()
{
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_recusada());
    QVERIFY(QDir().mkpath(base.ficheiro(QStringLiteral("logs"))));
    // Seven rotated logs whose names differ in one digit of the time stamp, so sorting by name is
    // sorting by age.
    for (int i = 1; i <= 7; ++i)
        base.escrever(QStringLiteral("logs/frpc_err-2026070%1T090000.000.log").arg(i), "antigo\n");
    // The log in use has no time stamp and must not be counted or removed.
    base.escrever(QStringLiteral("logs/frpc_err.log"), "actual\n");

    // The result is not looked at: only what the start does to the folder matters here.
    tuneis::preparar_arranque(tuneis::Contexto(BaseTeste::recarregar()));
    // Of the seven, numbers 1 and 2 are gone and the five newest remain. The current log is kept
    // besides those five.
    QCOMPARE(QDir(base.ficheiro(QStringLiteral("logs"))).entryList(QDir::Files, QDir::Name),
             (QStringList{"frpc_err-20260703T090000.000.log", "frpc_err-20260704T090000.000.log",
                          "frpc_err-20260705T090000.000.log", "frpc_err-20260706T090000.000.log",
                          "frpc_err-20260707T090000.000.log", "frpc_err.log"}));
}

// A refused secure link is an unreachable central database, told once at
// start in the operator's words; the file is written as without an answer.
void TesteConfigFrpc::ligacao_segura_recusada_no_arranque()
{
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QStringLiteral("tok"), BaseTeste::central_recusada());
    // A second [central] section only adds the key ca to the first one. No key is repeated, so
    // this brings no warning of its own, as the exact comparison below shows.
    base.escrever(QStringLiteral("velmora.ini"),
                  base.ler(QStringLiteral("velmora.ini")) + "\n[central]\nca=certs/falta.pem\n");
    const tuneis::Arranque r = tuneis::preparar_arranque(tuneis::Contexto(BaseTeste::recarregar()));
    // The whole list is compared, so the refusal is told once even though the start has more than
    // one question for the server. The relative path from the settings appears joined to the base
    // folder.
    QCOMPARE(r.falhas,
             QStringList{QStringLiteral("Ligação segura à BD central recusada: não foi possível ler o ficheiro da "
                                        "autoridade %1.")
                             .arg(base.ficheiro(QStringLiteral("certs/falta.pem")))});
    QVERIFY(!r.bloqueado);
    // The token is the default from the settings, as no earlier file exists, and the tunnel list
    // is empty because none was stored.
    QCOMPARE(base.ler(QStringLiteral("VelmoraCT.toml")),
             tuneis::montar_toml(QStringLiteral("203.0.113.7"), QStringLiteral("tok"), {}));
}

// Gives the tests a QCoreApplication without a window system, so they also run where there is no
// display. The include after it brings in the code moc makes for the class declared in this
// source.
QTEST_GUILESS_MAIN(TesteConfigFrpc)
#include "test_config_frpc.moc"
