#include "apoio/aguardar.h"
#include "apoio/base_teste.h"
#include "apoio/linhas_frpc.h"
#include "apoio/pagina_teste.h"
#include "apoio/procurar.h"
#include "apoio/substitutos.h"
#include "base/definicoes.h"
#include "db_local/db_local.h"
#include "tuneis/vigia_registo.h"
#include "ui/dialogos.h"
#include "ui/estilo.h"
#include "ui/janela_velmora.h"
#include "ui/pagina_config.h"
#include "ui/pagina_registo.h"
#include "ui/pagina_servico.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolTip>
#include <QtTest>
#include <memory>

using namespace linhas_frpc;
using tuneis::registo::VigiaRegisto;

namespace {

const QString SEM_REGISTO = QStringLiteral("Ainda não há registo. O serviço ainda não correu.");

void escrever(const QString& caminho, const QByteArray& b, QIODevice::OpenMode modo = QIODevice::Truncate)
{
    QDir().mkpath(QFileInfo(caminho).absolutePath());
    QFile f(caminho);
    if (!f.open(QIODevice::WriteOnly | modo))
        qFatal("cannot write %s", qPrintable(caminho));
    f.write(b);
}

QStringList sem_cores(const QStringList& linhas)
{
    QStringList r;
    for (const QString& l : linhas)
        r << tuneis::registo::sem_cores(l);
    return r;
}

// Takes the URLs the page asks the desktop to open.
class Ambiente : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> abertos;
public slots:
    void abrir(const QUrl& url) { abertos << url; }
};

} // namespace

class TestePaginaRegisto : public QObject
{
    Q_OBJECT

private slots:
    void init() { amb_ = std::make_unique<AmbientePagina>(); }
    void cleanup() { amb_.reset(); }

    void disposicao();
    void segue_o_que_frpc_escreve();
    void avisos_e_erros_destacados_e_filtrados();
    void linhas_mostradas_data();
    void linhas_mostradas();
    void ver_registo_de_um_tunel();
    void registo_de_cada_nome_data();
    void registo_de_cada_nome();
    void letra_fixa();
    void copiar_e_abrir_pasta();
    void rodado_e_truncado_com_a_pagina_aberta();
    void estados_na_janela_data();
    void estados_na_janela();
    void estado_segue_o_registo();

private:
    QString out() const { return amb_->base.ficheiro(QStringLiteral("logs/frpc_out.log")); }

    std::unique_ptr<AmbientePagina> amb_;
};

void TestePaginaRegisto::disposicao()
{
    JanelaVelmora janela(teste::contexto());
    aguardar_tudo();
    QPushButton* nav = teste::botoes_de(&janela, QStringLiteral("lateral")).at(2);
    QCOMPARE(nav->text(), QStringLiteral("Registo"));
    QCOMPARE(nav->objectName(), QStringLiteral("nav"));
    QTest::mouseClick(nav, Qt::LeftButton);
    QCOMPARE(teste::unico<QStackedWidget>(&janela)->currentWidget(), janela.pagina_registo());
    QCOMPARE(nav->objectName(), QStringLiteral("nav_ativo"));

    PaginaRegisto* p = janela.pagina_registo();
    QCOMPARE(p->findChild<QLabel*>(QStringLiteral("titulo"))->text(), QStringLiteral("Registo do túnel"));
    QCOMPARE(teste::unico<QCheckBox>(p)->text(), QStringLiteral("Só avisos e erros"));
    QVERIFY(!teste::unico<QCheckBox>(p)->isChecked());
    // Each button once, found by its text.
    QVERIFY(teste::botao(p, QStringLiteral("Copiar"))->isEnabled());
    QVERIFY(teste::botao(p, QStringLiteral("Abrir pasta"))->isEnabled());
    QVERIFY(p->vista()->isReadOnly());
    // No log yet: the service never ran.
    QTRY_COMPARE(p->vista()->placeholderText(), SEM_REGISTO);
    QCOMPARE(p->vista()->toPlainText(), QString());
}

// frpc (the stand-in) writes a line every 150 ms into the file, as the
// service wrapper would: the page shows them as they come, without the
// colour codes.
void TestePaginaRegisto::segue_o_que_frpc_escreve()
{
    amb_->subst.instalar_frpc();
    VigiaRegisto vigia(teste::definicoes().pastas.logs());
    PaginaRegisto p(&vigia);
    QTRY_COMPARE(p.vista()->placeholderText(), SEM_REGISTO);

    QStringList linhas = {arranque(0), l55(1, 'I', "try to connect to server...")};
    for (int i = 2; i < 12; ++i)
        linhas << l55(i, i % 3 ? 'I' : 'W', QStringLiteral("linha %1").arg(i));
    const std::unique_ptr<QProcess> frpc = amb_->subst.correr_frpc(linhas, 0.15, out());

    // Some lines shown while frpc still writes the others.
    QTRY_VERIFY(p.vista()->blockCount() > 1 && frpc->state() != QProcess::NotRunning);
    QVERIFY(p.vista()->toPlainText().split(QLatin1Char('\n')).size() < linhas.size());
    QTRY_COMPARE(p.originais().join(QLatin1Char('\n')), sem_cores(linhas).join(QLatin1Char('\n')));
    QVERIFY(!p.vista()->toPlainText().contains(QChar(0x1b)));
    QCOMPARE(p.vista()->placeholderText(), QString());
    QVERIFY(frpc->state() == QProcess::NotRunning || frpc->waitForFinished(5000));
}

void TestePaginaRegisto::avisos_e_erros_destacados_e_filtrados()
{
    const QStringList linhas = {
        l55(0, 'I', "informacao"),
        l55(1, 'W', do_tunel("ACME_RT", "start error: port already used")),
        l55(2, 'E', do_tunel("ACME_CM", "connect to local service [10.0.0.2:8000] error: i/o timeout")),
        l55(3, 'D', "detalhe"),
        "panic: runtime error",
    };
    escrever(out(), bytes(linhas));
    VigiaRegisto vigia(teste::definicoes().pastas.logs());
    PaginaRegisto p(&vigia);
    QTRY_COMPARE(p.vista()->blockCount(), linhas.size());

    // Colour and weight of each line as the view paints it.
    const QStringList esperado = {"-|400", "#f59e0b|700", "#ef4444|700", "#94a3b8|400", "#ef4444|700"};
    QStringList visto;
    for (QTextBlock b = p.vista()->document()->begin(); b.isValid(); b = b.next()) {
        const QTextCharFormat f = b.begin().fragment().charFormat();
        const QString cor = f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color().name() : "-";
        visto << QStringLiteral("%1|%2").arg(cor).arg(f.fontWeight());
    }
    QCOMPARE(visto, esperado);

    teste::unico<QCheckBox>(&p)->setChecked(true);
    QCOMPARE(p.originais(), (QStringList{sem_cores(linhas)[1], sem_cores(linhas)[2], linhas[4]}));
    // New lines pass the same filter.
    escrever(out(), bytes({l55(5, 'I', "mais informacao"), l55(6, 'E', "mais um erro")}), QIODevice::Append);
    QTRY_COMPARE(p.vista()->blockCount(), 4);
    QCOMPARE(p.originais().last(), sem_cores({l55(6, 'E', "mais um erro")}).first());
    teste::unico<QCheckBox>(&p)->setChecked(false);
    QCOMPARE(p.vista()->blockCount(), linhas.size() + 2);
}

void TestePaginaRegisto::linhas_mostradas_data()
{
    QTest::addColumn<QString>("linha");
    QTest::addColumn<QString>("mostrada");

    const QString toml = "start frpc service for config file [" + TOML + "]";
    QTest::newRow("arranque") << l55(0, 'I', toml) << "09:00:00  Info   " + toml;
    QTest::newRow("login") << login(2) << "09:00:02  Info   login to server success, get run id [" + ID_EXECUCAO + "]";
    QTest::newRow("túnel ativo") << l55(4, 'I', do_tunel("FarmaciaCentralFamalicao_HKV_101", "start proxy success"))
                                 << "09:00:04  Info   FarmaciaCentralFamalicao_HKV_101  start proxy success";
    QTest::newRow("túnel recusado") << l55(5, 'W', do_tunel("ACME_RT", "start error: port already used"))
                                    << "09:00:05  Aviso  ACME_RT  start error: port already used";
    QTest::newRow("dispositivo sem resposta")
        << l55(65, 'E', do_tunel("ACME_HKV_64", "connect to local service [192.168.1.64:80] error: i/o timeout"))
        << "09:01:05  Erro   ACME_HKV_64  connect to local service [192.168.1.64:80] error: i/o timeout";
    QTest::newRow("0.52") << l52(7, 'I', do_tunel("ACME_CM", "start proxy success"))
                          << "09:00:07  Info   ACME_CM  start proxy success";
    QTest::newRow("linha simples") << "panic: runtime error"
                                   << "panic: runtime error";
}

// Time, level, tunnel and message first; the source file and the run id
// stay in the line's tooltip and in "Copiar"; long lines wrap under their
// message, and so do the lines that go on an entry.
void TestePaginaRegisto::linhas_mostradas()
{
    QFETCH(QString, linha);
    QFETCH(QString, mostrada);

    const QString longa = l55(9, 'I', "connect to server error: " + QString(300, QLatin1Char('x')));
    const QString seguinte = QStringLiteral("goroutine 1 [running]:");
    escrever(out(), bytes({linha, longa, seguinte}));
    VigiaRegisto vigia(teste::definicoes().pastas.logs());
    PaginaRegisto p(&vigia);
    p.resize(900, 500);
    p.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p));
    QTRY_COMPARE(p.vista()->blockCount(), 3);
    const QTextBlock b = p.vista()->document()->firstBlock();
    QCOMPARE(b.text(), mostrada);
    QCOMPARE(p.originais().first(), tuneis::registo::sem_cores(linha));

    // The tooltip over the line is the whole line.
    const QPoint sobre = p.vista()->cursorRect(QTextCursor(b)).center() + QPoint(4, 0);
    QHelpEvent ajuda(QEvent::ToolTip, sobre, p.vista()->viewport()->mapToGlobal(sobre));
    QApplication::sendEvent(p.vista()->viewport(), &ajuda);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), tuneis::registo::sem_cores(linha));
    QToolTip::hideText();

    QCOMPARE(p.vista()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QVERIFY(!p.vista()->horizontalScrollBar()->isVisible());
    const QTextLayout* l = b.layout();
    // A line on its own begins at the left, however it was written.
    const qreal esquerda = p.vista()->document()->documentMargin();
    QCOMPARE(l->lineAt(0).x(), esquerda);
    const QTextBlock comprida = b.next();
    const QTextLayout* lc = comprida.layout();
    QVERIFY(lc->lineCount() > 2);
    const qreal mensagem = lc->lineAt(0).cursorToX(int(comprida.text().indexOf(QStringLiteral("connect to server"))));
    QVERIFY(mensagem > esquerda);
    for (int i = 1; i < lc->lineCount(); ++i)
        QCOMPARE(lc->lineAt(i).x(), mensagem);
    const QTextBlock continua = comprida.next();
    QCOMPARE(continua.text(), seguinte);
    QCOMPARE(continua.layout()->lineAt(0).x(), mensagem);
    // The scroll bar counts the lines as laid out.
    int linhas_vistas = 0;
    for (QTextBlock x = p.vista()->document()->begin(); x.isValid(); x = x.next())
        linhas_vistas += x.layout()->lineCount();
    QCOMPARE(p.vista()->document()->lineCount(), linhas_vistas);
}

// "Ver registo" on a tunnel's row opens the log with that tunnel's lines.
void TestePaginaRegisto::ver_registo_de_um_tunel()
{
    teste::loja().adicionar_tunel({QStringLiteral("ACME_CM"), 27021, QStringLiteral("tcp"), QStringLiteral("CM"),
                                   QStringLiteral("ACME"), QStringLiteral("10.0.0.2"), 8000});
    teste::loja().adicionar_tunel({QStringLiteral("ACME_RT"), 27022, QStringLiteral("tcp"), QStringLiteral("RT"),
                                   QStringLiteral("ACME"), QStringLiteral("10.0.0.1"), 8001});
    const QStringList linhas = {arranque(0), login(2), l55(3, 'I', do_tunel("ACME_CM", "start proxy success")),
                                l55(4, 'W', do_tunel("ACME_RT", "start error: port already used"))};
    escrever(out(), bytes(linhas));
    JanelaVelmora janela(teste::contexto());
    janela.navegar(JanelaVelmora::Pag::Config);
    aguardar_tudo();
    PaginaConfig* c = janela.pagina_config();
    teste::unico<QTableWidget>(c)->selectRow(1);
    teste::botao(c, QStringLiteral("Ver registo"))->click();
    QCOMPARE(teste::unico<QStackedWidget>(&janela)->currentIndex(), int(JanelaVelmora::Pag::Registo));
    PaginaRegisto* r = janela.pagina_registo();
    QCOMPARE(r->tunel_filtrado(), QStringLiteral("ACME_RT"));
    QTRY_COMPARE(r->originais(), QStringList{tuneis::registo::sem_cores(linhas[3])});
    QVERIFY(teste::botao(r, QStringLiteral("Todos os túneis"))->isVisibleTo(r));
    teste::botao(r, QStringLiteral("Todos os túneis"))->click();
    QCOMPARE(r->originais(), sem_cores(linhas));

    // With no row selected it asks for one.
    janela.navegar(JanelaVelmora::Pag::Config);
    teste::unico<QTableWidget>(c)->clearSelection();
    teste::botao(c, QStringLiteral("Ver registo"))->click();
    QCOMPARE(teste::unico<QStackedWidget>(&janela)->currentIndex(), int(JanelaVelmora::Pag::Config));
    QCOMPARE(dialogos::guiao::vistos().last().texto, QStringLiteral("Selecione um proxy primeiro."));
}

void TestePaginaRegisto::registo_de_cada_nome_data()
{
    QTest::addColumn<QString>("nome");
    QTest::newRow("sublinhados") << "ACME_HKV_9";
    QTest::newRow("espaços") << "Oficina Auto Reparadora do Minho_CM";
    QTest::newRow("acentos") << "Clínica Dentária São João_HKV_12";
    QTest::newRow("parênteses rectos") << "Loja [Porto] Lda_CM";
}

// A tunnel's lines, whatever its name holds, on "Ver registo" and with the
// tunnel field filled on the whole log.
void TestePaginaRegisto::registo_de_cada_nome()
{
    QFETCH(QString, nome);
    const QStringList linhas = {arranque(0), login(2), l55(3, 'I', do_tunel(nome, "start proxy success")),
                                l55(4, 'I', do_tunel("ACME_RT", "start proxy success")),
                                l55(5, 'D', do_tunel(nome, "join connections closed"))};
    escrever(out(), bytes(linhas));
    VigiaRegisto vigia(teste::definicoes().pastas.logs());
    PaginaRegisto p(&vigia);
    p.show();
    QTRY_COMPARE(p.vista()->blockCount(), linhas.size());
    QCOMPARE(p.vista()->document()->findBlockByNumber(2).text(), "09:00:03  Info   " + nome + "  start proxy success");
    QCOMPARE(p.vista()->document()->findBlockByNumber(4).text(),
             "09:00:05  Debug  " + nome + "  join connections closed");

    p.filtrar_tunel(nome);
    QCOMPARE(p.originais(), sem_cores({linhas[2], linhas[4]}));
}

// The log and the command output in the system's fixed-width font, also
// under the window's style sheet, so that sc's columns line up.
void TestePaginaRegisto::letra_fixa()
{
    JanelaVelmora janela(teste::contexto());
    janela.show();
    QVERIFY(QTest::qWaitForWindowExposed(&janela));
    const QFontInfo fixa(fonte_fixa());
    for (QPlainTextEdit* area : {teste::unico<PaginaServico>(&janela)->saida(), janela.pagina_registo()->vista()}) {
        area->ensurePolished();
        // The family asked for, not only the one found: a style sheet's
        // "Consolas" would fall back to something else on each system.
        QCOMPARE(area->font().family(), fonte_fixa().family());
        QCOMPARE(QFontInfo(area->font()).fixedPitch(), fixa.fixedPitch());
        QCOMPARE(area->font().pixelSize(), 12);
    }
}

void TestePaginaRegisto::copiar_e_abrir_pasta()
{
    const QStringList linhas = {l55(0, 'I', "um"), l55(1, 'W', "dois"), l55(2, 'I', "tres")};
    escrever(out(), bytes(linhas));
    VigiaRegisto vigia(teste::definicoes().pastas.logs());
    PaginaRegisto p(&vigia);
    QTRY_COMPARE(p.vista()->blockCount(), 3);

    QGuiApplication::clipboard()->clear();
    teste::botao(&p, QStringLiteral("Copiar"))->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), sem_cores(linhas).join('\n'));
    // What is shown, and only that.
    teste::unico<QCheckBox>(&p)->setChecked(true);
    teste::botao(&p, QStringLiteral("Copiar"))->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), sem_cores(linhas).at(1));

    Ambiente ambiente;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &ambiente, "abrir");
    // A read in progress holds the log, and on Windows a removed file stays
    // in its folder until it is let go.
    QTRY_VERIFY(QDir(teste::definicoes().pastas.logs()).removeRecursively());
    teste::botao(&p, QStringLiteral("Abrir pasta"))->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(ambiente.abertos, QList<QUrl>{QUrl::fromLocalFile(teste::definicoes().pastas.logs())});
    // Before the service first ran, the folder is made so that it opens.
    QVERIFY(QFileInfo(teste::definicoes().pastas.logs()).isDir());
    QCOMPARE(dialogos::guiao::vistos().size(), 0);
}

void TestePaginaRegisto::rodado_e_truncado_com_a_pagina_aberta()
{
    auto varias = [](int de, int n) {
        QStringList r;
        for (int i = de; i < de + n; ++i)
            r << l55(i, 'I', QStringLiteral("linha %1").arg(i));
        return r;
    };
    escrever(out(), bytes(varias(0, 5)));
    VigiaRegisto vigia(teste::definicoes().pastas.logs());
    PaginaRegisto p(&vigia);
    p.show();
    QTRY_COMPARE(p.vista()->blockCount(), 5);

    // Two lines, then the wrapper renames the file and starts a new one.
    escrever(out(), bytes(varias(5, 2)), QIODevice::Append);
    QVERIFY(QFile::rename(out(), amb_->base.ficheiro(QStringLiteral("logs/frpc_out-20260724T090007.000.log"))));
    escrever(out(), bytes(varias(7, 3)));
    QTRY_COMPARE(p.originais(), sem_cores(varias(0, 10)));

    // Truncated and written again from the start.
    escrever(out(), bytes(varias(10, 2)));
    QTRY_COMPARE(p.originais(), sem_cores(varias(0, 12)));

    // Deleted: what was shown stays.
    QVERIFY(QFile::remove(out()));
    vigia.ler_agora();
    QTest::qWait(300);
    QCOMPARE(p.vista()->blockCount(), 12);
}

void TestePaginaRegisto::estados_na_janela_data()
{
    QTest::addColumn<QStringList>("linhas");
    QTest::addColumn<QString>("sc");
    QTest::addColumn<QString>("cm");
    QTest::addColumn<QString>("rt");
    QTest::addColumn<QString>("ligacao");
    QTest::addColumn<QString>("cor_cm");

    const QStringList sessao = {arranque(0), l55(1, 'I', "try to connect to server..."), login(2),
                                l55(3, 'I', do_tunel("ACME_CM", "start proxy success")),
                                l55(4, 'W', do_tunel("ACME_RT", "start error: port already used"))};
    QTest::newRow("sem registo") << QStringList() << "RUNNING"
                                 << "A ligar…"
                                 << "A ligar…"
                                 << ""
                                 << "#64748b";
    QTest::newRow("ativo e recusado") << sessao << "RUNNING"
                                      << "Activo"
                                      << "Recusado: porta já usada noutro cliente"
                                      << "Ligado ao servidor de túneis"
                                      << "#16a34a";
    QTest::newRow("servico parado") << sessao << "STOPPED"
                                    << "Desligado"
                                    << "Desligado"
                                    << ""
                                    << "#64748b";
    QTest::newRow("token recusado")
        << QStringList{arranque(0), l55(1, 'I', "try to connect to server..."),
                       l55(2, 'W', "connect to server error: token in login doesn't match token from configuration")}
        << "RUNNING"
        << "A ligar…"
        << "A ligar…"
        << "Token recusado pelo servidor de túneis"
        << "#64748b";
    QTest::newRow("servidor inacessivel")
        << QStringList{arranque(0), l55(1, 'I', "try to connect to server..."),
                       l55(11, 'W', "connect to server error: dial tcp 203.0.113.10:7000: i/o timeout")}
        << "RUNNING"
        << "A ligar…"
        << "A ligar…"
        << "Servidor de túneis inacessível: dial tcp 203.0.113.10:7000: i/o timeout"
        << "#64748b";
    QTest::newRow("dispositivo sem resposta")
        << sessao + QStringList{l55(9, 'E',
                                    do_tunel("ACME_CM", "connect to local service [10.0.0.2:8000] error: "
                                                        "dial tcp 10.0.0.2:8000: i/o timeout"))}
        << "RUNNING"
        << "Sem resposta do dispositivo"
        << "Recusado: porta já usada noutro cliente"
        << "Ligado ao servidor de túneis"
        << "#d97706";
}

// The operator sees in the tunnels table which tunnels are up and why the
// others are not, and on the service page the link to the tunnel server.
void TestePaginaRegisto::estados_na_janela()
{
    QFETCH(QStringList, linhas);
    QFETCH(QString, sc);
    QFETCH(QString, cm);
    QFETCH(QString, rt);
    QFETCH(QString, ligacao);
    QFETCH(QString, cor_cm);

    teste::loja().adicionar_tunel({QStringLiteral("ACME_CM"), 27021, QStringLiteral("tcp"), QStringLiteral("CM"),
                                   QStringLiteral("ACME"), QStringLiteral("10.0.0.2"), 8000});
    teste::loja().adicionar_tunel({QStringLiteral("ACME_RT"), 27022, QStringLiteral("tcp"), QStringLiteral("RT"),
                                   QStringLiteral("ACME"), QStringLiteral("10.0.0.3"), 8001});
    amb_->subst.definir_estado(sc);
    if (!linhas.isEmpty())
        escrever(out(), bytes(linhas));

    JanelaVelmora janela(teste::contexto());

    aguardar_tudo();
    janela.show();
    QVERIFY(QTest::qWaitForWindowExposed(&janela));
    QTableWidget* t = teste::unico<QTableWidget>(janela.pagina_config());
    QCOMPARE(t->horizontalHeaderItem(5)->text(), QStringLiteral("Estado"));
    QTRY_VERIFY(janela.vigia_registo()->lido());
    QTRY_COMPARE(t->item(0, 5)->text(), cm);
    QCOMPARE(t->item(1, 5)->text(), rt);
    QCOMPARE(t->item(0, 5)->foreground().color().name(), cor_cm);
    QCOMPARE(t->item(1, 5)->toolTip(), rt);

    QLabel* l = teste::unico<PaginaServico>(&janela)->rotulo_ligacao();
    QTRY_COMPARE(l->text(), ligacao);
    // In its place also while empty: the page does not jump.
    QVERIFY(l->isVisibleTo(teste::unico<PaginaServico>(&janela)));
    QVERIFY(l->height() >= l->fontMetrics().height());

    // The table keeps its states when it is loaded again.
    QTest::mouseClick(teste::botoes_de(&janela, QStringLiteral("lateral")).at(1), Qt::LeftButton);
    aguardar_tudo();
    QCOMPARE(t->item(0, 5)->text(), cm);
}

void TestePaginaRegisto::estado_segue_o_registo()
{
    teste::loja().adicionar_tunel({QStringLiteral("ACME_CM"), 27021, QStringLiteral("tcp"), QStringLiteral("CM"),
                                   QStringLiteral("ACME"), QStringLiteral("10.0.0.2"), 8000});
    amb_->subst.definir_estado(QStringLiteral("RUNNING"));
    amb_->subst.instalar_frpc();
    JanelaVelmora janela(teste::contexto());
    aguardar_tudo();
    QTableWidget* t = teste::unico<QTableWidget>(janela.pagina_config());
    QTRY_COMPARE(t->item(0, 5)->text(), QStringLiteral("A ligar…"));

    const std::unique_ptr<QProcess> frpc =
        amb_->subst.correr_frpc({arranque(0), l55(1, 'I', "try to connect to server..."), login(2),
                                 l55(3, 'I', do_tunel("ACME_CM", "start proxy success"))},
                                0.05, out());
    QTRY_COMPARE(t->item(0, 5)->text(), QStringLiteral("Activo"));
    QTRY_COMPARE(teste::unico<PaginaServico>(&janela)->rotulo_ligacao()->text(),
                 QStringLiteral("Ligado ao servidor de túneis"));
    QVERIFY(frpc->state() == QProcess::NotRunning || frpc->waitForFinished(5000));

    // The link is lost: every tunnel is down until the next success.
    escrever(out(), bytes({l55(60, 'I', "[" + ID_EXECUCAO + "] try to connect to server...")}), QIODevice::Append);
    QTRY_COMPARE(t->item(0, 5)->text(), QStringLiteral("A ligar…"));
    QTRY_COMPARE(teste::unico<PaginaServico>(&janela)->rotulo_ligacao()->text(),
                 QStringLiteral("A ligar ao servidor de túneis…"));

    // The service page reads sc: a stopped service has no tunnel up.
    amb_->subst.definir_estado(QStringLiteral("STOPPED"));
    janela.navegar(JanelaVelmora::Pag::Servico);
    aguardar_tudo();
    QCOMPARE(t->item(0, 5)->text(), QStringLiteral("Desligado"));
}

QTEST_MAIN(TestePaginaRegisto)
#include "test_pagina_registo.moc"
