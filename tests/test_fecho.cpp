#include "apoio/base_teste.h"
#include "apoio/central_teste.h"
#include "apoio/proxy_falhas.h"
#include "apoio/substitutos.h"
#include "ui/dialogos.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>
#include <memory>
#include <optional>

// The real program closed by its window's close, in every state the central
// database can be in: it ends within 2 s of the close, and asks nothing
// after it.
class TesteFecho : public QObject
{
    Q_OBJECT

private slots:
    void fecho_termina_o_processo_data();
    void fecho_termina_o_processo();
};

// What the server does.
enum class Central
{
    Responde,
    Recusa,    // wrong password: the server answers no
    Ninguem,   // nothing listens on the port
    Silencio,  // accepts and never says a word
    Gotejante, // a byte a second, for ever
    Calada,    // answers the start-up, then falls silent
};

void TesteFecho::fecho_termina_o_processo_data()
{
    QTest::addColumn<Central>("central");
    QTest::addColumn<QString>("quando");
    QTest::addColumn<QString>("accao");
    QTest::newRow("responde, pronta") << Central::Responde << "pronta"
                                      << "";
    QTest::newRow("recusa a conta, pronta") << Central::Recusa << "pronta"
                                            << "";
    QTest::newRow("ninguém escuta, pronta") << Central::Ninguem << "pronta"
                                            << "";
    // Closed while the start-up waits on it.
    QTest::newRow("silenciosa, durante o arranque") << Central::Silencio << "800"
                                                    << "";
    QTest::newRow("gotejante, durante o arranque") << Central::Gotejante << "800"
                                                   << "";
    // Closed while "Adicionar" waits on it: no password prompt comes after.
    QTest::newRow("calada, durante Adicionar") << Central::Calada << ""
                                               << "adicionar";
    // Once counted silent its probe asks in the background: it is given up too.
    QTest::newRow("silenciosa, com a sonda") << Central::Silencio << "sem_resposta"
                                             << "";
    QTest::newRow("gotejante, com a sonda") << Central::Gotejante << "sem_resposta"
                                            << "";
}

void TesteFecho::fecho_termina_o_processo()
{
    QFETCH(Central, central);
    QFETCH(QString, quando);
    QFETCH(QString, accao);
    BaseTeste base;
    std::optional<CentralTeste> bd;
    std::optional<ServidorMudo> mudo;
    std::optional<ServidorGotejante> gota;
    std::optional<ProxyFalhas> proxy;
    BaseTeste::Central c;
    switch (central) {
    case Central::Calada:
    case Central::Responde:
    case Central::Recusa:
        bd.emplace();
        QVERIFY2(bd->pronta(), qPrintable(bd->erro()));
        c = BaseTeste::central_de(*bd);
        if (central == Central::Recusa)
            c.palavra_passe += QStringLiteral("-errada");
        if (central == Central::Calada) {
            bd->definir_acesso(QStringLiteral("tok"), QVariant(), QStringLiteral("certa"));
            proxy.emplace(c.host, c.porta);
            c.host = QStringLiteral("127.0.0.1");
            c.porta = proxy->porta();
        }
        break;
    case Central::Ninguem: c = BaseTeste::central_recusada(); break;
    case Central::Silencio:
        mudo.emplace();
        c = BaseTeste::central_muda(mudo->porta());
        break;
    case Central::Gotejante:
        gota.emplace();
        c = BaseTeste::central_muda(gota->porta());
        break;
    }
    base.escrever_ini(QStringLiteral("203.0.113.7"), QStringLiteral("omissao"), c);
    Substitutos sub(base);
    sub.definir_estado(QStringLiteral("STOPPED"));

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMORA_FECHAR"), quando);
    env.insert(QStringLiteral("VELMORA_ACCAO"), accao);
    const QString sinal = base.ficheiro(QStringLiteral("sinal"));
    env.insert(QStringLiteral("VELMORA_SINAL"), sinal);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(JANELA_A_FECHAR), {});
    QVERIFY(p.waitForStarted());
    // Windows ends its lines with \r\n.
    QByteArray saida;
    QDeadlineTimer limite(60000);
    bool calou = false;
    while (!saida.contains("fechada") && !limite.hasExpired() && p.state() == QProcess::Running) {
        p.waitForReadyRead(50);
        saida += p.readAllStandardOutput();
        // Ready: the server falls silent, then the operator clicks.
        if (proxy && !calou && saida.contains("pronta")) {
            calou = true;
            proxy->falhar(ProxyFalhas::Falha::Silencio);
            QFile f(sinal);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    }
    QVERIFY2(saida.contains("fechada"), saida.constData());
    QVERIFY2(accao.isEmpty() || saida.contains("clicado"), saida.constData());
    QElapsedTimer relogio;
    relogio.start();
    const bool acabou = p.waitForFinished(30000);
    const qint64 ms = relogio.elapsed();
    saida += p.readAllStandardOutput();
    if (!acabou)
        p.kill();
    QVERIFY2(acabou, saida.constData());
    qInfo("closed to ended: %lld ms", ms);
    QVERIFY2(ms < 2000 + FOLGA_MS, qPrintable(QString::number(ms)));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // Nothing asked after the close; the password prompt least of all.
    const QByteArray senha = "visto\t" + QByteArray::number(int(dialogos::Tipo::Senha));
    QVERIFY2(!saida.contains(senha), saida.constData());
}

QTEST_GUILESS_MAIN(TesteFecho)
#include "test_fecho.moc"
