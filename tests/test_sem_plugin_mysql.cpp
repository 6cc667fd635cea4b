// Without Qt's MySQL plugin: the plugin folders are hidden before Qt looks
// for them, and the central database is still reached through the
// program's own link on Connector/C.
#include "apoio/base_teste.h"
#include "db_online/db_online.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QtTest>

class TesteSemPluginMysql : public QObject
{
    Q_OBJECT

private slots:
    void liga_sem_o_plugin()
    {
        QVERIFY(!QSqlDatabase::drivers().contains(QStringLiteral("QMYSQL")));
        QVERIFY(db_online::disponivel());
        const QString host = qEnvironmentVariable("VELMORA_TEST_DB_HOST");
        const int porta = qEnvironmentVariableIntValue("VELMORA_TEST_DB_PORT");
        QVERIFY2(!host.isEmpty() && porta > 0,
                 "VELMORA_TEST_DB_HOST/PORT not set: run the tests through scripts/test.sh");
        BaseTeste base;
        // The server refused the account: the login really went there.
        base.escrever_ini(
            QStringLiteral("203.0.113.7"), QString(),
            BaseTeste::Central{host, porta, QStringLiteral("ninguem"), QStringLiteral("x"), QStringLiteral("nenhuma")});
        const db_online::Escrita r = teste::central().registar_tunel(
            {.tipo = QStringLiteral("CM"), .nome = QStringLiteral("Emp_CM"), .porta = 27030});
        QVERIFY(!r.ok);
        QVERIFY2(
            r.mensagem.startsWith(
                QStringLiteral("Erro ao registar na BD central:\nO servidor central %1 recusou a conta").arg(host)),
            qPrintable(r.mensagem));
    }
};

int main(int argc, char** argv)
{
    // Before anything asks for plugins: no folder to find the driver in.
    qunsetenv("QT_PLUGIN_PATH");
    QCoreApplication::setLibraryPaths({});
    QCoreApplication app(argc, argv);
    TesteSemPluginMysql t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}

#include "test_sem_plugin_mysql.moc"
