// The central link over TLS, against the suite's TLS server
// (scripts/central_db.sh start-tls) and its plain one. Every case goes
// through a relay that records what the client sent: when refused, the
// account's name never crossed in clear.
#include "apoio/base_teste.h"
#include "apoio/fio_eventos.h"
#include "base/autoridades.h"
#include "db_online/db_online.h"
#include "db_online/ligacao.h"
#include "service/processo.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// An unset variable gives a null string, so isEmpty() is enough to notice it and toInt() turns it
// into 0.
QString env(const char* n) { return qEnvironmentVariable(n); }

// The authority files of casos_data() go through here, even the one that does not exist, so that
// the path in the expected message is the path the program was given.
QString caminho(const QString& unix)
{
#ifdef Q_OS_WIN
    return QStringLiteral("Z:") + unix; // the build's folders under Wine
#else
    return unix;
#endif
}

// Forwards one address's links to 127.0.0.1:destino, on a thread of its own,
// keeping every byte the client sent. Its sockets live until it goes.
class Retransmissor
{
public:
    // The lambda runs on fio_, and porta() reads porta_ without a lock afterwards. That relies on
    // fazer() returning only once the lambda is done.
    Retransmissor(const QString& endereco, int destino)
    {
        fio_.fazer([this, endereco, destino] {
            // Created inside the lambda, so that it and its children belong to the relay's thread
            // and get their events there.
            dentro_ = new QObject;
            auto* servidor = new QTcpServer(dentro_);
            // No port is given, so the system picks a free one; that is why serverPort() is read
            // after this call.
            servidor->listen(QHostAddress(endereco));
            // One newConnection may stand for several waiting links, hence the loop until
            // nextPendingConnection() gives null.
            QObject::connect(servidor, &QTcpServer::newConnection, dentro_, [this, servidor, destino] {
                while (QTcpSocket* c = servidor->nextPendingConnection()) {
                    // The server owns c and c owns s, so deleting dentro_ takes down both ends of
                    // every link.
                    auto* s = new QTcpSocket(c);
                    s->connectToHost(QHostAddress::LocalHost, quint16(destino));
                    QObject::connect(c, &QTcpSocket::readyRead, s, [this, c, s] {
                        const QByteArray b = c->readAll();
                        // Recorded before it is passed on: whatever the server has received is
                        // already in recebido_.
                        recebido_ += b;
                        s->write(b);
                    });
                    // The server's answers are forwarded but not kept, as the cases only ask what
                    // the client said.
                    QObject::connect(s, &QTcpSocket::readyRead, c, [c, s] { c->write(s->readAll()); });
                    // Either end closing closes the other. disconnectFromHost() first lets pending
                    // bytes out, and does nothing on a socket already closed, so the two
                    // connections do not chase each other.
                    QObject::connect(s, &QTcpSocket::disconnected, c, &QTcpSocket::disconnectFromHost);
                    QObject::connect(c, &QTcpSocket::disconnected, s, &QTcpSocket::disconnectFromHost);
                }
            });
            porta_ = servidor->serverPort();
        });
    }
    ~Retransmissor()
    {
        // Sockets must be deleted on the thread that serves them. fio_ is a member, so it is still
        // running while this body executes.
        fio_.fazer([this] { delete dentro_; });
    }
    // The lambdas hold this, and a copy would share dentro_ and delete it twice.
    Retransmissor(const Retransmissor&) = delete;
    Retransmissor& operator=(const Retransmissor&) = delete;

    int porta() const { return porta_; }
    // The copy is made on fio_, where the bytes are written, so no lock is needed.
    QByteArray do_cliente()
    {
        QByteArray r;
        fio_.fazer([&] { r = recebido_; });
        return r;
    }

private:
    FioEventos fio_;
    QObject* dentro_ = nullptr; // lives on fio_, with the server and its sockets
    int porta_ = 0;
    QByteArray recebido_; // touched on fio_ only
};

// Both the link's error and the central object's remembered refusal begin with these words;
// casos() adds the reason of the row.
const QString RECUSADA = QStringLiteral("Ligação segura à BD central recusada: ");

} // namespace

class TesteLigacaoSegura : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!env("VELMORA_TEST_TLS_PORT").isEmpty(),
                 "VELMORA_TEST_TLS_* not set: run the tests through scripts/test.sh");
        // As the program runs: the pin and the authority checked without the system's store.
        qputenv("SSL_CERT_FILE", QByteArrayLiteral("/etc/ssl/certs/ca-certificates.crt"));
        // Removed rather than emptied: the next case tells the two apart.
        qunsetenv("SSL_CERT_DIR");
        // Called after both variables are set, because the next case expects child programs to see
        // exactly these values.
        base::sem_autoridades_do_sistema();
    }

    // The programs it runs get the store they would have had.
    void programas_com_o_ambiente_de_antes()
    {
#ifdef Q_OS_WIN
        QSKIP("The store is left alone on Windows.");
#else
        // The form ${X-nenhuma} gives the word only when X is unset, not when it is empty. The
        // expected "|nenhuma" therefore proves that the variable is absent in the child.
        const servico::Execucao r =
            servico::correr_comando({QStringLiteral("sh"), QStringLiteral("-c"),
                                     QStringLiteral("echo \"${SSL_CERT_FILE}|${SSL_CERT_DIR-nenhuma}\"")});
        QCOMPARE(r.saida.trimmed(), QStringLiteral("/etc/ssl/certs/ca-certificates.crt|nenhuma"));
#endif
    }

    // A row with an empty recusa must connect; another must fail with exactly that text after the
    // common prefix.
    void casos_data()
    {
        QTest::addColumn<bool>("tls");         // the TLS server, else the plain one
        QTest::addColumn<QString>("endereco"); // where the relay listens
        QTest::addColumn<QString>("ca");
        QTest::addColumn<QString>("impressao");
        QTest::addColumn<QString>("recusa"); // empty: the link is made, over TLS
        QTest::addColumn<bool>("depois");    // a host that refuses comes first
        const QString ca = caminho(env("VELMORA_TEST_TLS_CA"));
        const QString fp = env("VELMORA_TEST_TLS_FP");
        const QString local = QStringLiteral("127.0.0.1");
        const QString simples = QStringLiteral("o servidor não oferece ligação segura. Peça ao administrador que ligue "
                                               "o TLS no servidor da BD, e verifique [central] host e porta.");
        const QString impressao =
            QStringLiteral("a impressão digital do certificado não confere. Verifique [central] "
                           "impressao_digital (o certificado do servidor pode ter sido renovado).");
        const QString outro_nome = QStringLiteral("o certificado não é de 127.0.0.2. Verifique [central] host: tem de "
                                                  "ser um nome ou endereço que o certificado inclui.");
        const QString autoridade =
            QStringLiteral("o certificado não foi emitido pela autoridade configurada. Verifique [central] ca.");
        // Wine's crypt32 cannot build a chain engine: the authority path is
        // verified on Linux (and on a real Windows).
#ifndef Q_OS_WIN
        QTest::newRow("autoridade certa") << true << local << ca << QString() << QString() << false;
        QTest::newRow("autoridade e impressao certas") << true << local << ca << fp << QString() << false;
        // The relay listens on a second loopback address and forwards to the same server, so only
        // the name asked for differs from the first row.
        QTest::newRow("outro nome") << true << QStringLiteral("127.0.0.2") << ca << QString() << outro_nome << false;
        // Each host's certificate against that host's own name.
        QTest::newRow("autoridade certa depois de um host recusado")
            << true << local << ca << QString() << QString() << true;
        QTest::newRow("outro nome depois de um host recusado")
            << true << QStringLiteral("127.0.0.2") << ca << QString() << outro_nome << true;
        QTest::newRow("autoridade desconhecida")
            << true << local << caminho(env("VELMORA_TEST_TLS_CA_OUTRA")) << QString() << autoridade << false;
        // A matching fingerprint does not make up for an unknown authority: when both are
        // configured, both must hold.
        QTest::newRow("impressao certa, autoridade desconhecida")
            << true << local << caminho(env("VELMORA_TEST_TLS_CA_OUTRA")) << fp << autoridade << false;
#endif
        QTest::newRow("servidor simples com autoridade") << false << local << ca << QString() << simples << false;
        QTest::newRow("impressao certa") << true << local << QString() << fp << QString() << false;
        QTest::newRow("impressao certa depois de um host recusado")
            << true << local << QString() << fp << QString() << true;
        // The same fingerprint without colons and in lower case must be accepted, so the
        // comparison cannot be on the raw text.
        QTest::newRow("impressao com dois pontos retirados")
            << true << local << QString() << QString(fp).remove(QLatin1Char(':')).toLower() << QString() << false;
        QTest::newRow("impressao de outro certificado")
            << true << local << QString() << env("VELMORA_TEST_TLS_FP_OUTRA") << impressao << false;
        QTest::newRow("impressao de outro certificado depois de um host recusado")
            << true << local << QString() << env("VELMORA_TEST_TLS_FP_OUTRA") << impressao << true;
        QTest::newRow("servidor simples com impressao") << false << local << QString() << fp << simples << false;
        QTest::newRow("autoridade em falta")
            << true << local << caminho(QStringLiteral("/nao/existe/ca.pem")) << QString()
            << QStringLiteral("não foi possível ler o ficheiro da autoridade %1.")
                   .arg(QDir::toNativeSeparators(caminho(QStringLiteral("/nao/existe/ca.pem"))))
            << false;
        // Two bytes where a SHA-1 has twenty, that is 40 hexadecimal digits: the setting itself is
        // refused.
        QTest::newRow("impressao invalida")
            << true << local << QString() << QStringLiteral("12:34")
            << QStringLiteral("a impressão digital configurada não é um SHA-1 em hexadecimal.") << false;
    }

    // Builds the relay, writes an ini that points at it, opens one link and compares the outcome
    // with the row.
    void casos()
    {
        QFETCH(bool, tls);
        QFETCH(QString, endereco);
        QFETCH(QString, ca);
        QFETCH(QString, impressao);
        QFETCH(QString, recusa);
        QFETCH(bool, depois);
        const int destino = tls ? env("VELMORA_TEST_TLS_PORT").toInt() : env("VELMORA_TEST_DB_PORT").toInt();
        Retransmissor r(endereco, destino);
        const int porta = r.porta();
        BaseTeste base;
        QString host = endereco;
        // The listener exists only to get a free port. It closes at the end of this block, so the
        // first host of the list refuses the connection and the relay's address, second after the
        // comma, has to be tried.
        if (depois) {
            QTcpServer fechado;
            fechado.listen(QHostAddress::LocalHost);
            host = QStringLiteral("127.0.0.1:%1,%2").arg(fechado.serverPort()).arg(endereco);
        }
        base.escrever_ini(QStringLiteral("203.0.113.7"), QString(),
                          BaseTeste::Central{host, porta, QStringLiteral("velmora_tls"), QStringLiteral("tls-local"),
                                             QStringLiteral("velmora_tls")});
        QString ini = QString::fromUtf8(base.ler(QStringLiteral("velmora.ini")));
        // The TLS keys are added to the ini already written, and recarregar() comes after both
        // writes so that the configuration read includes them.
        ini += QStringLiteral("\n[central]\nca=%1\nimpressao_digital=%2\n").arg(ca, impressao);
        base.escrever(QStringLiteral("velmora.ini"), ini.toUtf8());
        BaseTeste::recarregar();

        // The constructor does the connecting: aberta() and erro() are asked right after it.
        db_online::detalhe::Ligacao l(teste::central());
        if (recusa.isEmpty()) {
            QVERIFY2(l.aberta(), qPrintable(l.erro()));
            // The server's own view of the session.
            db_online::detalhe::Resultado q;
            // Ssl_cipher is empty on a plain session, so a link that quietly fell back to clear
            // text would fail here.
            QVERIFY(l.executar(q, QStringLiteral("SHOW SESSION STATUS LIKE 'Ssl_cipher'")));
            QVERIFY(q.next());
            QVERIFY2(!q.value(QStringLiteral("Value")).toString().isEmpty(), "no TLS cipher");
            QVERIFY(teste::central().recusa_segura().isEmpty());
            // What follows holds for refusals only.
            return;
        }
        QVERIFY(!l.aberta());
        QCOMPARE(l.erro(), RECUSADA + recusa);
        // The refusal must also be remembered by the central object, outside the link that met it.
        QCOMPARE(teste::central().recusa_segura(), RECUSADA + recusa);
        // Refused answers as an unreachable server does.
        QCOMPARE(teste::central().verificar_bloqueio(), db_online::Resposta::SemResposta);
        // Read last, so that anything sent by verificar_bloqueio() counts too. The word stands in
        // two of the central settings, and neither may have crossed.
        QVERIFY(!r.do_cliente().contains("velmora_tls"));
    }
};

QTEST_GUILESS_MAIN(TesteLigacaoSegura)
#include "test_ligacao_segura.moc"
