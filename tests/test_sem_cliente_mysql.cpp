// Without the QMYSQL driver: the plugin folders are hidden before Qt looks
// for them, so disponivel() is really false and no operation tries a link.
#include "apoio/base_teste.h"
#include "apoio/central_teste.h"
#include "db_online/db_online.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QtTest>

using db_online::Resposta;

namespace {

// The tests compare the two messages whole: SEM_VERIFICACAO for the availability check,
// SEM_ESCRITA for the writes and for sincronizar_portas(). A new wording in db_online has to be
// repeated here.
const QString SEM_VERIFICACAO = QStringLiteral("Cliente MySQL não instalado: verificação online ignorada.");
const QString SEM_ESCRITA = QStringLiteral("Cliente MySQL não instalado: operação na BD central não efetuada.");

} // namespace

class TesteSemClienteMysql : public QObject
{
    Q_OBJECT

private:
    BaseTeste base_;
    // Were a link tried, it would wait here for the whole time-out.
    ServidorMudo mudo_;
    QElapsedTimer relogio_;

private slots:
    void initTestCase()
    {
        // If the driver were still found, the tests below would prove nothing, so the run stops
        // here.
        QVERIFY(!QSqlDatabase::drivers().contains(QStringLiteral("QMYSQL")));
        QVERIFY(!db_online::disponivel());
        // The configuration is complete and points at the silent server's port. With a host set,
        // the SemResposta answers further down come from the missing client and not from an empty
        // configuration.
        base_.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_muda(mudo_.porta()));
        QVERIFY(!db_online::configuracao().host.isEmpty());
    }

    void init()
    {
        // addDatabase() warns when asked for a driver it lacks: no link may be tried.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QSqlDatabase")));
        // Restarted for each test, so cleanup() measures one test and not the sum of them.
        relogio_.start();
    }

    void cleanup()
    {
        // TIMEOUT is in seconds and elapsed() in milliseconds, hence the factor of 1000. A test
        // that had waited out one link attempt on the silent server would fail here.
        QVERIFY2(relogio_.elapsed() < db_online::TIMEOUT * 1000, qPrintable(QString::number(relogio_.elapsed())));
    }

    void perguntas_de_acesso()
    {
        QCOMPARE(db_online::verificar_bloqueio(), Resposta::SemResposta);
        QCOMPARE(db_online::obter_auth_servidor(), QString());
        const db_online::ResultadoVersao v = db_online::verificar_versao(QStringLiteral("7.012"));
        QCOMPARE(v.resposta, Resposta::SemResposta);
        QCOMPARE(v.minima, QString());
        QCOMPARE(db_online::verificar_senha(QStringLiteral("qualquer")), Resposta::SemResposta);
    }

    void proxima_porta_livre()
    {
        // With no registry to ask, the answer is the first port of the range: 27021 by default,
        // and 27500 when the range 27500 to 27600 is given.
        QCOMPARE(db_online::proxima_porta_livre(), 27021);
        QCOMPARE(db_online::proxima_porta_livre(27500, 27600), 27500);
    }

    void verificar_disponibilidade()
    {
        const db_online::Verificacao v =
            db_online::verificar_disponibilidade(QStringLiteral("Emp_CM"), 27030, QStringLiteral("CM"));
        QCOMPARE(v.resposta, Resposta::SemResposta);
        QCOMPARE(v.mensagem, SEM_VERIFICACAO);
    }

    void escritas()
    {
        // A write fails with a message and does not pretend success: ok is false for a complete
        // tunnel, and for a removal too.
        const db_online::Escrita r = db_online::registar_tunel({.tipo = QStringLiteral("CM"),
                                                                .nome = QStringLiteral("Emp_CM"),
                                                                .porta = 27030,
                                                                .ip_local = QStringLiteral("10.0.0.1"),
                                                                .porta_local = 37777});
        QVERIFY(!r.ok);
        QCOMPARE(r.mensagem, SEM_ESCRITA);
        const db_online::Escrita d = db_online::remover_tunel(27030);
        QVERIFY(!d.ok);
        QCOMPARE(d.mensagem, SEM_ESCRITA);
    }

    void leituras_do_registo()
    {
        const db_online::Sincronizacao s = db_online::sincronizar_portas();
        QCOMPARE(s.resposta, Resposta::SemResposta);
        QVERIFY(s.linhas.isEmpty());
        // A reading, yet it carries the message of the writes, not SEM_VERIFICACAO.
        QCOMPARE(s.mensagem, SEM_ESCRITA);
        QVERIFY(db_online::listar_tuneis().isEmpty());
    }
};

int main(int argc, char** argv)
{
    // Before anything asks for plugins: no folder to find the driver in.
    qunsetenv("QT_PLUGIN_PATH");
    QCoreApplication::setLibraryPaths({});
    QCoreApplication app(argc, argv);
    TesteSemClienteMysql t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}

#include "test_sem_cliente_mysql.moc"
