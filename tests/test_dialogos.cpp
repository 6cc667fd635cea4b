/*
 * Opens the real message, question and password boxes and checks their button texts and return
 * values. Each call blocks in the box's own event loop, so an Operador must exist beforehand: its
 * timer fires inside that loop, finds the active box, records what it shows and answers it. The
 * test then reads the recorded texts and width once the call has returned.
 */
#include "ui/dialogos.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace {

// Answers the next real modal dialog: notes its buttons' texts, types into
// its line edit, clicks the details button (when there is one) and then the
// button named.
class Operador : public QObject
{
public:
    // A null escrever means that nothing is typed. The timer starts here but can only fire once
    // the box runs its event loop.
    Operador(const QString& clicar, const QString& escrever = QString()) : clicar_(clicar), escrever_(escrever)
    {
        connect(&relogio_, &QTimer::timeout, this, &Operador::olhar);
        relogio_.start(10);
    }

    QStringList botoes;
    QString detalhes_abertos; // the details button's text once clicked
    int largura = 0;

private:
    void olhar()
    {
        QWidget* d = QApplication::activeModalWidget();
        if (!d)
            return;
        // Stopped before any click, since processEvents() below could otherwise deliver another
        // tick and enter this method again.
        relogio_.stop();
        largura = d->width();
        QList<QAbstractButton*> todos;
        for (QAbstractButton* b : d->findChildren<QAbstractButton*>()) {
            // Hidden buttons are left out, so botoes holds only what the operator can see.
            if (b->isVisible())
                todos << b;
        }
        for (QAbstractButton* b : todos)
            botoes << b->text();
        botoes.sort();
        if (QLineEdit* e = d->findChild<QLineEdit*>(); e && !escrever_.isNull())
            e->setText(escrever_);
        for (QAbstractButton* b : todos) {
            if (b->text().startsWith(QStringLiteral("Mostrar detalhes"))) {
                b->click();
                // Lets the box react to the click before the button's new text is read.
                QCoreApplication::processEvents();
                detalhes_abertos = b->text();
            }
        }
        // The text must match exactly; when no button does, control reaches close() and the box
        // still ends.
        for (QAbstractButton* b : todos) {
            if (b->text() == clicar_) {
                b->click();
                return;
            }
        }
        d->close(); // never hang the test
    }

    QTimer relogio_;
    QString clicar_;
    QString escrever_;
};

} // namespace

class TesteDialogos : public QObject
{
    Q_OBJECT

private slots:
    void caixas_data();
    void caixas();
    void pergunta_data();
    void pergunta();
    void senha_data();
    void senha();
};

// tipo is the index into the array of functions in caixas(), so the two orders must agree. Button
// lists are written in sorted order because Operador sorts what it finds.
void TesteDialogos::caixas_data()
{
    QTest::addColumn<int>("tipo");
    QTest::addColumn<QString>("detalhe");
    QTest::addColumn<QStringList>("botoes");
    QTest::addColumn<QString>("aberto");
    const QStringList ok = {QStringLiteral("OK")};
    const QStringList com_detalhes = {QStringLiteral("Mostrar detalhes…"), QStringLiteral("OK")};
    QTest::newRow("informacao") << 0 << QString() << ok << QString();
    QTest::newRow("aviso") << 1 << QString() << ok << QString();
    QTest::newRow("critico") << 2 << QString() << ok << QString();
    QTest::newRow("critico com detalhe") << 2 << QStringLiteral("linha 1\nlinha 2") << com_detalhes
                                         << QStringLiteral("Ocultar detalhes…");
}

// The real boxes, as the program shows them: every button in European
// Portuguese, not Qt's English.
void TesteDialogos::caixas()
{
    QFETCH(int, tipo);
    QFETCH(QString, detalhe);
    QFETCH(QStringList, botoes);
    QFETCH(QString, aberto);
    // With the scripted mode on, no real box would open for Operador to answer.
    QVERIFY(!dialogos::guiao::ativo());
    Operador op(QStringLiteral("OK"));
    const std::function<void(QWidget*, const QString&, const QString&, const QString&)> caixa[] = {
        dialogos::informacao, dialogos::aviso, dialogos::critico};
    caixa[tipo](nullptr, QStringLiteral("Velmora"), QStringLiteral("texto"), detalhe);
    QCOMPARE(op.botoes, botoes);
    QCOMPARE(op.detalhes_abertos, aberto);
}

void TesteDialogos::pergunta_data()
{
    QTest::addColumn<QString>("clicar");
    QTest::addColumn<bool>("sim");
    QTest::newRow("Sim") << "Sim" << true;
    QTest::newRow("Não") << QStringLiteral("Não") << false;
    // No button has this text, so Operador closes the box, and closing must count as a no.
    QTest::newRow("fechada") << "" << false;
}

void TesteDialogos::pergunta()
{
    QFETCH(QString, clicar);
    QFETCH(bool, sim);
    Operador op(clicar);
    QCOMPARE(dialogos::pergunta(nullptr, QStringLiteral("Confirmar"), QStringLiteral("Remover?")), sim);
    QCOMPARE(op.botoes, (QStringList{QStringLiteral("Não"), QStringLiteral("Sim")}));
}

void TesteDialogos::senha_data()
{
    QTest::addColumn<QString>("clicar");
    QTest::addColumn<std::optional<QString>>("esperado");
    // The text holds one backslash, which must come back unchanged.
    QTest::newRow("OK") << "OK" << std::optional<QString>(QStringLiteral("s3gr\\edo"));
    // Cancelling gives no value at all, which callers can tell apart from an empty password.
    QTest::newRow("Cancelar") << "Cancelar" << std::optional<QString>();
}

void TesteDialogos::senha()
{
    QFETCH(QString, clicar);
    QFETCH(std::optional<QString>, esperado);
    // The text is typed in both rows, so the cancelled one proves that it is discarded.
    Operador op(clicar, QStringLiteral("s3gr\\edo"));
    QCOMPARE(dialogos::pedir_senha_texto(nullptr, QStringLiteral("Acesso restrito"), QStringLiteral("Senha:")),
             esperado);
    QCOMPARE(op.botoes, (QStringList{QStringLiteral("Cancelar"), QStringLiteral("OK")}));
    // Wide enough for its title beside the window's buttons ("Acess…estrito" at 200 px).
    QVERIFY2(op.largura >= 320, qPrintable(QString::number(op.largura)));
}

QTEST_MAIN(TesteDialogos)
#include "test_dialogos.moc"
