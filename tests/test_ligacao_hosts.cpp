// Opening the central link against real failures: the operator's words for
// each, and a list of hosts where one that refuses, stays silent or freezes
// hands the question to the next within the one deadline.
#include "apoio/base_teste.h"
#include "apoio/central_teste.h"
#include "apoio/proxy_falhas.h"
#include "db_online/db_online.h"
#include "db_online/ligacao.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QtTest>
#include <memory>
#include <thread>

#ifndef Q_OS_WIN
#include <QSslKey>
#include <QSslSocket>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using db_online::Resposta;

namespace {

// A port of loopback where nothing listens.
int porta_recusada()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

#ifndef Q_OS_WIN
// A server that greets as MariaDB does, offering TLS, and then shows the
// certificate it was given; one link, on a thread of its own. Nothing past
// the TLS handshake: the client's checks end the link there.
class ServidorTls
{
public:
    ServidorTls(const QString& certificado, const QString& chave)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 1);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        porta_ = ntohs(a.sin_port);
        QFile c(certificado), k(chave);
        c.open(QIODevice::ReadOnly);
        k.open(QIODevice::ReadOnly);
        fio_ = std::thread([this, cert = c.readAll(), key = k.readAll()] { servir(cert, key); });
    }
    ~ServidorTls()
    {
        ::shutdown(fd_, SHUT_RDWR);
        fio_.join();
        ::close(fd_);
    }
    ServidorTls(const ServidorTls&) = delete;
    ServidorTls& operator=(const ServidorTls&) = delete;
    int porta() const { return porta_; }

private:
    void servir(const QByteArray& cert, const QByteArray& key)
    {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0)
            return;
        // Protocol 10; long password, protocol 4.1, SSL and secure
        // connection, plugin auth; 21 bytes of scramble.
        QByteArray p("\x0a"
                     "5.5.5-10.11.0-MariaDB",
                     22);
        p += QByteArray("\0\1\0\0\0abcdefgh\0\x01\x8a\x2d\x02\0\x08\0\x15", 22);
        p += QByteArray(10, '\0') + QByteArray("ijklmnopqrst\0", 13) + QByteArray("mysql_native_password\0", 22);
        QByteArray pacote(4, '\0');
        pacote[0] = char(p.size());
        pacote += p;
        ::send(c, pacote.constData(), size_t(pacote.size()), MSG_NOSIGNAL);
        // The client's request for TLS, read whole so that the handshake
        // after it stays in the socket.
        char pedido[36];
        if (::recv(c, pedido, sizeof pedido, MSG_WAITALL) != sizeof pedido) {
            ::close(c);
            return;
        }
        QSslSocket s;
        s.setSocketDescriptor(c);
        s.setLocalCertificate(QSslCertificate(cert));
        s.setPrivateKey(QSslKey(key, QSsl::Rsa));
        s.startServerEncryption();
        s.waitForEncrypted(5000);
    }

    int fd_ = -1;
    int porta_ = 0;
    std::thread fio_;
};
#endif

enum class Host
{
    Vivo,       // the suite's database
    Recusado,   // nothing listens
    Silencioso, // the fault proxy takes the link and passes nothing
    Congelado,  // the kernel takes the link, nobody ever answers
    Cortado,    // the fault proxy closes every link at once
    Expirado,   // TLS with a certificate of the suite's authority, expired
};

// One host of a case, and what serves it while the case runs.
struct Servidor
{
    int porta = 0;
    std::unique_ptr<ProxyFalhas> proxy;
    std::unique_ptr<ServidorMudo> mudo;
#ifndef Q_OS_WIN
    std::unique_ptr<ServidorTls> tls;
#endif
};

Servidor servir(Host h, const CentralTeste& central)
{
    Servidor s;
    switch (h) {
    case Host::Vivo: s.porta = central.porta(); break;
    case Host::Recusado: s.porta = porta_recusada(); break;
    case Host::Silencioso:
    case Host::Cortado:
        s.proxy = std::make_unique<ProxyFalhas>(central.host(), central.porta());
        s.proxy->falhar(h == Host::Silencioso ? ProxyFalhas::Falha::Silencio : ProxyFalhas::Falha::Recusar);
        s.porta = s.proxy->porta();
        break;
    case Host::Congelado:
        s.mudo = std::make_unique<ServidorMudo>();
        s.porta = s.mudo->porta();
        break;
    case Host::Expirado:
#ifndef Q_OS_WIN
        s.tls = std::make_unique<ServidorTls>(qEnvironmentVariable("VELMORA_TEST_TLS_EXPIRADO"),
                                              qEnvironmentVariable("VELMORA_TEST_TLS_EXPIRADO_CHAVE"));
        s.porta = s.tls->porta();
#endif
        break;
    }
    return s;
}

} // namespace

Q_DECLARE_METATYPE(Host)

class TesteLigacaoHosts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(central_.pronta(), qPrintable(central_.erro())); }

    // One host: what the operator reads, {porta} standing for its port.
    void palavras_data()
    {
        QTest::addColumn<Host>("host");
        QTest::addColumn<QString>("senha"); // empty: the account's own
        QTest::addColumn<QString>("palavras");
        QTest::newRow("porta recusada")
            << Host::Recusado << QString()
            << "O servidor central 127.0.0.1 recusou a ligação na porta {porta}: nada escuta lá. Verifique [central] "
               "host e porta, e se o servidor da BD está a correr.";
        QTest::newRow("servidor silencioso")
            << Host::Silencioso << QString()
            << "O servidor central 127.0.0.1 (porta {porta}) não respondeu em 5 s. Verifique a rede desta máquina, a "
               "firewall e [central] host e porta.";
        QTest::newRow("ligacao cortada")
            << Host::Cortado << QString()
            << "A ligação ao servidor central 127.0.0.1 foi cortada a meio. Tente de novo; se voltar a acontecer, "
               "verifique a rede.";
#ifndef Q_OS_WIN
        // Wine cannot check an authority (test_ligacao_segura).
        QTest::newRow("certificado expirado")
            << Host::Expirado << QString()
            << "Ligação segura à BD central recusada: o certificado do servidor expirou. Peça ao administrador um "
               "certificado novo, e verifique a data desta máquina.";
#endif
        QTest::newRow("conta recusada")
            << Host::Vivo << QStringLiteral("nao-e-esta")
            << "O servidor central 127.0.0.1 recusou a conta: utilizador ou palavra-passe errados, ou a conta não pode "
               "entrar a partir desta máquina. Verifique [central] utilizador e palavra_passe.";
    }

    void palavras()
    {
        QFETCH(Host, host);
        QFETCH(QString, senha);
        QFETCH(QString, palavras);
        const Servidor s = servir(host, central_);
        BaseTeste base;
        BaseTeste::Central c = BaseTeste::central_de(central_);
        c.porta = s.porta;
        if (!senha.isEmpty())
            c.palavra_passe = senha;
        base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), c);
        if (host == Host::Expirado) {
            QVERIFY2(!qEnvironmentVariable("VELMORA_TEST_TLS_EXPIRADO").isEmpty(),
                     "VELMORA_TEST_TLS_* not set: run the tests through scripts/test.sh");
            base.escrever(QStringLiteral("velmora.ini"),
                          base.ler(QStringLiteral("velmora.ini")) +
                              "\n[central]\nca=" + qEnvironmentVariable("VELMORA_TEST_TLS_CA").toUtf8() + "\n");
            BaseTeste::recarregar();
        }
        const db_online::detalhe::Ligacao l(teste::central());
        QVERIFY(!l.aberta());
        QCOMPARE(l.erro(), QString(palavras).replace(QLatin1String("{porta}"), QString::number(s.porta)));
    }

    void varios_hosts_data()
    {
        QTest::addColumn<Host>("primeiro");
        QTest::addColumn<Host>("segundo");
        QTest::addColumn<int>("resposta"); // Resposta of the block question
        QTest::newRow("primeiro recusado") << Host::Recusado << Host::Vivo << int(Resposta::Nao);
        QTest::newRow("primeiro silencioso") << Host::Silencioso << Host::Vivo << int(Resposta::Nao);
        QTest::newRow("primeiro congelado") << Host::Congelado << Host::Vivo << int(Resposta::Nao);
        QTest::newRow("primeiro cortado") << Host::Cortado << Host::Vivo << int(Resposta::Nao);
        QTest::newRow("todos em baixo") << Host::Recusado << Host::Congelado << int(Resposta::SemResposta);
    }

    void varios_hosts()
    {
        QFETCH(Host, primeiro);
        QFETCH(Host, segundo);
        QFETCH(int, resposta);
        const Servidor a = servir(primeiro, central_);
        const Servidor b = servir(segundo, central_);
        BaseTeste base;
        BaseTeste::Central c = BaseTeste::central_de(central_);
        // One entry with its port, the other with [central] porta.
        c.host = QStringLiteral(" 127.0.0.1:%1 ,127.0.0.1").arg(a.porta);
        c.porta = b.porta;
        base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), c);
        const qint64 prazo = std::chrono::milliseconds(db_online::tempos().prazo).count();

        QElapsedTimer t;
        t.start();
        QCOMPARE(int(teste::central().verificar_bloqueio()), resposta);
        // Within the one deadline, whatever the first host does.
        QVERIFY2(t.elapsed() < prazo + FOLGA_MS / 3, qPrintable(QString::number(t.elapsed())));
        if (resposta == int(Resposta::SemResposta)) {
            const db_online::detalhe::Ligacao l(teste::central());
            QVERIFY(l.erro().startsWith(QStringLiteral("Nenhum dos servidores centrais respondeu:\n127.0.0.1:%1: O "
                                                       "servidor central 127.0.0.1 recusou a ligação")
                                            .arg(a.porta)));
            QVERIFY2(l.erro().contains(QStringLiteral("\n127.0.0.1:%1: ").arg(b.porta)), qPrintable(l.erro()));
            return;
        }
        // The link that answered is kept for the next question.
        const auto sessao = [] {
            const db_online::Central central = teste::central();
            return db_online::detalhe::com_prazo(
                central,
                [central] {
                    return db_online::detalhe::consultar(
                        central, QStringLiteral("SELECT CONNECTION_ID()"), {},
                        [](db_online::detalhe::Resultado& q) { return q.next() ? q.value(0).toLongLong() : -1; },
                        [](const std::optional<QString>&) { return -1LL; });
                },
                [] { return -1LL; });
        };
        const qint64 primeira = sessao();
        QVERIFY(primeira > 0);
        QCOMPARE(sessao(), primeira);
        // A new link passes over a host that went silent at once; the one
        // that answered is not muted with it.
        t.restart();
        const db_online::detalhe::Ligacao l(teste::central());
        QVERIFY2(l.aberta(), qPrintable(l.erro()));
        if (primeiro == Host::Silencioso || primeiro == Host::Congelado)
            QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
    }

    void lista_de_hosts_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("lidos"); // "host|porta ...", or the refusal
        QTest::newRow("um") << "db.exemplo"
                            << "db.exemplo|3306";
        QTest::newRow("com portas e espacos") << " a:3307 , b ,c:1"
                                              << "a|3307 b|3306 c|1";
        QTest::newRow("virgulas a mais") << "a,,b,"
                                         << "a|3306 b|3306";
        QTest::newRow("IPv6") << "[::1]:3310, fe80::1, [::2]"
                              << "::1|3310 fe80::1|3306 ::2|3306";
        QTest::newRow("porta invalida") << "a, b:99999"
                                        << "[central] host: a porta de \"b:99999\" não é um número de 1 a 65535.";
        QTest::newRow("porta que nao e numero") << "a:x"
                                                << "[central] host: a porta de \"a:x\" não é um número de 1 a 65535.";
        QTest::newRow("sem nome") << ":3307"
                                  << "[central] host: falta o nome do servidor em \":3307\".";
        QTest::newRow("IPv6 por fechar") << "[::1:3307"
                                         << "[central] host: \"[::1:3307\" não se lê como [endereço]:porta.";
    }

    void lista_de_hosts()
    {
        QFETCH(QString, host);
        QFETCH(QString, lidos);
        base::DefinicoesCentral c;
        c.host = host;
        QString erro;
        const auto r = db_online::detalhe::destinos(c, &erro);
        if (!r) {
            QCOMPARE(erro, lidos);
            return;
        }
        QStringList t;
        for (const auto& d : *r)
            t << d.host + QLatin1Char('|') + QString::number(d.porta);
        QCOMPARE(t.join(QLatin1Char(' ')), lidos);
    }

private:
    CentralTeste central_;
};

QTEST_GUILESS_MAIN(TesteLigacaoHosts)
#include "test_ligacao_hosts.moc"
