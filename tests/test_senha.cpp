/*
 * Runs pedir_senha, the password gate in front of an operation, against a test central database,
 * with the dialogs replaced by a script that supplies the typed answers and records the boxes. A
 * test stores an access row, queues its answers, waits for the result through aguardar and
 * compares both the result and the recorded boxes. init empties the database, builds a new base
 * folder and switches the script on, so answers are queued after it and before the call. The gate
 * opens when the central can't be reached or has no access row, and stays shut when the server
 * answers with a refusal.
 */
#include "apoio/aguardar.h"
#include "apoio/base_teste.h"
#include "apoio/caixas.h"
#include "apoio/central_teste.h"
#include "base/definicoes.h"
#include "db_online/db_online.h"
#include "ui/dialogos.h"
#include "ui/senha.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <memory>

using dialogos::Tipo;

namespace {

QStringList vistos() { return caixas_vistas(); }

// Recorded boxes read kind|title|text and are compared whole, so new wording in the dialog has to
// be repeated here. The operation's name given to pedir_senha follows "Senha para".
const QString SENHA_PARAR = QStringLiteral("senha|Acesso restrito|Senha para parar serviço:");

} // namespace

class TesteSenha : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(central_.pronta(), qPrintable(central_.erro())); }
    void init()
    {
        dialogos::guiao::ativar();
        central_.limpar();
        // Destroys the old folder first: the assignment below builds its new BaseTeste before it
        // lets go of the old one, so both would be alive for a moment.
        base_.reset();
        base_ = std::make_unique<BaseTeste>();
        base_->escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_de(central_));
    }
    void cleanup()
    {
        // Waits while the script is still on, so that a box asked for late still gets its answer
        // from the script.
        aguardar_tudo();
        dialogos::guiao::desativar();
    }

    void porta_data();
    void porta();
    void central_em_baixo_deixa_passar();
    void pede_sempre_de_novo();
    void recusa_do_servidor_fecha_data();
    void recusa_do_servidor_fecha();

private:
    // One server for the whole class, only emptied between runs; base_ is replaced for each run.
    CentralTeste central_;
    std::unique_ptr<BaseTeste> base_;
    QWidget pai_;
};

void TesteSenha::porta_data()
{
    QTest::addColumn<bool>("com_linha");
    QTest::addColumn<QVariant>("minima");
    QTest::addColumn<QVariant>("guardada");
    QTest::addColumn<QVariant>("escrita"); // null: cancel
    QTest::addColumn<bool>("esperado");
    QTest::addColumn<QStringList>("dialogos");

    // Around this build's version, whatever it is.
    const QString esta = QString::fromLatin1(base::APP_VERSION);
    // If this version gives {7, 2}, acima is 7.90, seguinte is 8 and abaixo is 7.000, which is
    // never above this version whatever its second number.
    const QList<qint64> n = db_online::versao_em_numeros(esta);
    const QString acima = QStringLiteral("%1.%2").arg(n.value(0)).arg(n.value(1) + 88);
    const QString seguinte = QString::number(n.value(0) + 1);
    const QString abaixo = QStringLiteral("%1.000").arg(n.value(0));
    // The two-argument arg fills both places in one pass and leaves a literal %1 for the minimum,
    // which each row then fills in with its own arg.
    const QString versao = QStringLiteral("critico|Versão incompatível|Esta versão do Velmora (%1) não é suportada.\n"
                                          "Versão mínima necessária: %2\n\nActualize o Velmora para continuar.")
                               .arg(esta, QStringLiteral("%1"));
    const QString negado = QStringLiteral("critico|Acesso negado|Senha incorrecta.");

    // The typed password is the right one, yet no password box is expected: the version is checked
    // first.
    QTest::newRow("versao antiga: sem pedir senha") << true << QVariant(acima) << QVariant("s3gredo")
                                                    << QVariant("s3gredo") << false << QStringList{versao.arg(acima)};
    QTest::newRow("versao antiga, outro formato")
        << true << QVariant(seguinte) << QVariant() << QVariant("x") << false << QStringList{versao.arg(seguinte)};
    QTest::newRow("versao igual, senha certa")
        << true << QVariant(esta) << QVariant("s3gredo") << QVariant("s3gredo") << true << QStringList{SENHA_PARAR};
    QTest::newRow("senha certa, sem minima")
        << true << QVariant() << QVariant("s3gredo") << QVariant("s3gredo") << true << QStringList{SENHA_PARAR};
    // The two differ in the case of one letter, and that is enough for a refusal.
    QTest::newRow("senha errada") << true << QVariant(abaixo) << QVariant("s3gredo") << QVariant("S3gredo") << false
                                  << QStringList{SENHA_PARAR, negado};
    // An empty answer is still an attempt and gets the refusal box; the cancel in the next row
    // ends without one.
    QTest::newRow("senha vazia escrita, errada")
        << true << QVariant() << QVariant("s3gredo") << QVariant("") << false << QStringList{SENHA_PARAR, negado};
    QTest::newRow("cancelar") << true << QVariant() << QVariant("s3gredo") << QVariant() << false
                              << QStringList{SENHA_PARAR};
    QTest::newRow("senha guardada vazia aceita tudo")
        << true << QVariant(esta) << QVariant("") << QVariant("qualquer") << true << QStringList{SENHA_PARAR};
    QTest::newRow("senha guardada nula aceita texto vazio")
        << true << QVariant() << QVariant() << QVariant("") << true << QStringList{SENHA_PARAR};
    QTest::newRow("sem linha de acesso") << false << QVariant() << QVariant() << QVariant("qualquer") << true
                                         << QStringList{SENHA_PARAR};
}

void TesteSenha::porta()
{
    QFETCH(bool, com_linha);
    QFETCH(QVariant, minima);
    QFETCH(QVariant, guardada);
    QFETCH(QVariant, escrita);
    QFETCH(bool, esperado);
    QFETCH(QStringList, dialogos);

    if (com_linha)
        central_.definir_acesso(QStringLiteral("tok"), minima, guardada);
    // QVariant("") is not null and goes on as an empty answer; only a null one becomes nullopt,
    // the cancel. The local list called dialogos does not hide the namespace here, as only
    // namespaces and types are looked up before "::".
    dialogos::guiao::proxima_senha(escrita.isNull() ? std::nullopt : std::optional<QString>(escrita.toString()));

    QCOMPARE(aguardar(pedir_senha(&pai_, teste::central(), QStringLiteral("parar serviço"))), esperado);
    QCOMPARE(vistos(), dialogos);
    QVERIFY(!QApplication::overrideCursor());
}

void TesteSenha::central_em_baixo_deixa_passar()
{
    base_->escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_recusada());
    dialogos::guiao::proxima_senha(QStringLiteral("o que calhar"));
    QVERIFY(aguardar(pedir_senha(&pai_, teste::central())));
    QCOMPARE(vistos(), QStringList{QStringLiteral("senha|Acesso restrito|Senha para esta operação:")});
}

// A right answer is not remembered: the second call asks again. The two queued answers are used in
// order, one for each box.
void TesteSenha::pede_sempre_de_novo()
{
    central_.definir_acesso(QStringLiteral("tok"), QStringLiteral("7.0"), QStringLiteral("s3gredo"));
    dialogos::guiao::proxima_senha(QStringLiteral("s3gredo"));
    dialogos::guiao::proxima_senha(QStringLiteral("errada"));
    QVERIFY(aguardar(pedir_senha(&pai_, teste::central(), QStringLiteral("parar serviço"))));
    QVERIFY(!aguardar(pedir_senha(&pai_, teste::central(), QStringLiteral("remover túnel"))));
    QCOMPARE(vistos(), (QStringList{SENHA_PARAR, QStringLiteral("senha|Acesso restrito|Senha para remover túnel:"),
                                    QStringLiteral("critico|Acesso negado|Senha incorrecta.")}));
}

// The server answered, though not yes: the gate stays shut and says why.
void TesteSenha::recusa_do_servidor_fecha_data()
{
    QTest::addColumn<QString>("caso");
    QTest::addColumn<QString>("texto"); // how the box's text begins
    QTest::newRow("conta recusada") << "conta"
                                    << "A senha não pôde ser verificada:\nO servidor central";
    QTest::newRow("demasiadas tentativas") << "rajada"
                                           << "Demasiadas tentativas de senha.\nTente de novo dentro de ";
}

void TesteSenha::recusa_do_servidor_fecha()
{
    QFETCH(QString, caso);
    QFETCH(QString, texto);
    central_.definir_acesso(QStringLiteral("tok"), QVariant(), QStringLiteral("s3gredo"));
    if (caso == QLatin1String("conta")) {
        // Only the account's password is wrong, so the server is reached and refuses, unlike in
        // central_em_baixo_deixa_passar.
        BaseTeste::Central c = BaseTeste::central_de(central_);
        c.palavra_passe = QStringLiteral("errada");
        base_->escrever_ini(QStringLiteral("203.0.113.7"), QString(), c);
    } else {
        if (!CentralTeste::menor_privilegio())
            QSKIP("the counting check only (VELMORA_TEST_DB_MENOR_PRIVILEGIO=1)");
        // Ten wrong guesses still get a plain no; the next attempt is the one turned away, though
        // its password is right.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(teste::central().verificar_senha(QStringLiteral("palpite")), db_online::Resposta::Nao);
    }
    dialogos::guiao::proxima_senha(QStringLiteral("s3gredo"));
    QVERIFY(!aguardar(pedir_senha(&pai_, teste::central(), QStringLiteral("parar serviço"))));
    const QStringList v = vistos();
    QCOMPARE(v.size(), 2);
    QCOMPARE(v[0], SENHA_PARAR);
    QVERIFY2(v[1].startsWith(QStringLiteral("critico|Acesso negado|") + texto), qPrintable(v[1]));
}

// Creates the application object before TesteSenha, as it must: pai_ is a QWidget and can't be
// built without one.
QTEST_MAIN(TesteSenha)
#include "test_senha.moc"
