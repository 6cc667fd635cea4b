/*
 * Opens the program's real modal boxes and checks their button texts and the values they return.
 * Each box call blocks until the box is answered, so a test builds an Operador first; its timer
 * then fires inside the box's own event loop. There it records what the box shows, fills it in and
 * presses a button or closes it, which lets the call return. The test then compares the returned
 * value, where there is one, and what the Operador recorded.
 */
#include "ui/dialogos.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <functional>

namespace {

// Answers the next real modal dialog: notes its buttons' texts, types into
// its line edit, clicks the details button (when there is one) and then the
// button named.
class Operador : public QObject
{
public:
    // A null escrever leaves the line edit alone, while an empty non-null one would clear it.
    // marcar holds zero-based row indexes.
    Operador(const QString& clicar, const QString& escrever = QString(), const QList<int>& marcar = {})
        : clicar_(clicar), escrever_(escrever), marcar_(marcar)
    {
        connect(&relogio_, &QTimer::timeout, this, &Operador::olhar);
        // Repeats every 10 ms because no dialog exists yet when the Operador is built; olhar
        // returns until one is active.
        relogio_.start(10);
    }

    QStringList botoes;
    QStringList linhas;       // of a list, as it opened
    QString detalhes_abertos; // the details button's text once clicked
    int largura = 0;

private:
    void olhar()
    {
        QWidget* d = QApplication::activeModalWidget();
        if (!d)
            return;
        // Stopped before anything is pressed: processEvents below could otherwise run olhar again
        // on the same dialog. It also limits each Operador to one dialog.
        relogio_.stop();
        largura = d->width();
        QList<QAbstractButton*> todos;
        for (QAbstractButton* b : d->findChildren<QAbstractButton*>()) {
            // Hidden buttons are left out, so botoes holds just what the operator could see.
            if (b->isVisible())
                todos << b;
        }
        for (QAbstractButton* b : todos)
            botoes << b->text();
        // Button order differs between platforms, so the tests compare sorted texts: "Cancelar"
        // comes before "OK" whatever the layout.
        botoes.sort();
        if (QLineEdit* e = d->findChild<QLineEdit*>(); e && !escrever_.isNull())
            e->setText(escrever_);
        if (QTreeWidget* lista = d->findChild<QTreeWidget*>()) {
            for (int i = 0; i < lista->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = lista->topLevelItem(i);
                // Read before this row is checked below, so "|marcada" appears only on a row that
                // was already checked when the list opened.
                linhas << item->text(0) + QLatin1Char('|') + item->text(1) +
                              (item->checkState(0) == Qt::Checked ? QStringLiteral("|marcada") : QString());
                if (marcar_.contains(i))
                    item->setCheckState(0, Qt::Checked);
            }
        }
        // "Enter" stands for the key, not a button text. If the key leaves the dialog open, it is
        // closed so that the blocked call can return.
        if (clicar_ == QLatin1String("Enter")) {
            QTest::keyClick(d, Qt::Key_Return);
            if (d->isVisible())
                d->close();
            return;
        }
        for (QAbstractButton* b : todos) {
            if (b->text().startsWith(QStringLiteral("Mostrar detalhes"))) {
                b->click();
                QCoreApplication::processEvents();
                // Read again because the click changes the label, from "Mostrar detalhes…" to
                // "Ocultar detalhes…"; botoes keeps the earlier text.
                detalhes_abertos = b->text();
            }
        }
        for (QAbstractButton* b : todos) {
            if (b->text() == clicar_) {
                b->click();
                return;
            }
        }
        // Reached when no visible button bears the name, as with the empty one in the "fechada"
        // rows, which test closing the window this way.
        d->close(); // never hang the test
    }

    QTimer relogio_;
    QString clicar_;
    QString escrever_;
    QList<int> marcar_;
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
    void escolher_data();
    void escolher();
};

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
    // The Operador can only answer a real widget, so scripted answers must be off before the box
    // opens.
    QVERIFY(!dialogos::guiao::ativo());
    Operador op(QStringLiteral("OK"));
    // Indexed by tipo, so the order must match the data rows: 2 picks critico.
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
    // Closing the question without an answer counts as "Não".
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
    // The optional tells a cancelled prompt, which gives no value, from a password left empty.
    QTest::addColumn<std::optional<QString>>("esperado");
    QTest::newRow("OK") << "OK" << std::optional<QString>(QStringLiteral("s3gr\\edo"));
    QTest::newRow("Cancelar") << "Cancelar" << std::optional<QString>();
}

void TesteDialogos::senha()
{
    QFETCH(QString, clicar);
    QFETCH(std::optional<QString>, esperado);
    // The text is typed in both rows, so "Cancelar" must discard it and "OK" must return it with
    // its single backslash intact.
    Operador op(clicar, QStringLiteral("s3gr\\edo"));
    QCOMPARE(dialogos::pedir_senha_texto(nullptr, QStringLiteral("Acesso restrito"), QStringLiteral("Senha:")),
             esperado);
    QCOMPARE(op.botoes, (QStringList{QStringLiteral("Cancelar"), QStringLiteral("OK")}));
    // Wide enough for its title beside the window's buttons ("Acess…estrito" at 200 px).
    QVERIFY2(op.largura >= 320, qPrintable(QString::number(op.largura)));
}

void TesteDialogos::escolher_data()
{
    QTest::addColumn<QString>("clicar");
    QTest::addColumn<QList<int>>("marcar");
    QTest::addColumn<QList<int>>("esperado");
    // Results are row indexes: checking row 1 (A_HKV_2) and pressing "Importar" returns {1}.
    QTest::newRow("importa a marcada") << "Importar" << QList<int>{1} << QList<int>{1};
    QTest::newRow("nada marcado") << "Importar" << QList<int>{} << QList<int>{};
    // Both rows are checked first, so an empty result shows that refusing discards the checks. The
    // caller gets the same empty list as when nothing was checked.
    QTest::newRow("recusa") << "Recusar" << QList<int>{0, 1} << QList<int>{};
    QTest::newRow("fechada") << "" << QList<int>{0, 1} << QList<int>{};
    // Enter is the refusal: a stray key imports nothing.
    QTest::newRow("Enter") << "Enter" << QList<int>{0, 1} << QList<int>{};
}

void TesteDialogos::escolher()
{
    QFETCH(QString, clicar);
    QFETCH(QList<int>, marcar);
    QFETCH(QList<int>, esperado);
    Operador op(clicar, QString(), marcar);
    const QList<int> r = dialogos::escolher(nullptr, QStringLiteral("Importar túneis"), QStringLiteral("Quais?"),
                                            {QStringLiteral("Nome"), QStringLiteral("Dispositivo")},
                                            {{QStringLiteral("A_RT"), QStringLiteral("10.0.0.1:8001")},
                                             {QStringLiteral("A_HKV_2"), QStringLiteral("10.0.0.2:554")}},
                                            QStringLiteral("Importar"), QStringLiteral("Recusar"));
    QCOMPARE(r, esperado);
    // Shown unchecked: the operator checks each one.
    QCOMPARE(op.linhas, (QStringList{"A_RT|10.0.0.1:8001", "A_HKV_2|10.0.0.2:554"}));
    QCOMPARE(op.botoes, (QStringList{QStringLiteral("Importar"), QStringLiteral("Recusar")}));
}

// Creates the QApplication that the widgets need before any test runs.
QTEST_MAIN(TesteDialogos)
#include "test_dialogos.moc"
