#include "apoio/base_teste.h"
#include "apoio/central_teste.h"
#include "apoio/resposta.h"
#include "base/definicoes.h"
#include "db_online/db_online.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QtTest>

namespace {

QString ler_fonte(const QString& relativo)
{
    QFile f(QStringLiteral(VELMORA_SOURCE_DIR "/") + relativo);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll()).remove(QLatin1Char('\r'));
}

// "section/key" -> what is said of it.
using Listadas = QMap<QString, QString>;

// velmora.ini.example: every key given, or commented out (";key=..."),
// with the value written.
Listadas do_exemplo(const QString& texto)
{
    static const QRegularExpression seccao(QStringLiteral("^\\[([a-z_]+)\\]"));
    static const QRegularExpression chave(QStringLiteral("^;?([a-z_]+)=(.*)$"));
    Listadas r;
    QString actual;
    for (const QString& l : texto.split(QLatin1Char('\n'))) {
        if (const auto m = seccao.match(l); m.hasMatch())
            actual = m.captured(1);
        else if (const auto c = chave.match(l); c.hasMatch() && !actual.isEmpty()) {
            // A key written out counts over one commented out.
            const QString nome = actual + QLatin1Char('/') + c.captured(1);
            if (!l.startsWith(QLatin1Char(';')) || !r.contains(nome))
                r.insert(nome, c.captured(2).trimmed());
        }
    }
    return r;
}

// The key table of docs/administradores.md: the rows whose first cells
// are `[section]` and `key`, the meaning and the default after them.
QMap<QString, QStringList> da_tabela(const QString& texto)
{
    static const QRegularExpression linha(
        QStringLiteral("^\\|\\s*`\\[([a-z_]+)\\]`\\s*\\|\\s*`([a-z_]+)`\\s*\\|(.*)\\|(.*)\\|\\s*$"));
    QMap<QString, QStringList> r;
    for (const QString& l : texto.split(QLatin1Char('\n'))) {
        if (const auto m = linha.match(l); m.hasMatch())
            r.insert(m.captured(1) + QLatin1Char('/') + m.captured(2),
                     {m.captured(3).trimmed(), m.captured(4).remove(QLatin1Char('`')).trimmed()});
    }
    return r;
}

// The settings as one line, for a comparison that reads well.
QStringList valores(const base::Definicoes& d)
{
    // The expected lists in the data tables rely on this order, with the port as text in fifth
    // place. A setting added here needs an entry in each of those lists. The central's ca and
    // impressao_digital are left out; ca_relativa_a_pasta_base() compares them.
    return {d.servidor_tuneis,
            d.token_por_omissao,
            d.servidor_por_omissao,
            d.central.host,
            QString::number(d.central.porta),
            d.central.utilizador,
            d.central.palavra_passe,
            d.central.base_dados};
}

} // namespace

class TesteDefinicoes : public QObject
{
    Q_OBJECT

private slots:
    void valores_tal_como_escritos_data();
    void valores_tal_como_escritos();
    void ficheiro_que_nao_se_le_data();
    void ficheiro_que_nao_se_le();
    void palavra_passe_com_barras_entra_na_central();
    void ca_relativa_a_pasta_base();
    void cada_chave_no_seu_campo_data();
    void cada_chave_no_seu_campo();
    void chaves_documentadas_data();
    void chaves_documentadas();
};

void TesteDefinicoes::valores_tal_como_escritos_data()
{
    // Names and types here must match the QFETCH lines of the test, and each row must stream its
    // values in this column order.
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("esperado");
    QTest::addColumn<QStringList>("desconhecidas");
    QTest::addColumn<QStringList>("repetidas");

    // The port expected when the ini gives none, or gives one that is not a number.
    const QString p = QStringLiteral("3306");
    QTest::newRow("barras, arrobas, aspas e comentarios no valor")
        << QByteArray("[tuneis]\n"
                      "servidor = 203.0.113.7  \n"
                      "token_por_omissao=a\\b\\\\c\\n\n"
                      "[local]\n"
                      "servidor_por_omissao=\"192.0.2.1\"\n"
                      "[central]\n"
                      "host=db;x#y\n"
                      "porta=3307\n"
                      "utilizador=@Variant(\\0\\0\\0\\x7f)\n"
                      "palavra_passe= @a\\b\"c\" ; d # e , f=g \n"
                      "base_dados=a,b,c\n")
        << QStringList{"203.0.113.7",
                       "a\\b\\\\c\\n",
                       "\"192.0.2.1\"",
                       "db;x#y",
                       "3307",
                       "@Variant(\\0\\0\\0\\x7f)",
                       "@a\\b\"c\" ; d # e , f=g",
                       "a,b,c"}
        << QStringList() << QStringList();
    // The BOM must not hide the comment on the first line, "[ tuneis ]" counts as "[tuneis]", and
    // ";servidor=nao" must not replace the address read just before it.
    QTest::newRow("comentarios so no inicio da linha, BOM e CR LF")
        << QByteArray("\xEF\xBB\xBF; comentario\r\n"
                      "  # outro\r\n"
                      "[ tuneis ]\r\n"
                      "servidor=203.0.113.8\r\n"
                      ";servidor=nao\r\n"
                      "[central]\r\n"
                      "palavra_passe=\xC3\xa7\xC3\xa3o\r\n")
        << QStringList{"203.0.113.8", "", "", "", p, "", QStringLiteral("\u00e7\u00e3o"), ""} << QStringList()
        << QStringList();
    // A key before the first section is reported by its bare name, and "[Tuneis]" is unknown
    // because case counts. utilizdor appears twice but is reported once, and not as repeated. The
    // bad port keeps 3306 without being listed, since its key is known.
    QTest::newRow("chaves desconhecidas sem o seu valor")
        << QByteArray("servidor=fora\n"
                      "[central]\n"
                      "utilizdor=segredo1\n"
                      "porta=nao e numero\n"
                      "palavra_pase=segredo2\n"
                      "[Tuneis]\n"
                      "servidor=203.0.113.9\n"
                      "uma linha sem igual\n"
                      "[central]\n"
                      "utilizdor=outra vez\n")
        << QStringList{"", "", "", "", p, "", "", ""}
        << QStringList{"servidor", "[central] utilizdor", "[central] palavra_pase", "[Tuneis] servidor",
                       "[Tuneis] linha 8 sem \"=\""}
        << QStringList();
    QTest::newRow("comentario depois do cabecalho")
        << QByteArray("[tuneis] ; o servidor de frps\n"
                      "servidor=203.0.113.10\n"
                      "[central]\t# base central\n"
                      "host=db.local\n"
                      "[local]x\n"
                      "servidor_por_omissao=192.0.2.9\n")
        << QStringList{"203.0.113.10", "", "", "db.local", p, "", "", ""}
        << QStringList{"[central] linha 5 sem \"=\"", "[central] servidor_por_omissao"} << QStringList();
    // The last value counts; each key is named once, with its lines.
    QTest::newRow("chaves repetidas") << QByteArray("[central]\n"
                                                    "host=a\n"
                                                    "palavra_passe=segredo1\n"
                                                    "host=b\n"
                                                    "[tuneis]\n"
                                                    "servidor=203.0.113.11\n"
                                                    "[central]\n"
                                                    "host=c\n"
                                                    "palavra_passe=segredo2\n")
                                      << QStringList{"203.0.113.11", "", "", "c", p, "", "segredo2", ""}
                                      << QStringList()
                                      << QStringList{"[central] host (linhas 2, 4 e 8)",
                                                     "[central] palavra_passe (linhas 3 e 9)"};
}

// QSettings would read "a\b" as "ab", "@Variant(...)" as a type and cut or
// unquote the rest: a password changed without a word.
void TesteDefinicoes::valores_tal_como_escritos()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, esperado);
    QFETCH(QStringList, desconhecidas);
    QFETCH(QStringList, repetidas);

    // A fresh base for each row, so no ini is left over from the row before.
    BaseTeste base;
    base.escrever(QStringLiteral("velmora.ini"), ini);
    const base::Definicoes d = BaseTeste::recarregar();
    // Compared first, so that a file that failed to load shows its reason rather than a list of
    // empty values.
    QCOMPARE(d.falha_ficheiro, QString());
    QCOMPARE(valores(d), esperado);
    QCOMPARE(d.chaves_desconhecidas, desconhecidas);
    QCOMPARE(d.chaves_repetidas, repetidas);
    // The rows put "segredo" in the values of misspelt and repeated keys. A report may name the
    // key and its lines but must not carry the value, which could be a password.
    for (const QString& k : d.chaves_desconhecidas + d.chaves_repetidas)
        QVERIFY2(!k.contains(QLatin1String("segredo")), qPrintable(k));
}

void TesteDefinicoes::ficheiro_que_nao_se_le_data()
{
    // The first column is a tag that the test turns into a file. A tag with no branch there, such
    // as "falta", writes nothing, so a misspelt tag would test the missing file instead.
    QTest::addColumn<QString>("caso");
    QTest::addColumn<QString>("motivo");
    QTest::newRow("em falta") << "falta"
                              << "O ficheiro não existe.";
    QTest::newRow("uma pasta") << "pasta"
                               << "É uma pasta, não um ficheiro.";
    QTest::newRow("UTF-16 do Bloco de Notas") << "utf16"
                                              << "Está gravado em UTF-16 (\"Unicode\"); grave-o em UTF-8.";
    QTest::newRow("UTF-16 sem BOM") << "utf16_sem_bom"
                                    << "Está gravado em UTF-16 (\"Unicode\"); grave-o em UTF-8.";
    QTest::newRow("ANSI") << "ansi"
                          << "Não está gravado em UTF-8; grave-o em UTF-8.";
    // Not taken for UTF-16: one stray zero byte in a UTF-8 file.
    QTest::newRow("byte nulo em UTF-8")
        << "nulo"
        << "Tem um carácter nulo (byte 0) na linha 4; apague-o e grave o ficheiro de novo.";
}

// Nothing half-read: no value is taken from a file that could not be read.
void TesteDefinicoes::ficheiro_que_nao_se_le()
{
    QFETCH(QString, caso);
    QFETCH(QString, motivo);

    BaseTeste base;
    const QString texto = QStringLiteral("[tuneis]\r\nservidor=203.0.113.7\r\n[central]\r\nutilizador=Jo\u00e3o\r\n");
    if (caso == QLatin1String("pasta"))
        QVERIFY(QDir(base.dir()).mkdir(QStringLiteral("velmora.ini")));
    // Without the WriteBom flag the encoder writes no BOM, and this row would be the same as the
    // next one.
    if (caso == QLatin1String("utf16"))
        base.escrever(QStringLiteral("velmora.ini"),
                      QStringEncoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom).encode(texto));
    // No mark at the start here: the encoding has to be recognised from the bytes, where each
    // ASCII character is followed by a zero byte.
    if (caso == QLatin1String("utf16_sem_bom"))
        base.escrever(QStringLiteral("velmora.ini"), QStringEncoder(QStringEncoder::Utf16LE).encode(texto));
    // In Latin-1 "ã" is the single byte E3, and the "o" after it cannot continue a UTF-8 sequence.
    if (caso == QLatin1String("ansi"))
        base.escrever(QStringLiteral("velmora.ini"), texto.toLatin1());
    if (caso == QLatin1String("nulo"))
        base.escrever(QStringLiteral("velmora.ini"), texto.toUtf8().replace("Jo", QByteArray("J\0o", 3)));
    const base::Definicoes d = BaseTeste::recarregar();
    QCOMPARE(d.falha_ficheiro, motivo);
    // The path is reported even when the file is missing or is a folder, with the platform's own
    // separators.
    QCOMPARE(d.ficheiro, QDir::toNativeSeparators(base.ficheiro(QStringLiteral("velmora.ini"))));
    QCOMPARE(valores(d), (QStringList{"", "", "", "", "3306", "", "", ""}));
}

// End to end: the central login takes the password exactly as written.
void TesteDefinicoes::palavra_passe_com_barras_entra_na_central()
{
    CentralTeste central;
    QVERIFY2(central.pronta(), qPrintable(central.erro()));
    // Guards the test itself: a password without a backslash would get through even a reader that
    // treats backslashes as escapes.
    QVERIFY(central.palavra_passe().contains(QLatin1Char('\\')));
    central.definir_acesso(QStringLiteral("tok"), QVariant(), QStringLiteral("s"));
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_de(central));
    // Compared before the login, so a failure tells a password misread from the ini apart from a
    // login that went wrong.
    QCOMPARE(teste::central().definicoes().palavra_passe, central.palavra_passe());
    QCOMPARE(teste::central().verificar_senha(QStringLiteral("s")), db_online::Resposta::Sim);
    // The wrong word must give Nao, which shows that the Sim above was not the answer to
    // everything.
    QCOMPARE(teste::central().verificar_senha(QStringLiteral("x")), db_online::Resposta::Nao);
}

// The authority's file as the link will open it; the fingerprint as written.
void TesteDefinicoes::ca_relativa_a_pasta_base()
{
    BaseTeste base;
#ifdef Q_OS_WIN
    // Each platform gets a path that is absolute there; the Windows one also has backslashes that
    // must survive the reading.
    const QString absoluta = QStringLiteral("C:\\certs\\ca.pem");
#else
    const QString absoluta = QStringLiteral("/etc/velmora/ca.pem");
#endif
    base.escrever(QStringLiteral("velmora.ini"),
                  QStringLiteral("[central]\nca=certs/ca.pem\nimpressao_digital=AB:cd:01\n").toUtf8());
    base::Definicoes d = BaseTeste::recarregar();
    // A relative path is resolved against the folder that holds velmora.ini, not the working
    // directory of the process.
    QCOMPARE(d.central.ca, base.ficheiro(QStringLiteral("certs/ca.pem")));
    QCOMPARE(d.central.impressao_digital, QStringLiteral("AB:cd:01"));
    QVERIFY(d.chaves_desconhecidas.isEmpty());
    // This second ini replaces the first and has no newline at its end, so the last line must
    // count without one.
    base.escrever(QStringLiteral("velmora.ini"), (QStringLiteral("[central]\nca=") + absoluta).toUtf8());
    d = BaseTeste::recarregar();
    QCOMPARE(d.central.ca, absoluta);
    // The fingerprint of the first ini must not linger after a reload from a file without it.
    QCOMPARE(d.central.impressao_digital, QString());
}

void TesteDefinicoes::chaves_documentadas_data()
{
    QTest::addColumn<QString>("ficheiro");
    QTest::newRow("exemplo") << "velmora.ini.example";
    QTest::newRow("tabela dos administradores") << "docs/administradores.md";
}

// What an administrator reads lists the keys the program reads, no more, no
// fewer, with their defaults and kinds: a key added to the program alone,
// or a default changed there alone, fails here.
void TesteDefinicoes::chaves_documentadas()
{
    QFETCH(QString, ficheiro);
    const QString texto = ler_fonte(ficheiro);
    QVERIFY2(!texto.isEmpty(), qPrintable(ficheiro));
    QStringList programa;
    for (const base::Chave& c : base::chaves())
        programa << QLatin1String(c.nome);
    programa.sort();

    if (ficheiro.endsWith(QLatin1String(".example"))) {
        const Listadas exemplo = do_exemplo(texto);
        QCOMPARE(exemplo.keys(), programa);
        // A key with a default is shown with it.
        for (const base::Chave& c : base::chaves()) {
            if (!c.por_omissao.isEmpty())
                QCOMPARE(exemplo.value(QLatin1String(c.nome)), c.por_omissao);
        }
        return;
    }
    const QMap<QString, QStringList> tabela = da_tabela(texto);
    QCOMPARE(tabela.keys(), programa);
    for (const base::Chave& c : base::chaves()) {
        const QString nome = QLatin1String(c.nome);
        const QString sentido = tabela.value(nome).value(0);
        const QString omissao = tabela.value(nome).value(1);
        if (c.por_omissao.isEmpty())
            QVERIFY2(omissao.startsWith(QLatin1String("empty"), Qt::CaseInsensitive) ||
                         omissao.startsWith(QLatin1String("none"), Qt::CaseInsensitive),
                     qPrintable(nome + QStringLiteral(": ") + omissao));
        else
            QVERIFY2(QRegularExpression(QStringLiteral("^%1\\b").arg(QRegularExpression::escape(c.por_omissao)))
                         .match(omissao)
                         .hasMatch(),
                     qPrintable(nome + QStringLiteral(": ") + omissao));
        switch (c.tipo) {
        case base::Chave::Tipo::Porta:
            QVERIFY2(sentido.contains(QLatin1String("port"), Qt::CaseInsensitive), qPrintable(nome));
            break;
        case base::Chave::Tipo::Caminho:
            QVERIFY2(sentido.contains(QLatin1String("relative to the base folder"), Qt::CaseInsensitive),
                     qPrintable(nome));
            break;
        case base::Chave::Tipo::Texto: break;
        }
    }
}

void TesteDefinicoes::cada_chave_no_seu_campo_data()
{
    // One row for each entry of base::chaves(), so a key added to that table is tested with no
    // change here.
    QTest::addColumn<int>("indice");
    for (qsizetype i = 0; i < base::chaves().size(); ++i)
        QTest::newRow(base::chaves()[i].nome) << int(i);
}

// A key read into another key's member, or read as the wrong kind, would
// pass every test that writes all keys at once.
void TesteDefinicoes::cada_chave_no_seu_campo()
{
    QFETCH(int, indice);
    const QList<base::Chave>& chaves = base::chaves();
    const base::Chave& chave = chaves[indice];
    const QString nome = QLatin1String(chave.nome);
    // A port needs a number, as "v1" would fall back to the default. 4406 differs from 3306, so a
    // port that was never read cannot pass.
    const QString escrito = chave.tipo == base::Chave::Tipo::Porta ? QStringLiteral("4406") : QStringLiteral("v1");
    const QString lido = chave.tipo == base::Chave::Tipo::Caminho ? QStringLiteral("v1") : escrito;

    BaseTeste base;
    const auto texto = [](base::Definicoes& d, const base::Chave& c) {
        // campo() gives a variant of pointers into d, one type per kind of member. The generic
        // lambda reads whichever it holds and turns it into text, so a port compares as "4406".
        return std::visit([](auto* v) { return QVariant(*v).toString(); }, c.campo(d));
    };
    // With an empty ini, every key must hold the por_omissao of its table entry. This settles the
    // defaults that the second loop relies on.
    base.escrever(QStringLiteral("velmora.ini"), QByteArray());
    base::Definicoes omissao = BaseTeste::recarregar();
    for (const base::Chave& c : chaves)
        QCOMPARE(texto(omissao, c), c.por_omissao);

    // The name is split at its first slash: "central/porta" gives "[central]" and "porta=4406".
    // The single arg() call fills all three places in one pass.
    base.escrever(QStringLiteral("velmora.ini"),
                  QStringLiteral("[%1]\n%2=%3\n")
                      .arg(nome.section(QLatin1Char('/'), 0, 0), nome.section(QLatin1Char('/'), 1), escrito)
                      .toUtf8());
    base::Definicoes d = BaseTeste::recarregar();
    QVERIFY(d.chaves_desconhecidas.isEmpty());
    // The written key must have changed and the others must not, which catches a value landing in
    // the wrong member. The loop takes c by reference because the entry is recognised by its
    // address; a copy would never match.
    for (const base::Chave& c : chaves) {
        if (&c == &chave)
            QCOMPARE(texto(d, c), chave.tipo == base::Chave::Tipo::Caminho ? base.ficheiro(lido) : lido);
        else
            QCOMPARE(texto(d, c), c.por_omissao);
    }
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included after
// the class because the class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TesteDefinicoes)
#include "test_definicoes.moc"
