#include "apoio/aguardar.h"
#include "apoio/base_teste.h"
#include "apoio/campos_proxy.h"
#include "apoio/central_teste.h"
#include "apoio/procurar.h"
#include "apoio/proxy_falhas.h"
#include "apoio/substitutos.h"
#include "base/definicoes.h"
#include "db_local/db_local.h"
#include "db_online/ligacao.h"
#include "tuneis/arranque.h"
#include "tuneis/config_frpc.h"
#include "tuneis/operacoes.h"
#include "ui/aplicacao.h"
#include "ui/dialogo_proxy.h"
#include "ui/dialogos.h"
#include "ui/espera.h"
#include "ui/estilo.h"
#include "ui/janela_velmora.h"
#include "ui/linha_central.h"
#include "ui/pagina_config.h"
#include "ui/pagina_servico.h"
#include "ui/primeiro_quadro.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <memory>

class TesteJanela : public QObject
{
    Q_OBJECT

private slots:
    void init() { dialogos::guiao::ativar(); }
    void cleanup()
    {
        // What a window left behind ends before the next test's folders.
        aguardar_tudo();
        dialogos::guiao::desativar();
    }

    void barra_lateral();
    void navegar_muda_papeis_e_aspeto_data();
    void navegar_muda_papeis_e_aspeto();
    void clique_na_pagina_atual_atualiza();
    void icone();
    void depois_do_primeiro_quadro_data();
    void depois_do_primeiro_quadro();
    void avisos_do_arranque_data();
    void avisos_do_arranque();
    void loja_ilegivel_uma_so_mensagem();
    void janela_primeiro_com_central_gotejante();
    void linha_da_bd_central_data();
    void linha_da_bd_central();
    void alteracoes_por_enviar();
    void senha_depois_de_sair_da_pagina();
    void cancelar_a_espera();
    void cancelar_devolve_a_pagina();
};

void TesteJanela::barra_lateral()
{
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_recusada());
    JanelaVelmora j(teste::contexto());
    QCOMPARE(j.windowTitle(), QStringLiteral("Velmora"));
    // Never below 720 × 500; wider where the pages' buttons need it.
    QVERIFY(j.minimumSize().width() >= 720 && j.minimumSize().height() == 500);
    // The style sheet applied, as drawn: a dark sidebar beside a light page,
    // a title larger than the text under it.
    j.resize(720, 500);
    j.show();
    QVERIFY(QTest::qWaitForWindowExposed(&j));
    const QImage img = j.grab().toImage();
    const QColor lateral = img.pixelColor(5, 5);
    const QColor fundo = img.pixelColor(j.width() - 5, j.height() - 5);
    QVERIFY2(lateral.lightness() < 64 && fundo.lightness() > 192,
             qPrintable(lateral.name() + QStringLiteral(" beside ") + fundo.name()));
    QLabel* titulo = teste::unico<PaginaServico>(&j)->findChild<QLabel*>(QStringLiteral("titulo"));
    QVERIFY(titulo);
    QVERIFY(titulo->font().bold());
    QVERIFY(QFontInfo(titulo->font()).pixelSize() > QFontInfo(teste::unico<PaginaServico>(&j)->font()).pixelSize());
    QStringList rotulos;
    for (QPushButton* b : teste::botoes_de(&j, QStringLiteral("lateral")))
        rotulos << b->text();
    QCOMPARE(rotulos, (QStringList{QStringLiteral("Servi\u00e7o"), QStringLiteral("Configura\u00e7\u00e3o"),
                                   QStringLiteral("Registo")}));
    QStringList textos;
    for (QLabel* l : j.findChild<QWidget*>(QStringLiteral("lateral"))->findChildren<QLabel*>())
        textos << l->text();
    QCOMPARE(textos, (QStringList{QStringLiteral("Velmora"), QStringLiteral("v") + QLatin1String(base::APP_VERSION)}));
    QCOMPARE(j.findChild<QWidget*>(QStringLiteral("lateral"))->width(), 160);
    QCOMPARE(teste::unico<QStackedWidget>(&j)->currentIndex(), 0);
}

void TesteJanela::navegar_muda_papeis_e_aspeto_data()
{
    QTest::addColumn<int>("idx");
    QTest::newRow("Servi\u00e7o") << 0;
    QTest::newRow("Configura\u00e7\u00e3o") << 1;
    QTest::newRow("Registo") << 2;
}

// The role decides the look: the active button is painted with the active
// rule's blue, the other with the sidebar showing through.
void TesteJanela::navegar_muda_papeis_e_aspeto()
{
    QFETCH(int, idx);
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_recusada());
    JanelaVelmora j(teste::contexto());
    j.show();
    QVERIFY(QTest::qWaitForWindowExposed(&j));
    QTest::mouseClick(teste::botoes_de(&j, QStringLiteral("lateral")).at(idx), Qt::LeftButton);
    QCOMPARE(teste::unico<QStackedWidget>(&j)->currentIndex(), idx);

    QWidget* lateral = j.findChild<QWidget*>(QStringLiteral("lateral"));
    const QImage img = lateral->grab().toImage();
    const QColor fundo = img.pixelColor(2, 2);
    for (int i = 0; i < teste::botoes_de(&j, QStringLiteral("lateral")).size(); ++i) {
        QPushButton* b = teste::botoes_de(&j, QStringLiteral("lateral")).at(i);
        QCOMPARE(b->objectName(), i == idx ? QStringLiteral("nav_ativo") : QStringLiteral("nav"));
        QCOMPARE(b->styleSheet(), QString());
        // The active button stands out; the others let the sidebar show through.
        const QColor c = img.pixelColor(b->geometry().topLeft() + QPoint(4, b->height() / 2));
        QVERIFY2((c == fundo) == (i != idx), qPrintable(c.name() + QStringLiteral(" on ") + fundo.name()));
    }
}

// Every click refreshes the page it shows, also the page already shown.
void TesteJanela::clique_na_pagina_atual_atualiza()
{
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_recusada());
    Substitutos sub(base);
    sub.definir_estado(QStringLiteral("STOPPED"));
    teste::loja().inicializar();
    JanelaVelmora j(teste::contexto());
    aguardar_tudo();
    QCOMPARE(sub.comandos().size(), 2); // the service page: badge and output
    QVERIFY(teste::unico<PaginaServico>(&j)->findChild<QPlainTextEdit*>()->toPlainText().contains(
        QStringLiteral("STOPPED")));

    QPushButton* config = teste::botoes_de(&j, QStringLiteral("lateral")).at(1);
    QTest::mouseClick(config, Qt::LeftButton);
    aguardar_tudo();
    QCOMPARE(teste::unico<QTableWidget>(j.pagina_config())->rowCount(), 0);
    teste::loja().adicionar_tunel({QStringLiteral("ACME_CM"), 27021, QStringLiteral("tcp"), QStringLiteral("CM"),
                                   QStringLiteral("ACME"), QStringLiteral("10.0.0.1"), 8000});
    QTest::mouseClick(config, Qt::LeftButton);
    aguardar_tudo();
    QCOMPARE(teste::unico<QTableWidget>(j.pagina_config())->rowCount(), 1);
    QCOMPARE(teste::unico<QTableWidget>(j.pagina_config())->item(0, 2)->text(), QStringLiteral("ACME_CM"));

    sub.limpar_comandos();
    sub.definir_estado(QStringLiteral("RUNNING"));
    QTest::mouseClick(teste::botoes_de(&j, QStringLiteral("lateral")).at(0), Qt::LeftButton);
    aguardar_tudo();
    QTest::mouseClick(teste::botoes_de(&j, QStringLiteral("lateral")).at(0), Qt::LeftButton);
    aguardar_tudo();
    QCOMPARE(sub.comandos().size(), 4);
}

// The drawn icon is a real Windows icon that Qt reads, at the sizes the
// shell asks for; the build puts it beside the program, where it is looked
// for; it becomes every window's icon, and a missing file changes nothing
// and tells nothing.
void TesteJanela::icone()
{
    const QString ficheiro = QStringLiteral(VELMORA_SOURCE_DIR "/assets/quorbit.ico");
    const QIcon lido(ficheiro);
    QVERIFY(lido.availableSizes().contains(QSize(16, 16)));
    QVERIFY(lido.availableSizes().contains(QSize(256, 256)));
    const QString junto_ao_programa = QFileInfo(QStringLiteral(VELMORA_EXE)).dir().filePath("assets/quorbit.ico");
    QCOMPARE(QFile(junto_ao_programa).size(), QFile(ficheiro).size());

    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_recusada());
    Substitutos sub(base);
    QApplication::setWindowIcon(QIcon());
    aplicar_icone(base.ficheiro(QStringLiteral("assets/quorbit.ico")));
    QVERIFY(QApplication::windowIcon().isNull());
    {
        JanelaVelmora j(teste::contexto(), nullptr, JanelaVelmora::Inicio::Diferido);
        QVERIFY(j.windowIcon().isNull());
    }
    QCOMPARE(dialogos::guiao::vistos().size(), 0);

    aplicar_icone(ficheiro);
    JanelaVelmora j(teste::contexto(), nullptr, JanelaVelmora::Inicio::Diferido);
    QVERIFY(!j.windowIcon().isNull());
    QCOMPARE(j.windowIcon().availableSizes(), lido.availableSizes());
    QCOMPARE(dialogos::guiao::vistos().size(), 0);
}

void TesteJanela::depois_do_primeiro_quadro_data()
{
    QTest::addColumn<QString>("caso");
    QTest::addColumn<bool>("exposta"); // when it runs
    QTest::newRow("mostrada") << "mostrada" << true;
    // Started minimised, say: what waits on the frame runs all the same.
    QTest::newRow("nunca exposta") << "nunca exposta" << false;
    QTest::newRow("fechada antes") << "fechada antes" << false;
}

// What the start-up leaves for after the first frame (the icon) runs once,
// after the window was drawn, or after its time limit; never with the
// window gone.
void TesteJanela::depois_do_primeiro_quadro()
{
    QFETCH(QString, caso);
    QFETCH(bool, exposta);
    auto janela = std::make_unique<QWidget>();
    janela->resize(200, 100);
    if (caso == QLatin1String("mostrada"))
        janela->show();
    else
        janela->winId(); // a native window, never shown
    QList<bool> vezes;   // exposed at each run
    QWindow* w = janela->windowHandle();
    no_primeiro_quadro(
        janela.get(), [&] { vezes << w->isExposed(); }, std::chrono::milliseconds(200));
    if (caso == QLatin1String("fechada antes")) {
        janela.reset();
        QTest::qWait(400);
        QCOMPARE(vezes, QList<bool>());
        return;
    }
    QTRY_COMPARE(vezes.size(), 1);
    QCOMPARE(vezes.at(0), exposta);
    QTest::qWait(400); // past the limit: still once
    QCOMPARE(vezes.size(), 1);
}

void TesteJanela::avisos_do_arranque_data()
{
    QTest::addColumn<bool>("bloqueado");
    QTest::addColumn<QStringList>("falhas");
    QTest::addColumn<QString>("dica");
    QTest::addColumn<QStringList>("titulos"); // "i:" an information box, else critical
    QTest::newRow("nada") << false << QStringList() << QString() << QStringList();
    QTest::newRow("bloqueada") << true << QStringList() << QString() << QStringList{QStringLiteral("Acesso bloqueado")};
    QTest::newRow("falha e bloqueio") << true << QStringList{QStringLiteral("x")} << QString()
                                      << QStringList{QStringLiteral("Velmora"), QStringLiteral("Acesso bloqueado")};
    // A first start without velmora.ini is a hint, not an error.
    QTest::newRow("primeiro arranque") << false << QStringList() << QStringLiteral("d")
                                       << QStringList{QStringLiteral("i:Velmora")};
}

void TesteJanela::avisos_do_arranque()
{
    QFETCH(bool, bloqueado);
    QFETCH(QStringList, falhas);
    QFETCH(QString, dica);
    QFETCH(QStringList, titulos);
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_recusada());
    Substitutos sub(base);
    teste::loja().inicializar();
    JanelaVelmora j(teste::contexto());
    j.show();
    QCOMPARE(dialogos::guiao::vistos().size(), 0);
    tuneis::Arranque arranque;
    arranque.bloqueado = bloqueado;
    arranque.falhas = falhas;
    arranque.dica = dica;
    anunciar_arranque(&j, arranque);
    QStringList vistos;
    for (const dialogos::Visto& v : dialogos::guiao::vistos()) {
        QVERIFY(v.tipo == dialogos::Tipo::Critico || v.tipo == dialogos::Tipo::Informacao);
        vistos << (v.tipo == dialogos::Tipo::Informacao ? QStringLiteral("i:") : QString()) + v.titulo;
        if (v.titulo == QLatin1String("Acesso bloqueado"))
            QCOMPARE(v.texto, QStringLiteral("Esta maquina esta sem acesso, contacte o administrador!"));
    }
    QCOMPARE(vistos, titulos);
}

// A store that is not a database: one message, told over the shown window,
// not a second one from the tunnels page before the window exists.
void TesteJanela::loja_ilegivel_uma_so_mensagem()
{
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_recusada());
    Substitutos sub(base);
    base.escrever(QStringLiteral("Velmora.db"), QByteArray("isto nao e uma base de dados SQLite\n").repeated(100));
    JanelaVelmora j(teste::contexto(), nullptr, JanelaVelmora::Inicio::Diferido);
    j.show();
    const tuneis::Arranque arranque = aguardar(j.preparar());
    QCOMPARE(dialogos::guiao::vistos().size(), 0);
    anunciar_arranque(&j, arranque);
    const QList<dialogos::Visto> v = dialogos::guiao::vistos();
    QCOMPARE(v.size(), 1);
    QCOMPARE(v[0].tipo, dialogos::Tipo::Critico);
    QVERIFY2(v[0].texto.contains(QStringLiteral("Velmora.db")) &&
                 v[0].texto.contains(QStringLiteral("file is not a database")),
             qPrintable(v[0].texto));
    j.pagina_config();
    aguardar_tudo();
    QCOMPARE(dialogos::guiao::vistos().size(), 1);
    QVERIFY(!j.pagina_config()->linha_estado()->isHidden());
    QCOMPARE(j.pagina_config()->linha_estado()->text(), QStringLiteral("Não foi possível ler os túneis."));
}

// The window shows before anything slow: no sc call, no file written, the
// pages saying they are preparing. The preparation then runs off the
// interface thread against a server that trickles a byte a second: the
// window keeps answering, each central question ends at its deadline, the
// results are those of an unreachable server, and a close asked meanwhile
// happens once the work is done.
void TesteJanela::janela_primeiro_com_central_gotejante()
{
    ServidorGotejante gota;
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QStringLiteral("omissao"), BaseTeste::central_muda(gota.porta()));
    Substitutos sub(base);
    sub.definir_estado(QStringLiteral("STOPPED"));
    const QByteArray antes = tuneis::montar_toml(QStringLiteral("x"), QStringLiteral("do-ficheiro"), {});
    base.escrever(QStringLiteral("VelmoraCT.toml"), antes);

    JanelaVelmora j(teste::contexto(), nullptr, JanelaVelmora::Inicio::Diferido);
    j.show();
    QVERIFY(QTest::qWaitForWindowExposed(&j));
    QVERIFY(sub.comandos().isEmpty());
    QCOMPARE(base.ler(QStringLiteral("VelmoraCT.toml")), antes);
    QCOMPARE(teste::unico<PaginaServico>(&j)->rotulo_estado()->text(), QStringLiteral("A preparar…"));
    QVERIFY(!teste::botao(teste::unico<PaginaServico>(&j), QStringLiteral("Iniciar"))->isEnabled());
    QCOMPARE(j.pagina_config()->linha_estado()->text(), QStringLiteral("A preparar…"));
    QVERIFY(!teste::botao(j.pagina_config(), QStringLiteral("Adicionar"))->isEnabled());
    // Pages visited meanwhile still only prepare: no store read, no
    // service command, no action offered.
    QTest::mouseClick(teste::botoes_de(&j, QStringLiteral("lateral")).at(1), Qt::LeftButton);
    QTest::mouseClick(teste::botoes_de(&j, QStringLiteral("lateral")).at(0), Qt::LeftButton);
    QCoreApplication::processEvents();
    QCOMPARE(j.pagina_config()->linha_estado()->text(), QStringLiteral("A preparar…"));
    QVERIFY(!teste::botao(j.pagina_config(), QStringLiteral("Adicionar"))->isEnabled());
    QCOMPARE(teste::unico<PaginaServico>(&j)->rotulo_estado()->text(), QStringLiteral("A preparar…"));
    QVERIFY(!teste::botao(teste::unico<PaginaServico>(&j), QStringLiteral("Iniciar"))->isEnabled());

    QElapsedTimer relogio;
    qint64 ultimo = 0;
    qint64 maior = 0;
    QTimer t;
    t.setInterval(10);
    connect(&t, &QTimer::timeout, &j, [&] {
        maior = qMax(maior, relogio.elapsed() - ultimo);
        ultimo = relogio.elapsed();
    });
    // Closed while the preparation waits on the trickle: the window goes at
    // once, and nothing is read or shown for it afterwards.
    bool fechou_ja = false;
    QTimer::singleShot(300, &j, [&j, &fechou_ja] { fechou_ja = j.close() && !j.isVisible(); });
    relogio.start();
    t.start();
    aguardar(j.preparar());
    t.stop();
    const qint64 ms = relogio.elapsed();
    QVERIFY(fechou_ja);

    // Two central questions (block, token), each cut at its deadline.
    const qint64 prazo = std::chrono::milliseconds(db_online::tempos().prazo).count();
    // Without the deadline the trickle would hold each question for minutes.
    QVERIFY2(ms < 2 * prazo + 5000, qPrintable(QString::number(ms)));
    // A central question on this thread would hold it for seconds.
    QVERIFY2(maior < 2000, qPrintable(QString::number(maior)));
    // What the preparation writes is written all the same.
    QCOMPARE(base.ler(QStringLiteral("VelmoraCT.toml")),
             tuneis::montar_toml(QStringLiteral("203.0.113.7"), QStringLiteral("do-ficheiro"), {}));
    QCOMPARE(teste::unico<PaginaServico>(&j)->rotulo_estado()->text(), QStringLiteral("A preparar…"));
    QVERIFY(sub.comandos().isEmpty());
    QVERIFY(dialogos::guiao::vistos().isEmpty());
}

void TesteJanela::linha_da_bd_central_data()
{
    QTest::addColumn<QString>("caso");
    QTest::addColumn<QString>("linha");      // how the line begins
    QTest::addColumn<QString>("explicacao"); // part of what a click says
    QTest::newRow("responde") << "responde"
                              << "● BD central: responde"
                              << "registada nela no momento";
    QTest::newRow("conta recusada") << "conta"
                                    << "● BD central: recusa — a conta"
                                    << "não insiste sozinho";
    QTest::newRow("versão recusada") << "versao"
                                     << "● BD central: recusa — esta versão"
                                     << "não insiste sozinho";
    QTest::newRow("TLS recusado") << "tls"
                                  << "● BD central: recusa — ligação segura recusada"
                                  << "não insiste sozinho";
    QTest::newRow("ninguém escuta") << "ninguem"
                                    << "● BD central: não responde"
                                    << "na próxima operação";
    QTest::newRow("silenciosa") << "silencio"
                                << "● BD central: não responde"
                                << "em segundo plano";
    QTest::newRow("gotejante") << "gotejante"
                               << "● BD central: não responde"
                               << "em segundo plano";
    QTest::newRow("não configurada") << "nenhuma"
                                     << "● BD central: não configurada"
                                     << "só nesta máquina";
}

// The line follows what the operations learn, without asking the server
// itself; the question here stands for any operation's.
void TesteJanela::linha_da_bd_central()
{
    QFETCH(QString, caso);
    QFETCH(QString, linha);
    QFETCH(QString, explicacao);
    BaseTeste base;
    std::optional<CentralTeste> bd;
    std::optional<ServidorMudo> mudo;
    std::optional<ServidorGotejante> gota;
    std::optional<BaseTeste::Central> c;
    if (caso == "responde" || caso == "conta" || caso == "versao" || caso == "tls") {
        bd.emplace();
        QVERIFY2(bd->pronta(), qPrintable(bd->erro()));
        c = BaseTeste::central_de(*bd);
        if (caso == "conta")
            c->palavra_passe += QStringLiteral("-errada");
        if (caso == "versao")
            bd->definir_acesso(QStringLiteral("tok"), QStringLiteral("999.0"), QVariant());
    } else if (caso == "ninguem") {
        c = BaseTeste::central_recusada();
    } else if (caso == "silencio") {
        mudo.emplace();
        c = BaseTeste::central_muda(mudo->porta());
    } else if (caso == "gotejante") {
        gota.emplace();
        c = BaseTeste::central_muda(gota->porta());
    }
    // What the process knows of a server is kept per settings: a port the
    // system hands out again must not bring an earlier case's state along.
    if (c && !bd)
        c->base_dados += QLatin1Char('_') + caso;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), c);
    if (caso == "tls") {
        // A fingerprint no certificate of this server has.
        QFile ini(base.ficheiro(QStringLiteral("velmora.ini")));
        QVERIFY(ini.open(QIODevice::Append));
        ini.write("impressao_digital=" + QByteArray(40, '0') + "\n");
        ini.close();
        BaseTeste::recarregar();
    }
    teste::loja().inicializar();
    JanelaVelmora j(teste::contexto());
    aguardar_tudo();
    LinhaCentral* l = teste::unico<LinhaCentral>(&j);
    QVERIFY(l);
    if (c)
        QCOMPARE(l->text(), QStringLiteral("● BD central: ainda não perguntada"));
    const db_online::Central central = teste::central();
    if (caso == "versao")
        QCOMPARE(central.verificar_versao(QLatin1String(base::APP_VERSION)).resposta, db_online::Resposta::Nao);
    else if (c)
        central.verificar_bloqueio();
    QTRY_VERIFY2(l->text().startsWith(linha), qPrintable(l->text()));
    QVERIFY2(l->explicacao().contains(explicacao), qPrintable(l->explicacao()));
    central.esquecer_silencio();
}

// Changes that wait for the central database are counted in the line, and
// the click says when they go.
void TesteJanela::alteracoes_por_enviar()
{
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_recusada());
    const db_local::Loja loja = teste::loja();
    loja.inicializar();
    JanelaVelmora j(teste::contexto());
    aguardar_tudo();
    QVERIFY2(!teste::unico<LinhaCentral>(&j)->text().contains(QStringLiteral("por enviar")),
             qPrintable(teste::unico<LinhaCentral>(&j)->text()));
    db_local::Pendente p;
    p.accao = db_local::Pendente::Accao::Remover;
    p.porta = 27021;
    p.nome = QStringLiteral("ACME_CM");
    loja.guardar_pendente(p);
    p.porta = 27022;
    p.nome = QStringLiteral("ACME_RT");
    loja.guardar_pendente(p);
    // Counted again when an operation ends.
    aguardar(j.pagina_config()->carregar());
    aguardar_tudo();
    QTRY_VERIFY2(teste::unico<LinhaCentral>(&j)->text().endsWith(QStringLiteral(" · 2 alterações por enviar")),
                 qPrintable(teste::unico<LinhaCentral>(&j)->text()));
    QVERIFY(teste::unico<LinhaCentral>(&j)->explicacao().contains(QStringLiteral("2 alterações: são enviadas")));
}

// A password prompt that would come after a wait comes only while the
// operator is still on the page that asked; otherwise a line says the
// action was dropped.
void TesteJanela::senha_depois_de_sair_da_pagina()
{
    ServidorGotejante gota;
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_muda(gota.porta()));
    Substitutos sub(base);
    sub.definir_estado(QStringLiteral("STOPPED"));
    teste::loja().inicializar();
    JanelaVelmora j(teste::contexto());
    j.show();
    QVERIFY(QTest::qWaitForWindowExposed(&j));
    j.navegar(JanelaVelmora::Pag::Config);
    aguardar_tudo();
    dialogos::guiao::limpar();
    dialogos::guiao::proxima_senha(QStringLiteral("qualquer"));
    QFuture<void> f = j.pagina_config()->adicionar();
    // The version question waits on the trickle; the line says so.
    QTRY_VERIFY(teste::unico<QLabel>(j.linha_espera())->text().startsWith(QStringLiteral("A aguardar a BD central…")));
    QVERIFY(teste::botao(j.linha_espera(), QStringLiteral("Cancelar"))->isVisible());
    j.navegar(JanelaVelmora::Pag::Servico);
    aguardar(f);
    aguardar_tudo();
    QVERIFY2(dialogos::guiao::vistos().isEmpty(), qPrintable(dialogos::guiao::vistos().value(0).texto));
    QVERIFY2(teste::unico<QLabel>(j.linha_espera())->text().contains(QStringLiteral("saiu da página")),
             qPrintable(teste::unico<QLabel>(j.linha_espera())->text()));
    teste::central().esquecer_silencio();
}

// Cancelar during the wait gives the action up: what its answer would have
// asked is never asked, and the line says nothing was changed.
void TesteJanela::cancelar_a_espera()
{
    ServidorGotejante gota;
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_muda(gota.porta()));
    Substitutos sub(base);
    sub.definir_estado(QStringLiteral("STOPPED"));
    teste::loja().inicializar();
    JanelaVelmora j(teste::contexto());
    j.show();
    QVERIFY(QTest::qWaitForWindowExposed(&j));
    j.navegar(JanelaVelmora::Pag::Config);
    aguardar_tudo();
    dialogos::guiao::limpar();
    dialogos::guiao::proxima_senha(QStringLiteral("qualquer"));
    QElapsedTimer relogio;
    relogio.start();
    QFuture<void> f = j.pagina_config()->adicionar();
    QTRY_VERIFY(teste::botao(j.linha_espera(), QStringLiteral("Cancelar"))->isVisible());
    const QString espera = teste::unico<QLabel>(j.linha_espera())->text();
    // The time left, counted from the action's deadline.
    const qint64 prazo = std::chrono::duration_cast<std::chrono::seconds>(prazo_da_accao()).count();
    QVERIFY2(espera == QStringLiteral("A aguardar a BD central… (no máximo %1 s)").arg(prazo), qPrintable(espera));
    // It counts down what is really left of that deadline, not a fixed figure.
    QTest::qWait(2000);
    QVERIFY(teste::botao(j.linha_espera(), QStringLiteral("Cancelar"))->isVisible());
    const qint64 falta = std::chrono::milliseconds(prazo_da_accao()).count() - relogio.elapsed();
    const QString mais_tarde = teste::unico<QLabel>(j.linha_espera())->text();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^A aguardar a BD central… \\(no máximo (\\d+) s\\)$")).match(mais_tarde);
    QVERIFY2(m.hasMatch(), qPrintable(mais_tarde));
    const qint64 mostrado = m.captured(1).toLongLong() * 1000;
    QVERIFY2(mostrado >= falta && mostrado < falta + 1000 + 500,
             qPrintable(QStringLiteral("%1 s shown, %2 ms left").arg(m.captured(1)).arg(falta)));
    QTest::mouseClick(teste::botao(j.linha_espera(), QStringLiteral("Cancelar")), Qt::LeftButton);
    QCOMPARE(teste::unico<QLabel>(j.linha_espera())->text(), QStringLiteral("Cancelado: nada foi alterado."));
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    aguardar(f);
    aguardar_tudo();
    QCOMPARE(dialogos::guiao::vistos().size(), 0);
    QVERIFY(teste::botao(j.pagina_config(), QStringLiteral("Adicionar"))->isEnabled());
    teste::central().esquecer_silencio();
}

// Cancelar gives the page back at once, though the question it gave up is
// still held by a silent server; a change asked before that question has
// ended is told why it must wait, and the next one goes through.
void TesteJanela::cancelar_devolve_a_pagina()
{
    CentralTeste bd;
    QVERIFY2(bd.pronta(), qPrintable(bd.erro()));
    bd.definir_acesso(QStringLiteral("tok"), QVariant(), QStringLiteral("certa"));
    BaseTeste::Central c = BaseTeste::central_de(bd);
    ProxyFalhas proxy(c.host, c.porta);
    c.host = QStringLiteral("127.0.0.1");
    c.porta = proxy.porta();
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), c);
    Substitutos sub(base);
    sub.definir_estado(QStringLiteral("STOPPED"));
    teste::loja().inicializar();
    JanelaVelmora j(teste::contexto());
    j.show();
    QVERIFY(QTest::qWaitForWindowExposed(&j));
    j.navegar(JanelaVelmora::Pag::Config);
    aguardar_tudo();
    PaginaConfig* p = j.pagina_config();
    QList<QPushButton*> botoes;
    for (const char* texto : {"Adicionar", "Editar", "Sincronizar", "Remover", "Ver registo"})
        botoes << teste::botao(p, QString::fromUtf8(texto));
    dialogos::guiao::limpar();
    proxy.reter("versao_minima");
    QFuture<void> f = p->adicionar();
    QTRY_VERIFY_WITH_TIMEOUT(proxy.retido(), 10000);
    QTRY_VERIFY(teste::botao(j.linha_espera(), QStringLiteral("Cancelar"))->isVisible());
    QVERIFY(!teste::botao(p, QStringLiteral("Adicionar"))->isEnabled());
    teste::botao(j.linha_espera(), QStringLiteral("Cancelar"))->click();
    // At once: nothing has run since the click, the given-up step included.
    for (QPushButton* b : botoes)
        QVERIFY2(b->isEnabled(), qPrintable(b->text()));
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QVERIFY(!f.isFinished());
    aguardar(p->adicionar());
    const QList<dialogos::Visto> antes = dialogos::guiao::vistos();
    QCOMPARE(antes.size(), 1);
    QCOMPARE(antes.first().texto,
             QStringLiteral("Uma acção cancelada ainda está a terminar.\n\nTente de novo quando terminar."));
    // The given-up question ends at once too, far within its deadline, and
    // nothing of it shows.
    QElapsedTimer relogio;
    relogio.start();
    aguardar(f);
    QVERIFY2(relogio.elapsed() < 1000 + FOLGA_MS, qPrintable(QString::number(relogio.elapsed())));
    QVERIFY(tuneis::guarda().ocupante().isEmpty());
    QCOMPARE(teste::unico<QLabel>(j.linha_espera())->text(), QStringLiteral("Cancelado: nada foi alterado."));
    QVERIFY2(!teste::unico<LinhaCentral>(&j)->text().contains(QStringLiteral("não responde")),
             qPrintable(teste::unico<LinhaCentral>(&j)->text()));

    // The next change goes through to its dialog; the dialog's Cancelar,
    // while its OK waits on the held availability check, gives the page
    // back at once as well, and nothing of the change lands.
    dialogos::guiao::limpar();
    dialogos::guiao::proxima_senha(QStringLiteral("certa"));
    QStringList abertos;
    bool retida = false;
    QStringList presos;
    bool acabada = true;
    QFuture<void> g;
    connect(p, &PaginaConfig::dialogo_aberto, &j, [&](DialogoProxy* d) {
        abertos << d->windowTitle();
        QTimer::singleShot(0, d, [&, d] {
            campo::empresa(d)->setText(QStringLiteral("Acme"));
            campo::ip(d)->setText(QStringLiteral("10.0.0.9"));
            proxy.reter("SELECT 'n', porta");
            d->botoes()->button(QDialogButtonBox::Ok)->click();
            retida = QTest::qWaitFor([&] { return proxy.retido(); }, 10000);
            d->botoes()->button(QDialogButtonBox::Cancel)->click();
            for (QPushButton* b : botoes) {
                if (!b->isEnabled())
                    presos << b->text();
            }
            acabada = g.isFinished();
        });
    });
    g = p->adicionar();
    aguardar(g);
    QCOMPARE(abertos.size(), 1);
    QVERIFY(retida);
    QVERIFY2(presos.isEmpty(), qPrintable(presos.join(QStringLiteral(", "))));
    QVERIFY(!acabada);
    const QList<dialogos::Visto> depois = dialogos::guiao::vistos();
    QCOMPARE(depois.size(), 1);
    QCOMPARE(depois.first().tipo, dialogos::Tipo::Senha);
    QVERIFY(teste::loja().listar_tuneis().isEmpty());
    QVERIFY(bd.linhas(QStringLiteral("SELECT nome FROM velmora")).isEmpty());
    for (QPushButton* b : botoes)
        QVERIFY2(b->isEnabled(), qPrintable(b->text()));
}

QTEST_MAIN(TesteJanela)
#include "test_janela.moc"
