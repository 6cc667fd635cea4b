#include "apoio/aguardar.h"
#include "apoio/base_teste.h"
#include "apoio/central_teste.h"
#include "apoio/pagina_teste.h"
#include "apoio/procurar.h"
#include "apoio/substitutos.h"
#include "base/definicoes.h"
#include "db_local/db_local.h"
#include "db_online/db_online.h"
#include "service/servico.h"
#include "ui/dialogos.h"
#include "ui/estilo.h"
#include "ui/janela_velmora.h"
#include "ui/pagina_servico.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

// Used for the expected command lines only; the expected texts spell the name out, so a rename has
// to touch both.
const QString NOME = QStringLiteral("Halvane");

// The calls of one program only (the page also queries sc for its label).
QList<QStringList> de(const QList<QStringList>& todos, const QString& programa)
{
    // Keeps the order of the calls, so comparing the result also checks which came first.
    QList<QStringList> r;
    for (const QStringList& c : todos) {
        // value(0) gives an empty string for an empty command, where an index would be out of
        // range.
        if (c.value(0) == programa)
            r << c;
    }
    return r;
}

// Flattens the recorded dialogs to "kind|title|text" in the order they opened. Comparing the whole
// list therefore checks the order and also that no further dialog appeared.
QStringList tipos_vistos()
{
    QStringList r;
    for (const dialogos::Visto& v : dialogos::guiao::vistos()) {
        switch (v.tipo) {
        // The two-argument arg() fills both places in one pass, so a percent sign inside a title
        // is not taken for a place marker.
        case dialogos::Tipo::Pergunta: r << QStringLiteral("pergunta|%1|%2").arg(v.titulo, v.texto); break;
        case dialogos::Tipo::Senha: r << QStringLiteral("senha|%1|%2").arg(v.titulo, v.texto); break;
        case dialogos::Tipo::Critico: r << QStringLiteral("critico|%1|%2").arg(v.titulo, v.texto); break;
        // A kind not listed above still leaves an entry, so an unexpected dialog breaks the
        // comparison instead of vanishing from it.
        default: r << QStringLiteral("outro|%1|%2").arg(v.titulo, v.texto);
        }
    }
    return r;
}

bool todos(const PaginaServico& p, bool ativos)
{
    for (QPushButton* b : p.botoes()) {
        if (b->isEnabled() != ativos)
            return false;
    }
    return true;
}

// Where a button's enabled state differs from what it can do in the
// service's state now, as text; empty when every button conforms.
QString desconforme(const PaginaServico& p)
{
    // Asked of the service afresh rather than taken from the page, so a page still acting on an
    // older state is caught.
    const servico::EstadoServico e = teste::servico().estado_servico();
    // Paired with botoes() by index, so this list must keep the page's button order, the one
    // disposicao() checks.
    const QList<OperacaoServico> ops = {OperacaoServico::Iniciar,   OperacaoServico::Parar,
                                        OperacaoServico::Reiniciar, OperacaoServico::Estado,
                                        OperacaoServico::Instalar,  OperacaoServico::Desinstalar};
    QStringList erradas;
    for (int i = 0; i < ops.size(); ++i) {
        // Differs both ways: a button offered for something the state does not permit, and one
        // greyed out although it could act.
        if (p.botoes()[i]->isEnabled() != PaginaServico::pode(ops[i], e))
            erradas << p.botoes()[i]->text();
    }
    if (erradas.isEmpty())
        return QString();
    // The label goes into the message beside the state just read; if the two disagree, the page
    // had not caught up, otherwise the button rule itself is off.
    return QStringLiteral("estado %1, rótulo \"%2\": %3")
        .arg(servico::texto(e), p.rotulo_estado()->text(), erradas.join(QStringLiteral(", ")));
}

// One reading of the state for the check and its message.
#define VERIFICAR_CONFORME(p)                                                                                          \
    do {                                                                                                               \
        const QString d_ = desconforme(p);                                                                             \
        QVERIFY2(d_.isEmpty(), qPrintable(d_));                                                                        \
    } while (false)

} // namespace

// Qt Test runs the private slots in order of declaration. A slot ending in _data supplies the rows
// for the slot of the same name, and init() and cleanup() run around each row.
class TestePaginaServico : public QObject
{
    Q_OBJECT

private slots:
    void init() { amb_ = std::make_unique<AmbientePagina>(); }
    // Runs after the test function has returned, early failures included. Pages and windows local
    // to the test are gone by then, so the environment outlives them.
    void cleanup() { amb_.reset(); }

    void disposicao();
    void operacoes_data();
    void operacoes();
    void botoes_por_estado_data();
    void botoes_por_estado();
    void estado_rotulo_data();
    void estado_rotulo();
    void instalar_data();
    void instalar();
    void reiniciar_saida();
    void reiniciar_recusado();
    void parar_com_senha_data();
    void parar_com_senha();
    void desinstalar_pede_confirmacao_antes_da_senha();
    void fechar_janela_durante_comando();
    void destruir_pagina_durante_comando();
    void leitura_antiga_data();
    void leitura_antiga();
    void dialogos_reais();

private:
    // Set only between init() and cleanup(). The _data slots run before init(), so they must not
    // use it.
    std::unique_ptr<AmbientePagina> amb_;
};

void TestePaginaServico::disposicao()
{
    PaginaServico p(teste::contexto());
    const QStringList textos = {
        "Iniciar", "Parar", "Reiniciar", "Verificar Estado", "Instalar Serviço", "Desinstalar Serviço"};
    const QStringList papeis = {"primario", "perigo", "aviso", "secundario", "secundario", "perigo"};
    for (int i = 0; i < textos.size(); ++i) {
        QCOMPARE(p.botoes()[i]->text(), textos[i]);
        QCOMPARE(p.botoes()[i]->objectName(), papeis[i]);
    }
    QCOMPARE(p.rotulo_estado()->text(), QStringLiteral("—"));
    QCOMPARE(p.rotulo_estado()->objectName(), QStringLiteral("outro"));
    QVERIFY(p.saida()->isReadOnly());
    QVERIFY(!p.em_curso());

    QStringList rotulos;
    for (QLabel* l : p.findChildren<QLabel*>())
        rotulos << l->text();
    QVERIFY(rotulos.contains(QStringLiteral("Serviço Windows")));
    QVERIFY(rotulos.contains(QStringLiteral("Serviço:  Halvane")));
    QVERIFY(rotulos.contains(QStringLiteral("Saida do comando:")));
    QVERIFY(p.findChild<QLabel*>(QStringLiteral("titulo")));
    QCOMPARE(p.findChild<QLabel*>(QStringLiteral("sub"))->text(), QStringLiteral("Saida do comando:"));

    // The fingerprint an administrator binds this machine's account to:
    // selectable, and copied whole.
    QCOMPARE(p.rotulo_impressao()->text(), db_online::fingerprint());
    QVERIFY(p.rotulo_impressao()->textInteractionFlags() & Qt::TextSelectableByMouse);
    QGuiApplication::clipboard()->clear();
    teste::botao(&p, QStringLiteral("Copiar"))->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), db_online::fingerprint());
}

void TestePaginaServico::operacoes_data()
{
    QTest::addColumn<OperacaoServico>("op");
    QTest::addColumn<QStringList>("comando");
    QTest::addColumn<int>("rodados"); // of seven rotated logs, left after it
    // Starting and stopping trim the seven logs to five; the plain query changes nothing and must
    // leave all seven.
    QTest::newRow("iniciar") << OperacaoServico::Iniciar << QStringList{"net", "start", NOME} << 5;
    QTest::newRow("parar") << OperacaoServico::Parar << QStringList{"net", "stop", NOME} << 5;
    QTest::newRow("estado") << OperacaoServico::Estado << QStringList{"sc", "query", NOME} << 7;
}

// Calls the operation without a page, so no button state or label reading mixes with its commands.
void TestePaginaServico::operacoes()
{
    QFETCH(OperacaoServico, op);
    QFETCH(QStringList, comando);
    QFETCH(int, rodados);
    // Applies to the start row too: the operation issues its command even though the service
    // already runs.
    amb_->subst.definir_estado(QStringLiteral("RUNNING"));
    QVERIFY(QDir().mkpath(amb_->base.ficheiro(QStringLiteral("logs"))));
    // The date in the name grows with i, from 20260701 to 20260707, so sorting by name is sorting
    // by age and the seventh file is the newest.
    for (int i = 1; i <= 7; ++i)
        amb_->base.escrever(QStringLiteral("logs/frpc_out-2026070%1T090000.000.log").arg(i), "antigo\n");

    const QString saida = aguardar(base::correr([op] { return correr_operacao(teste::contexto(), op); }));
    // The full list is compared, not just one program's calls, so an additional query would fail
    // the row.
    QCOMPARE(amb_->subst.comandos(), QList<QStringList>({comando}));
    QVERIFY(!saida.isEmpty());
    // A service change leaves the newest rotated logs only.
    const QStringList ficaram = QDir(amb_->base.ficheiro(QStringLiteral("logs"))).entryList(QDir::Files, QDir::Name);
    QCOMPARE(ficaram.size(), rodados);
    // With the count, this shows that trimming starts at the old end: the last name in the sorted
    // list has to survive.
    QCOMPARE(ficaram.last(), QStringLiteral("frpc_out-20260707T090000.000.log"));
}

void TestePaginaServico::botoes_por_estado_data()
{
    QTest::addColumn<QString>("estado");
    // Enabled, in the order Iniciar, Parar, Reiniciar, Verificar Estado,
    // Instalar Serviço, Desinstalar Serviço.
    QTest::addColumn<QString>("ativos");
    // A dash is a disabled button. Here positions 0 and 4 are off: a running service can be
    // neither started nor installed again.
    QTest::newRow("a correr") << "RUNNING"
                              << "-PRV-D";
    QTest::newRow("parado") << "STOPPED"
                            << "I--V-D";
    // A paused service can be stopped, but neither started nor restarted.
    QTest::newRow("suspenso") << "PAUSED"
                              << "-P-V-D";
    QTest::newRow("nao instalado") << ""
                                   << "---VI-";
    // Not recognised: no command is refused on a guess.
    QTest::newRow("pendente") << "START_PENDING"
                              << "IPRVID";
}

// The buttons follow the state; while a command runs none is enabled, and
// every role has its disabled look.
void TestePaginaServico::botoes_por_estado()
{
    QFETCH(QString, estado);
    QFETCH(QString, ativos);

    QWidget janela;
    janela.setStyleSheet(CSS);
    auto* p = new PaginaServico(teste::contexto(), &janela);
    janela.show();
    QVERIFY(QTest::qWaitForWindowExposed(&janela));
    amb_->subst.definir_estado(estado);
    aguardar(p->verificar());
    const QString letras = QStringLiteral("IPRVID");
    QString vistos;
    for (int i = 0; i < p->botoes().size(); ++i)
        vistos += p->botoes()[i]->isEnabled() ? letras[i] : QLatin1Char('-');
    QCOMPARE(vistos, ativos);

    for (QPushButton* b : p->botoes()) {
        const bool ativo = b->isEnabled();
        b->setEnabled(true);
        const QImage ligado = b->grab().toImage();
        b->setEnabled(false);
        const QImage desligado = b->grab().toImage();
        b->setEnabled(ativo);
        // The background, beside the text: the look of the role, not the text's colour.
        const QPoint fundo(5, b->height() / 2);
        QVERIFY2(ligado.pixel(fundo) != desligado.pixel(fundo), qPrintable(b->text()));
    }

    // A command in progress: nothing else can start.
    amb_->subst.definir_demora(QStringLiteral("net"), QString(), 0.5);
    if (teste::botao(p, QStringLiteral("Iniciar"))->isEnabled()) {
        teste::botao(p, QStringLiteral("Iniciar"))->click();
        QVERIFY(todos(*p, false));
        aguardar_tudo();
        VERIFICAR_CONFORME(*p);
    }
}

void TestePaginaServico::estado_rotulo_data()
{
    QTest::addColumn<QString>("estado");
    QTest::addColumn<bool>("estrangeiro");
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QString>("papel");
    QTest::addColumn<QString>("cor"); // empty: none of the label rules

    QTest::newRow("a correr") << "RUNNING" << false << "A correr"
                              << "running"
                              << "#16a34a";
    QTest::newRow("parado") << "STOPPED" << false << "Parado"
                            << "stopped"
                            << "#dc2626";
    // The role "aviso" has no colour among the label rules, so this row asserts the absence of the
    // three colours instead of naming one.
    QTest::newRow("suspenso") << "PAUSED" << false << "Suspenso"
                              << "aviso"
                              << "";
    QTest::newRow("nao instalado") << "" << false << "Nao instalado"
                                   << "outro"
                                   << "#d97706";
    // An unrecognised state shares role and colour with a missing service; only the text separates
    // them.
    QTest::newRow("pendente") << "START_PENDING" << false << "desconhecido"
                              << "outro"
                              << "#d97706";
    // The same result must come out when sc answers in Portuguese, so recognition cannot depend on
    // English wording.
    QTest::newRow("nao instalado, em portugues") << "" << true << "Nao instalado"
                                                 << "outro"
                                                 << "#d97706";
}

void TestePaginaServico::estado_rotulo()
{
    QFETCH(QString, estado);
    QFETCH(bool, estrangeiro);
    QFETCH(QString, texto);
    QFETCH(QString, papel);
    QFETCH(QString, cor);

    QWidget janela;
    janela.setStyleSheet(CSS);
    auto* p = new PaginaServico(teste::contexto(), &janela);
    janela.show();
    QVERIFY(QTest::qWaitForWindowExposed(&janela));
    // From another role first: the new one must take effect on a shown label.
    amb_->subst.definir_estado(estado == QLatin1String("RUNNING") ? QStringLiteral("STOPPED")
                                                                  : QStringLiteral("RUNNING"));
    p->atualizar();
    aguardar_tudo();

    amb_->subst.definir_estado(estado);
    amb_->subst.definir_estrangeiro(estrangeiro);
    amb_->subst.limpar_comandos();
    teste::botao(p, QStringLiteral("Verificar Estado"))->click();
    aguardar_tudo();

    QCOMPARE(p->rotulo_estado()->text(), texto);
    QCOMPARE(p->rotulo_estado()->objectName(), papel);
    QCOMPARE(p->rotulo_estado()->styleSheet(), QString());
    const QColor atual = p->rotulo_estado()->palette().color(QPalette::WindowText);
    if (cor.isEmpty()) {
        for (const char* c : {"#16a34a", "#dc2626", "#d97706"})
            QVERIFY(atual != QColor(QLatin1String(c)));
    } else {
        QCOMPARE(atual.name(), cor);
    }
    // The refresh asks sc twice: label, then the output area.
    QCOMPARE(amb_->subst.comandos(), QList<QStringList>({{"sc", "query", NOME}, {"sc", "query", NOME}}));
    QVERIFY(p->saida()->toPlainText().contains(estrangeiro ? QStringLiteral("não existe") : estado));
    QVERIFY(!QApplication::overrideCursor());
}

void TestePaginaServico::instalar_data()
{
    QTest::addColumn<bool>("com_nssm");
    QTest::addColumn<bool>("com_frpc");
    QTest::addColumn<QString>("saida");

    // The folder is left as %1 because it exists only after init(), which runs later than this
    // function. Each failing row lacks just one program, so the message can be traced to it.
    QTest::newRow("sem nssm.exe") << false << true
                                  << "nssm.exe nao encontrado em:\n%1/nssm.exe\n\nColoque nssm.exe na pasta %1";
    QTest::newRow("sem VelmoraCT.exe")
        << true << false << "frpc.exe nao encontrado em:\n%1/VelmoraCT.exe\n\nColoque frpc.exe na pasta %1";
    // The empty text selects the success branch of the test.
    QTest::newRow("completo") << true << true << "";
}

void TestePaginaServico::instalar()
{
    QFETCH(bool, com_nssm);
    QFETCH(bool, com_frpc);
    QFETCH(QString, saida);

    if (com_nssm)
        amb_->subst.instalar_nssm();
    if (com_frpc)
        amb_->subst.instalar_frpc();
    amb_->base.escrever(QStringLiteral("VelmoraCT.toml"), "[common]\r\n");

    PaginaServico p(teste::contexto());
    teste::botao(&p, QStringLiteral("Instalar Serviço"))->click();
    QVERIFY(p.ocupada());
    QVERIFY(todos(p, false));
    QCOMPARE(p.saida()->toPlainText(), QStringLiteral("A executar: instalar..."));
    QCOMPARE(p.em_curso(), std::optional(OperacaoServico::Instalar));

    // A dozen programs run one after the other: under Wine that takes seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!p.ocupada(), 30000);
    aguardar_tudo();
    VERIFICAR_CONFORME(p);
    const QList<QStringList> nssm = de(amb_->subst.comandos(), teste::definicoes().pastas.nssm_exe());
    if (saida.isEmpty()) {
        QVERIFY2(p.saida()->toPlainText().startsWith(QStringLiteral("frpc: the configuration file %1 syntax is ok\n"
                                                                    "Service \"Halvane\" installed successfully!\n"
                                                                    "Set parameter \"AppParameters\"")
                                                         .arg(teste::definicoes().pastas.frpc_toml())),
                 qPrintable(p.saida()->toPlainText()));
        QCOMPARE(nssm.size(), 12);
        QCOMPARE(p.rotulo_estado()->text(), QStringLiteral("Parado"));
    } else {
        QCOMPARE(p.saida()->toPlainText(), QDir::toNativeSeparators(saida.arg(amb_->base.dir())));
        QCOMPARE(nssm.size(), 0);
        QCOMPARE(p.rotulo_estado()->text(), QStringLiteral("Nao instalado"));
    }
    QVERIFY(!p.em_curso());
}

void TestePaginaServico::reiniciar_saida()
{
    amb_->subst.definir_estado(QStringLiteral("RUNNING"));
    amb_->subst.instalar_frpc();
    amb_->base.escrever(QStringLiteral("VelmoraCT.toml"), "serverAddr = \"203.0.113.7\"\r\n");
    PaginaServico p(teste::contexto());
    teste::botao(&p, QStringLiteral("Reiniciar"))->click();
    QVERIFY(todos(p, false));
    QCOMPARE(p.saida()->toPlainText(), QStringLiteral("A executar: reiniciar..."));
    // The interface keeps running while the restart waits between the commands.
    int voltas = 0;
    QTimer relogio;
    connect(&relogio, &QTimer::timeout, [&voltas] { ++voltas; });
    relogio.start(50);
    QTRY_VERIFY_WITH_TIMEOUT(!p.ocupada(), 30000);
    aguardar_tudo();
    QVERIFY2(voltas >= 20, qPrintable(QString::number(voltas)));

    QCOMPARE(p.saida()->toPlainText(), QStringLiteral("[Verificar]\n"
                                                      "frpc: the configuration file %1 syntax is ok\n"
                                                      "\n"
                                                      "[Parar]\n"
                                                      "The Halvane service is stopping.\n"
                                                      "The Halvane service was stopped successfully.\n"
                                                      "\n"
                                                      "[Iniciar]\n"
                                                      "The Halvane service is starting.\n"
                                                      "The Halvane service was started successfully.")
                                           .arg(teste::definicoes().pastas.frpc_toml()));
    // The state read after the command may land after its last output.
    QTRY_VERIFY2_WITH_TIMEOUT(desconforme(p).isEmpty(), qPrintable(desconforme(p)), 10000);
    QCOMPARE(p.rotulo_estado()->text(), QStringLiteral("A correr"));
    QCOMPARE(de(amb_->subst.comandos(), QStringLiteral("net")),
             QList<QStringList>({{"net", "stop", NOME}, {"net", "start", NOME}}));
    QCOMPARE(dialogos::guiao::vistos().size(), 0); // no password for a restart
}

// A file frpc refuses stops the restart before anything is stopped.
void TestePaginaServico::reiniciar_recusado()
{
    amb_->subst.definir_estado(QStringLiteral("RUNNING"));
    amb_->subst.instalar_frpc();
    amb_->base.escrever(QStringLiteral("VelmoraCT.toml"), "serverAddr = \"203.0.113.7\"\r\nproxies = 3\r\n");
    amb_->subst.definir_verificacao("toml: line 2 (last key \"proxies\"): incompatible types\n", 1);
    PaginaServico p(teste::contexto());
    teste::botao(&p, QStringLiteral("Reiniciar"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!p.ocupada(), 30000);
    aguardar_tudo();
    QCOMPARE(p.saida()->toPlainText(),
             QStringLiteral("toml: line 2 (last key \"proxies\"): incompatible types\n\n"
                            "A configuração foi recusada pelo cliente de túneis; o serviço não foi alterado."));
    QCOMPARE(de(amb_->subst.comandos(), QStringLiteral("net")), QList<QStringList>());
    QCOMPARE(amb_->subst.estado(), QStringLiteral("RUNNING"));
    QCOMPARE(p.rotulo_estado()->text(), QStringLiteral("A correr"));
    VERIFICAR_CONFORME(p);
}

void TestePaginaServico::parar_com_senha_data()
{
    QTest::addColumn<bool>("central_real");
    QTest::addColumn<QVariant>("escrita"); // null: cancel
    QTest::addColumn<bool>("corre");
    QTest::addColumn<QStringList>("vistos");

    const QString pedido = QStringLiteral("senha|Acesso restrito|Senha para parar serviço:");
    // A cancelled request ends silently, with no second dialog, while a wrong password adds the
    // refusal notice.
    QTest::newRow("cancelar") << false << QVariant() << false << QStringList{pedido};
    QTest::newRow("central em baixo") << false << QVariant("qualquer") << true << QStringList{pedido};
    QTest::newRow("senha certa") << true << QVariant("s3gredo") << true << QStringList{pedido};
    QTest::newRow("senha errada") << true << QVariant("nada") << false
                                  << QStringList{pedido, QStringLiteral("critico|Acesso negado|Senha incorrecta.")};
}

void TestePaginaServico::parar_com_senha()
{
    QFETCH(bool, central_real);
    QFETCH(QVariant, escrita);
    QFETCH(bool, corre);
    QFETCH(QStringList, vistos);

    std::unique_ptr<CentralTeste> central;
    if (central_real) {
        central = std::make_unique<CentralTeste>();
        QVERIFY2(central->pronta(), qPrintable(central->erro()));
        central->definir_acesso(QStringLiteral("tok"), QStringLiteral("7.0"), QStringLiteral("s3gredo"));
        amb_->base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_de(*central));
    }
    amb_->subst.definir_estado(QStringLiteral("RUNNING"));
    PaginaServico p(teste::contexto());
    p.saida()->setPlainText(QStringLiteral("antes"));
    amb_->subst.limpar_comandos();
    dialogos::guiao::proxima_senha(escrita.isNull() ? std::nullopt : std::optional<QString>(escrita.toString()));

    teste::botao(&p, QStringLiteral("Parar"))->click();
    aguardar_tudo();
    QCOMPARE(tipos_vistos(), vistos);
    if (corre) {
        QCOMPARE(amb_->subst.estado(), QStringLiteral("STOPPED"));
        QCOMPARE(de(amb_->subst.comandos(), QStringLiteral("net")), QList<QStringList>({{"net", "stop", NOME}}));
        QCOMPARE(p.rotulo_estado()->text(), QStringLiteral("Parado"));
    } else {
        QVERIFY(!p.ocupada());
        QVERIFY(!p.em_curso());
        QCOMPARE(p.saida()->toPlainText(), QStringLiteral("antes"));
        QCOMPARE(amb_->subst.comandos(), QList<QStringList>());
        QCOMPARE(amb_->subst.estado(), QStringLiteral("RUNNING"));
    }
    // As they were when nothing ran; after the stop, as the state says.
    QVERIFY(corre ? desconforme(p).isEmpty() : todos(p, true));
}

void TestePaginaServico::desinstalar_pede_confirmacao_antes_da_senha()
{
    amb_->subst.instalar_nssm();
    amb_->subst.definir_estado(QStringLiteral("RUNNING"));
    PaginaServico p(teste::contexto());
    const QString pergunta = QStringLiteral("pergunta|Confirmar|Parar e remover o servico 'Halvane'?");

    // No: nothing asked after it, nothing run.
    dialogos::guiao::proxima_resposta(false);
    dialogos::guiao::proxima_senha(QStringLiteral("qualquer"));
    teste::botao(&p, QStringLiteral("Desinstalar Serviço"))->click();
    QCOMPARE(tipos_vistos(), QStringList{pergunta});
    QVERIFY(!p.ocupada());
    QCOMPARE(amb_->subst.comandos(), QList<QStringList>());

    // Yes, then the password cancelled: still nothing.
    dialogos::guiao::limpar();
    dialogos::guiao::proxima_resposta(true);
    dialogos::guiao::proxima_senha(std::nullopt);
    teste::botao(&p, QStringLiteral("Desinstalar Serviço"))->click();
    aguardar_tudo();
    const QString senha = QStringLiteral("senha|Acesso restrito|Senha para desinstalar serviço:");
    QCOMPARE(tipos_vistos(), (QStringList{pergunta, senha}));
    QVERIFY(!p.ocupada());
    QCOMPARE(amb_->subst.comandos(), QList<QStringList>());

    // Yes and a password: stop, then remove through nssm.
    dialogos::guiao::limpar();
    dialogos::guiao::proxima_resposta(true);
    dialogos::guiao::proxima_senha(QStringLiteral("qualquer"));
    // Slow enough to see the command under way once the password is checked.
    amb_->subst.definir_demora(QStringLiteral("net"), QStringLiteral("stop"), 1);
    teste::botao(&p, QStringLiteral("Desinstalar Serviço"))->click();
    QTRY_COMPARE(p.saida()->toPlainText(), QStringLiteral("A executar: desinstalar..."));
    QCOMPARE(tipos_vistos(), (QStringList{pergunta, senha}));
    QTRY_VERIFY_WITH_TIMEOUT(!p.ocupada(), 30000);
    aguardar_tudo();
    QCOMPARE(p.saida()->toPlainText(), QStringLiteral("Service \"Halvane\" removed successfully!"));
    QCOMPARE(amb_->subst.comandos().mid(0, 2),
             QList<QStringList>(
                 {{"net", "stop", NOME}, {teste::definicoes().pastas.nssm_exe(), "remove", NOME, "confirm"}}));
    QCOMPARE(p.rotulo_estado()->text(), QStringLiteral("Nao instalado"));
}

void TestePaginaServico::fechar_janela_durante_comando()
{
    amb_->subst.definir_estado(QStringLiteral("STOPPED"));
    amb_->subst.definir_demora(QStringLiteral("net"), QStringLiteral("start"), 1.5);
    JanelaVelmora janela(teste::contexto());
    janela.show();
    QVERIFY(QTest::qWaitForWindowExposed(&janela));
    PaginaServico* p = teste::unico<PaginaServico>(&janela);

    teste::botao(p, QStringLiteral("Iniciar"))->click();
    QVERIFY(p->ocupada());
    QVERIFY(!janela.close());
    QVERIFY(janela.isVisible());
    QVERIFY2(p->saida()->toPlainText().startsWith(QStringLiteral("A executar: iniciar...\n\n"
                                                                 "O comando ainda está a terminar.")),
             qPrintable(p->saida()->toPlainText()));
    // Asking again does not repeat the notice.
    QVERIFY(!janela.close());
    QCOMPARE(p->saida()->toPlainText().count(QStringLiteral("ainda está a terminar")), 1);

    QTRY_VERIFY_WITH_TIMEOUT(!janela.isVisible(), 30000);
    QCOMPARE(amb_->subst.estado(), QStringLiteral("RUNNING"));
    QCOMPARE(p->saida()->toPlainText(), QStringLiteral("The Halvane service is starting.\n"
                                                       "The Halvane service was started successfully."));
    QVERIFY(!p->ocupada());
    VERIFICAR_CONFORME(*p);
}

void TestePaginaServico::destruir_pagina_durante_comando()
{
    amb_->subst.definir_estado(QStringLiteral("STOPPED"));
    amb_->subst.definir_demora(QStringLiteral("net"), QStringLiteral("start"), 1);
    // Has no parent, so the test alone decides when it is destroyed.
    auto* p = new PaginaServico(teste::contexto());
    p->executar(OperacaoServico::Iniciar);
    QCOMPARE(p->em_curso(), std::optional(OperacaoServico::Iniciar));
    delete p; // waits for the command, which ends on its own

    // Checked right after the delete with no wait between, so the destructor itself must have
    // lasted until the service was started.
    QCOMPARE(amb_->subst.estado(), QStringLiteral("RUNNING"));
    QCOMPARE(de(amb_->subst.comandos(), QStringLiteral("net")), QList<QStringList>({{"net", "start", NOME}}));
}

void TestePaginaServico::leitura_antiga_data()
{
    QTest::addColumn<OperacaoServico>("op");
    QTest::addColumn<bool>("durante"); // the reading asked while the command runs, else just before it
    QTest::addColumn<QString>("saida");
    QTest::addColumn<QString>("estado");

    const QString iniciado = QStringLiteral("The Halvane service is starting.\n"
                                            "The Halvane service was started successfully.");
    QTest::newRow("antes de iniciar") << OperacaoServico::Iniciar << false << iniciado << "A correr";
    QTest::newRow("durante iniciar") << OperacaoServico::Iniciar << true << iniciado << "A correr";
    QTest::newRow("antes de desinstalar")
        << OperacaoServico::Desinstalar << false << "Service \"Halvane\" removed successfully!"
        << "Nao instalado";
}

// A reading that ends after a command must not cover the command's result.
void TestePaginaServico::leitura_antiga()
{
    QFETCH(OperacaoServico, op);
    QFETCH(bool, durante);
    QFETCH(QString, saida);
    QFETCH(QString, estado);
    amb_->subst.instalar_nssm();
    amb_->subst.definir_estado(QStringLiteral("STOPPED"));
    dialogos::guiao::proxima_senha(QStringLiteral("qualquer"));
    PaginaServico p(teste::contexto());
    {
        // Every sc query waits until the command has ended.
        amb_->subst.reter(QStringLiteral("sc"), QStringLiteral("query"), true);
        // Releases sc even when a check below fails and returns early. The guard is in the inner
        // block and the page outside it, so no query is still held when the page is destroyed.
        const auto soltar =
            qScopeGuard([this] { amb_->subst.reter(QStringLiteral("sc"), QStringLiteral("query"), false); });
        // The two orders cover a reading overtaken by a later command and one requested in the
        // middle of a command; in both it is still pending when the command ends.
        if (durante) {
            p.executar(op);
            QVERIFY(p.ocupada());
            p.verificar();
        } else {
            p.verificar();
            p.executar(op);
        }
        QTRY_COMPARE_WITH_TIMEOUT(p.saida()->toPlainText(), saida, 30000);
        // The page is free again although sc is still held, so a pending state reading does not
        // count as busy.
        QVERIFY(!p.ocupada());
    }
    aguardar_tudo();
    // The delayed reading has finished by now. It would normally write sc's answer to the output
    // area, and here it has to be discarded in favour of the command's text.
    QCOMPARE(p.saida()->toPlainText(), saida);
    QCOMPARE(p.rotulo_estado()->text(), estado);
    VERIFICAR_CONFORME(p);
}

void TestePaginaServico::dialogos_reais()
{
    dialogos::guiao::desativar();
    amb_->subst.instalar_nssm();
    amb_->subst.definir_estado(QStringLiteral("STOPPED"));

    // Answers whatever modal dialog is up, in the order they open.
    QStringList passos;
    QTimer robo;
    connect(&robo, &QTimer::timeout, [&passos] {
        QWidget* m = QApplication::activeModalWidget();
        if (!m || !m->isVisible())
            return;
        if (QApplication::overrideCursor())
            passos << QStringLiteral("cursor de espera com dialogo aberto");
        if (auto* caixa = qobject_cast<QMessageBox*>(m)) {
            passos << QStringLiteral("%1|%2").arg(caixa->windowTitle(), caixa->text());
            if (QAbstractButton* sim = caixa->button(QMessageBox::Yes))
                sim->click();
            else
                caixa->reject(); // an unexpected box: recorded, and out of the way
        } else if (auto* entrada = qobject_cast<QInputDialog*>(m)) {
            auto* linha = entrada->findChild<QLineEdit*>();
            passos << QStringLiteral("%1|%2|%3")
                          .arg(entrada->windowTitle(), entrada->labelText(),
                               linha->echoMode() == QLineEdit::Password ? "oculta" : "visivel");
            QTest::keyClicks(linha, QStringLiteral("qualquer"));
            entrada->accept();
        }
    });
    robo.start(50);

    JanelaVelmora janela(teste::contexto());
    janela.show();
    QVERIFY(QTest::qWaitForWindowExposed(&janela));
    PaginaServico* p = teste::unico<PaginaServico>(&janela);
    QCOMPARE(passos, QStringList());

    teste::botao(p, QStringLiteral("Desinstalar Serviço"))->click();
    QTRY_COMPARE(passos.size(), 2);
    robo.stop();
    QCOMPARE(passos, (QStringList{QStringLiteral("Confirmar|Parar e remover o servico 'Halvane'?"),
                                  QStringLiteral("Acesso restrito|Senha para desinstalar serviço:|oculta")}));
    aguardar_tudo();
    QCOMPARE(p->saida()->toPlainText(), QStringLiteral("Service \"Halvane\" removed successfully!"));
    QCOMPARE(amb_->subst.estado(), QString());
}

// Provides main() with a QApplication, which the widgets need. The include after it brings in the
// meta-object code of a Q_OBJECT class declared in a source file; without it the program does not
// link.
QTEST_MAIN(TestePaginaServico)
#include "test_pagina_servico.moc"
