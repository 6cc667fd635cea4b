#include "apoio/aguardar.h"
#include "apoio/base_teste.h"
#include "apoio/frota.h"
#include "apoio/procurar.h"
#include "apoio/substitutos.h"
#include "db_local/db_local.h"
#include "ui/dialogos.h"
#include "ui/janela_velmora.h"
#include "ui/pagina_config.h"
#include "ui/preferencias.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

// The window's sizes on a 1366×768 screen, as on the technicians' laptops.
class TesteTamanhos : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void geometria_data();
    void geometria();
    void ida_e_volta();
    void tabela_legivel_data();
    void tabela_legivel();
    void larguras_do_operador();
    void uma_linha_e_tab();

private:
    // The fleet in the store, its log in logs\, the service running.
    void preparar_frota();

    std::unique_ptr<BaseTeste> base_;
    std::unique_ptr<Substitutos> subs_;
};

void TesteTamanhos::init()
{
    dialogos::guiao::ativar();
    base_ = std::make_unique<BaseTeste>();
    base_->escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_recusada());
    subs_ = std::make_unique<Substitutos>(*base_);
    subs_->definir_estado(QStringLiteral("STOPPED"));
    // On Windows the registry is not redirected: start from nothing remembered.
    preferencias(teste::definicoes())->clear();
}

void TesteTamanhos::cleanup()
{
    preferencias(teste::definicoes())->clear();
    subs_.reset();
    base_.reset();
    dialogos::guiao::desativar();
}

void TesteTamanhos::preparar_frota()
{
    teste::loja().inicializar();
    for (const db_local::Tunel& t : frota::tuneis())
        teste::loja().adicionar_tunel(t);
    const QString logs = teste::definicoes().pastas.logs();
    QVERIFY(QDir().mkpath(logs));
    QFile f(QDir(logs).filePath(QStringLiteral("frpc_out.log")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(frota::registo());
    f.close();
    subs_->definir_estado(QStringLiteral("RUNNING"));
}

void TesteTamanhos::geometria_data()
{
    QTest::addColumn<QRect>("guardada");
    QTest::addColumn<bool>("maximizada");
    QTest::addColumn<QRect>("esperada"); // null: centred at the first size

    const QRect ecra(0, 0, 1366, 768);
    QRect primeira(QPoint(0, 0), JanelaVelmora::tamanho_inicial(ecra));
    primeira.moveCenter(ecra.center());
    QRect centrada(0, 0, 900, 600);
    centrada.moveCenter(ecra.center());
    QTest::newRow("nada guardado") << QRect() << false << primeira;
    QTest::newRow("guardada") << QRect(40, 30, 900, 600) << false << QRect(40, 30, 900, 600);
    QTest::newRow("maximizada") << QRect(40, 30, 900, 600) << true << QRect(40, 30, 900, 600);
    // The second screen it was on has gone: the size stays, centred here.
    QTest::newRow("ecrã que desapareceu") << QRect(1366 + 200, 100, 900, 600) << false << centrada;
    QTest::newRow("maior que o ecrã") << QRect(1366 + 200, 0, 3000, 2000) << false << ecra;
    // Null: centred at the minimum, which the pages' buttons may raise.
    QTest::newRow("abaixo do mínimo") << QRect(1366 + 10, 10, 300, 200) << false << QRect();
}

void TesteTamanhos::geometria()
{
    QFETCH(QRect, guardada);
    QFETCH(bool, maximizada);
    QFETCH(QRect, esperada);

    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1366, 768));
    if (guardada.isValid()) {
        preferencias(teste::definicoes())->setValue(QStringLiteral("janela/geometria"), guardada);
        preferencias(teste::definicoes())->setValue(QStringLiteral("janela/maximizada"), maximizada);
    }
    JanelaVelmora j(teste::contexto());
    if (esperada.isNull()) {
        esperada = QRect(QPoint(0, 0), j.minimumSize());
        esperada.moveCenter(QRect(0, 0, 1366, 768).center());
    }
    QCOMPARE(j.isMaximized(), maximizada);
    QCOMPARE(maximizada ? j.normalGeometry() : j.geometry(), esperada);
    QVERIFY(j.width() <= 1366 && j.height() <= 768);
    QVERIFY(j.width() >= 720 && j.height() >= 500);
}

// Size, position, maximised state and page come back as the operator left them.
void TesteTamanhos::ida_e_volta()
{
    {
        JanelaVelmora j(teste::contexto());
        j.show();
        QVERIFY(QTest::qWaitForWindowExposed(&j));
        j.setGeometry(QRect(60, 40, 1000, 640));
        j.navegar(JanelaVelmora::Pag::Registo);
        aguardar_tudo();
        QVERIFY(j.close());
    }
    {
        JanelaVelmora j(teste::contexto());
        QCOMPARE(j.geometry(), QRect(60, 40, 1000, 640));
        QCOMPARE(teste::unico<QStackedWidget>(&j)->currentIndex(), int(JanelaVelmora::Pag::Registo));
        QCOMPARE(teste::botoes_de(&j, QStringLiteral("lateral"))[2]->objectName(), QStringLiteral("nav_ativo"));
        j.show();
        QVERIFY(QTest::qWaitForWindowExposed(&j));
        j.showMaximized();
        QTRY_VERIFY(j.isMaximized());
        aguardar_tudo();
        QVERIFY(j.close());
    }
    JanelaVelmora j(teste::contexto());
    QVERIFY(j.isMaximized());
    QCOMPARE(j.normalGeometry(), QRect(60, 40, 1000, 640));
    // Nothing of it in the installation's settings.
    QVERIFY(!base_->ler(QStringLiteral("velmora.ini")).contains("janela"));
}

void TesteTamanhos::tabela_legivel_data()
{
    QTest::addColumn<bool>("minimo");
    QTest::addColumn<QSize>("ecra"); // the first size on this screen
    QTest::newRow("primeiro tamanho, 1366×768") << false << QSize(1366, 768);
    QTest::newRow("primeiro tamanho, 1920×1080") << false << QSize(1920, 1080);
    QTest::newRow("tamanho mínimo") << true << QSize();
}

// At the first size no cell of Tipo, IP Local, Porta Remota or Estado (its
// reason too) is cut, and Nome does not take the lion's share; Nome is cut
// only in the middle; every cell has its whole text as tooltip; the buttons
// read whole, at the minimum size too. Checked
// with the view's font metrics against the column widths.
void TesteTamanhos::tabela_legivel()
{
    QFETCH(bool, minimo);
    QFETCH(QSize, ecra);
    preparar_frota();
    JanelaVelmora j(teste::contexto());
    j.navegar(JanelaVelmora::Pag::Config);
    if (minimo)
        j.resize(j.minimumSize());
    else
        j.resize(JanelaVelmora::tamanho_inicial(QRect(QPoint(0, 0), ecra)));
    j.show();
    QVERIFY(QTest::qWaitForWindowExposed(&j));
    aguardar_tudo();
    PaginaConfig* p = j.pagina_config();
    QTableWidget* t = teste::unico<QTableWidget>(p);
    QCOMPARE(t->rowCount(), 22);
    // The states come from the log, read on the reader's thread.
    QTRY_COMPARE(t->item(0, PaginaConfig::Estado)->text(), QStringLiteral("Activo"));
    QTRY_VERIFY(t->item(8, PaginaConfig::Estado)->text().startsWith(QStringLiteral("Recusado: ")));
    QApplication::processEvents();

    t->ensurePolished();
    const QFontMetrics fm(t->font());
    // The cell's padding in the style sheet and the style's text margins.
    const int margem = 2 * 10 + 2 * (t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1);
    QHeaderView* h = t->horizontalHeader();
    auto cabe = [&](int linha, int coluna) {
        return fm.horizontalAdvance(t->item(linha, coluna)->text()) + margem <= h->sectionSize(coluna);
    };
    for (int l = 0; l < t->rowCount(); ++l) {
        // The state and its reason, whole at the first size.
        if (!minimo)
            QVERIFY2(cabe(l, PaginaConfig::Estado), qPrintable(QStringLiteral("%1 in %2 px")
                                                                   .arg(t->item(l, PaginaConfig::Estado)->text())
                                                                   .arg(h->sectionSize(PaginaConfig::Estado))));
        for (int c : {PaginaConfig::Tipo, PaginaConfig::IpLocal, PaginaConfig::PortaRemota})
            QVERIFY2(cabe(l, c),
                     qPrintable(QStringLiteral("%1 in %2 px").arg(t->item(l, c)->text()).arg(h->sectionSize(c))));
        for (int c = 0; c < t->columnCount(); ++c)
            QCOMPARE(t->item(l, c)->toolTip(), t->item(l, c)->text());
    }
    // The whole table is on screen at the first size: no column to scroll to.
    if (!minimo)
        QVERIFY(!t->horizontalScrollBar()->isVisible());
    // The name does not take the lion's share.
    if (!minimo)
        QVERIFY2(h->sectionSize(PaginaConfig::Nome) < t->viewport()->width() * 2 / 5,
                 qPrintable(QString::number(h->sectionSize(PaginaConfig::Nome))));
    // Every button reads whole.
    for (QPushButton* b : {teste::botao(p, QStringLiteral("Adicionar")), teste::botao(p, QStringLiteral("Editar")),
                           teste::botao(p, QStringLiteral("Sincronizar")),
                           teste::botao(p, QStringLiteral("Ver registo")), teste::botao(p, QStringLiteral("Remover"))})
        QVERIFY2(b->width() >= b->sizeHint().width(),
                 qPrintable(QStringLiteral("%1: %2 < %3").arg(b->text()).arg(b->width()).arg(b->sizeHint().width())));
    auto* meio = qobject_cast<DelegadoMeio*>(t->itemDelegateForColumn(PaginaConfig::Nome));
    QVERIFY(meio);
    QStyleOptionViewItem o;
    meio->initStyleOption(&o, t->model()->index(0, PaginaConfig::Nome));
    QCOMPARE(o.textElideMode, Qt::ElideMiddle);
}

// A column the operator widens keeps its width, also at the next start.
void TesteTamanhos::larguras_do_operador()
{
    preparar_frota();
    int largura = 0;
    {
        JanelaVelmora j(teste::contexto());
        j.navegar(JanelaVelmora::Pag::Config);
        j.show();
        QVERIFY(QTest::qWaitForWindowExposed(&j));
        aguardar_tudo();
        QHeaderView* h = teste::unico<QTableWidget>(j.pagina_config())->horizontalHeader();
        const int antes = h->sectionSize(PaginaConfig::IpLocal);
        // Dragged by the handle at the column's right edge.
        const int x = h->sectionViewportPosition(PaginaConfig::IpLocal) + antes - 1;
        const int y = h->height() / 2;
        QTest::mousePress(h->viewport(), Qt::LeftButton, {}, QPoint(x, y));
        QMouseEvent mover(QEvent::MouseMove, QPointF(x + 60, y), h->viewport()->mapToGlobal(QPointF(x + 60, y)),
                          Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(h->viewport(), &mover);
        QTest::mouseRelease(h->viewport(), Qt::LeftButton, {}, QPoint(x + 60, y));
        largura = h->sectionSize(PaginaConfig::IpLocal);
        QVERIFY2(largura >= antes + 50, qPrintable(QStringLiteral("%1 -> %2").arg(antes).arg(largura)));
        // A company widened far keeps the state in view: the name gives way.
        QTableWidget* t = teste::unico<QTableWidget>(j.pagina_config());
        const int xe = h->sectionViewportPosition(PaginaConfig::Empresa) + h->sectionSize(PaginaConfig::Empresa) - 1;
        QTest::mousePress(h->viewport(), Qt::LeftButton, {}, QPoint(xe, y));
        QMouseEvent longe(QEvent::MouseMove, QPointF(xe + 900, y), h->viewport()->mapToGlobal(QPointF(xe + 900, y)),
                          Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(h->viewport(), &longe);
        QTest::mouseRelease(h->viewport(), Qt::LeftButton, {}, QPoint(xe + 900, y));
        QApplication::processEvents();
        QVERIFY(!t->horizontalScrollBar()->isVisible());
        QVERIFY2(h->sectionViewportPosition(PaginaConfig::Estado) + h->sectionSizeHint(PaginaConfig::Estado) <=
                     t->viewport()->width(),
                 qPrintable(QString::number(h->sectionViewportPosition(PaginaConfig::Estado))));
        largura = h->sectionSize(PaginaConfig::IpLocal);
        // A reload and a new width keep it.
        aguardar(j.pagina_config()->carregar());
        j.resize(j.width() - 100, j.height());
        QApplication::processEvents();
        QCOMPARE(h->sectionSize(PaginaConfig::IpLocal), largura);
        aguardar_tudo();
        QVERIFY(j.close());
    }
    JanelaVelmora j(teste::contexto());
    j.navegar(JanelaVelmora::Pag::Config);
    j.show();
    QVERIFY(QTest::qWaitForWindowExposed(&j));
    aguardar_tudo();
    QCOMPARE(teste::unico<QTableWidget>(j.pagina_config())->horizontalHeader()->sectionSize(PaginaConfig::IpLocal),
             largura);
}

// One row is selected at a time, the highlight follows the keyboard, and
// Tab leaves the table for the buttons.
void TesteTamanhos::uma_linha_e_tab()
{
    preparar_frota();
    JanelaVelmora j(teste::contexto());
    j.navegar(JanelaVelmora::Pag::Config);
    j.show();
    QVERIFY(QTest::qWaitForWindowExposed(&j));
    aguardar_tudo();
    QTableWidget* t = teste::unico<QTableWidget>(j.pagina_config());
    const auto centro = [t](int linha) { return t->visualRect(t->model()->index(linha, 0)).center(); };
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, centro(1));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::ControlModifier, centro(3));
    QCOMPARE(t->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(t->selectionModel()->selectedRows().first().row(), 3);
    t->setFocus();
    QTest::keyClick(t, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(t->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(t->selectionModel()->selectedRows().first().row(), t->currentIndex().row());
    QTest::keyClick(t, Qt::Key_Tab);
    QVERIFY(!t->hasFocus());
}

int main(int argc, char** argv)
{
    // One screen of 1366×768 for the whole process.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("ecra.json"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly))
        return 1;
    f.write(R"({"screens": [{"name": "portatil", "x": 0, "y": 0, "width": 1366, "height": 768, )"
            R"("logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    f.close();
    // Relative: the platform's options are split at every ':', a drive's too.
    QDir::setCurrent(dir.path());
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=ecra.json");
    QApplication app(argc, argv);
    TesteTamanhos t;
    QTEST_SET_MAIN_SOURCE_PATH
    const int r = QTest::qExec(&t, argc, argv);
    QDir::setCurrent(QDir::tempPath()); // so that the folder can go
    return r;
}

#include "test_tamanhos.moc"
