#include "apoio/aguardar.h"
#include "apoio/base_teste.h"
#include "apoio/central_teste.h"
#include "apoio/proxy_falhas.h"
#include "apoio/substitutos.h"
#include "base/categorias.h"
#include "base/definicoes.h"
#include "db_local/db_local.h"
#include "db_online/db_online.h"
#include "tuneis/config_frpc.h"
#include "ui/dialog_proxy.h"
#include "ui/dialogos.h"
#include "ui/janela_velmora.h"
#include "ui/pagina_config.h"
#include "ui/pagina_servico.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QQueue>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QtTest>
#include <atomic>
#include <thread>

using db_local::Tunel;
using dialogos::Tipo;

namespace {

const QString SERVIDOR = QStringLiteral("203.0.113.7");
const QString TOKEN = QStringLiteral("tok-central");
const QString SENHA = QStringLiteral("segredo");

Tunel tunel(const QString& nome, int porta, const QString& categoria, const QString& ip, int porta_local,
            const QString& empresa = QStringLiteral("ACME"))
{
    return Tunel{nome, porta, QStringLiteral("tcp"), categoria, empresa, ip, porta_local};
}

// What the operator types into the tunnel dialog. Null texts leave a field
// as the dialog shows it.
struct Preenche
{
    QString empresa;
    QString categoria;
    QString ip;
    int porta_local = 0;
    bool aceitar = true;
};

Preenche preenche(const QString& empresa, const QString& categoria, const QString& ip, int porta_local = 0)
{
    Preenche p;
    p.empresa = empresa;
    p.categoria = categoria;
    p.ip = ip;
    p.porta_local = porta_local;
    return p;
}

Preenche cancelar()
{
    Preenche p;
    p.aceitar = false;
    return p;
}

// What the dialog showed when it opened.
struct VistoDialogo
{
    QString titulo;
    QString empresa;
    bool empresa_fixa = false;
    QString porta_remota;
    QString nome;
    bool sem_cursor_espera = false;
};

// Answers the page's tunnel dialogs as an operator would: fills the real
// dialog and clicks its OK button (or cancels) once it runs modally.
class Operador : public QObject
{
public:
    explicit Operador(PaginaConfig* pagina) { connect(pagina, &PaginaConfig::dialogo_aberto, this, &Operador::abrir); }

    QQueue<Preenche> fila;
    QList<VistoDialogo> vistos;

private:
    void abrir(DialogProxy* d)
    {
        vistos.append({d->windowTitle(), d->campo_empresa()->text(), d->campo_empresa()->isReadOnly(),
                       d->campo_porta_remota()->text(), d->campo_nome()->text(),
                       QApplication::overrideCursor() == nullptr});
        const Preenche r = fila.isEmpty() ? cancelar() : fila.dequeue();
        if (!r.empresa.isNull() && !d->campo_empresa()->isReadOnly())
            d->campo_empresa()->setText(r.empresa);
        if (!r.categoria.isEmpty())
            d->campo_tipo()->setCurrentText(r.categoria);
        if (!r.ip.isNull())
            d->campo_ip()->setText(r.ip);
        if (r.porta_local > 0)
            d->campo_porta_local()->setValue(r.porta_local);
        const bool aceitar = r.aceitar;
        QTimer::singleShot(0, d, [d, aceitar] {
            QPointer<DialogProxy> vivo(d);
            if (aceitar) {
                d->botoes()->button(QDialogButtonBox::Ok)->click();
                // The operation runs with the dialog open: until its answer.
                (void)QTest::qWaitFor([vivo] { return !vivo || !vivo->isVisible() || vivo->isEnabled(); }, 60000);
            }
            if (vivo && vivo->isVisible()) // refused: never hang the test
                vivo->reject();
        });
    }
};

QString texto_local(const Tunel& t)
{
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
        .arg(t.porta)
        .arg(t.categoria, t.empresa, t.nome, t.ip_local)
        .arg(t.porta_local)
        .arg(t.tipo);
}

QStringList textos_locais(const QList<Tunel>& ts)
{
    QStringList r;
    for (const Tunel& t : ts)
        r << texto_local(t);
    return r;
}

} // namespace

class TestePaginaConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(central_.pronta(), qPrintable(central_.erro())); }
    void init();
    void cleanup();

    void tabela();
    void adicionar_primeiro_e_segundo();
    void adicionar_hkv();
    void porta_proposta_data();
    void porta_proposta();
    void recusas_data();
    void recusas();
    void servico_parado_data();
    void servico_parado();
    void passo_lento_nao_congela();
    void servico_e_tuneis_excluem_se_data();
    void servico_e_tuneis_excluem_se();
    void editar_cm_para_rt();
    void editar_sem_mudar();
    void selecao_data();
    void selecao();
    void recusa_mantem_o_dialogo_data();
    void recusa_mantem_o_dialogo();
    void editar_valor_guardado_longo();
    void remover_data();
    void remover();
    void erro_local_ao_adicionar();
    void loja_ilegivel();
    void erro_local_ao_editar_mantem_a_central();
    void falha_central_avisada_data();
    void falha_central_avisada();
    void resposta_perdida_avisada_data();
    void resposta_perdida_avisada();
    void sincronizar_sem_alteracoes();
    void sincronizar_importa_e_actualiza();
    void sincronizar_importacoes_data();
    void sincronizar_importacoes();
    void sincronizar_passa_conflito_local();
    void sincronizar_muitas_linhas();
    void maquina_bloqueada_data();
    void maquina_bloqueada();
    void editar_tunel_removido_entretanto();
    void caminho_de_um_utilizador_novo();

private:
    // A base folder, the stand-in service (stopped) and a store with these
    // tunnels, registered centrally under this machine when asked.
    void preparar(const QList<Tunel>& tuneis = {}, bool registar = true);
    void registar_central(const Tunel& t);
    QStringList centrais();
    int id_central(int porta);
    QStringList locais() { return textos_locais(teste::loja().listar_tuneis()); }
    QByteArray toml() { return base_->ler(QStringLiteral("VelmoraCT.toml")); }
    QByteArray toml_de(const QList<Tunel>& ts) { return tuneis::montar_toml(SERVIDOR, TOKEN, ts); }
    QList<dialogos::Visto> vistos() { return dialogos::guiao::vistos(); }
    void selecionar(PaginaConfig& p, const QString& nome);

    CentralTeste central_;
    std::unique_ptr<BaseTeste> base_;
    std::unique_ptr<Substitutos> subs_;
};

void TestePaginaConfig::init()
{
    dialogos::guiao::ativar();
    dialogos::guiao::limpar();
    central_.limpar();
    central_.definir_acesso(TOKEN, QVariant(), SENHA);
}

void TestePaginaConfig::cleanup()
{
    // What a page left behind ends before the next test's folders.
    aguardar_tudo();
    central_.executar(QStringLiteral("DROP TRIGGER IF EXISTS recusa_registo"));
    central_.executar(QStringLiteral("DROP TRIGGER IF EXISTS recusa_remocao"));
    subs_.reset();
    base_.reset();
    dialogos::guiao::desativar();
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void TestePaginaConfig::preparar(const QList<Tunel>& tuneis, bool registar)
{
    base_ = std::make_unique<BaseTeste>();
    base_->escrever_ini(SERVIDOR, QString(), BaseTeste::central_de(central_));
    subs_ = std::make_unique<Substitutos>(*base_);
    subs_->definir_estado(QStringLiteral("STOPPED"));
    teste::loja().inicializar();
    for (const Tunel& t : tuneis) {
        teste::loja().adicionar_tunel(t);
        if (registar)
            registar_central(t);
    }
    QVERIFY(!tuneis::gerar_toml(teste::contexto()).bloqueado);
    QList<Tunel> por_porta = tuneis;
    std::sort(por_porta.begin(), por_porta.end(), [](const Tunel& a, const Tunel& b) { return a.porta < b.porta; });
    QCOMPARE(toml(), toml_de(por_porta));
}

void TestePaginaConfig::registar_central(const Tunel& t)
{
    QVERIFY(central_.executar(
        QStringLiteral("INSERT INTO velmora (tipo, nome, porta, criador, fingerprint, ip_local, porta_local) "
                       "VALUES (?, ?, ?, 'eu', ?, ?, ?)"),
        {t.categoria, t.nome, t.porta, db_online::fingerprint(), t.ip_local, t.porta_local}));
}

// "port category name owner address device-port"; owner "eu" is this machine.
QStringList TestePaginaConfig::centrais()
{
    QStringList r;
    const QString eu = db_online::fingerprint();
    for (const QVariantMap& l : central_.linhas(QStringLiteral(
             "SELECT tipo, nome, porta, fingerprint, ip_local, porta_local FROM velmora ORDER BY porta"))) {
        r << QStringLiteral("%1 %2 %3 %4 %5 %6")
                 .arg(l.value("porta").toString(), l.value("tipo").toString(), l.value("nome").toString(),
                      l.value("fingerprint").toString() == eu ? QStringLiteral("eu") : QStringLiteral("outra"),
                      l.value("ip_local").isNull() ? QStringLiteral("NULL") : l.value("ip_local").toString(),
                      l.value("porta_local").isNull() ? QStringLiteral("NULL") : l.value("porta_local").toString());
    }
    return r;
}

int TestePaginaConfig::id_central(int porta)
{
    const QList<QVariantMap> l = central_.linhas(QStringLiteral("SELECT id FROM velmora WHERE porta=?"), {porta});
    return l.isEmpty() ? -1 : l.first().value("id").toInt();
}

void TestePaginaConfig::selecionar(PaginaConfig& p, const QString& nome)
{
    for (int i = 0; i < p.proxies().size(); ++i) {
        if (p.proxies()[i].nome == nome) {
            p.tabela()->selectRow(i);
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no row ") + nome));
}

void TestePaginaConfig::tabela()
{
    preparar({tunel("ACME_RT", 27030, "RT", "10.0.0.3", 8001), tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000)}, false);
    PaginaConfig p(teste::contexto());
    aguardar_tudo();
    QTableWidget* t = p.tabela();
    QCOMPARE(t->columnCount(), 6);
    QStringList cabecalhos;
    for (int c = 0; c < 6; ++c)
        cabecalhos << t->horizontalHeaderItem(c)->text();
    QCOMPARE(cabecalhos, (QStringList{"Empresa", "Tipo", "Nome", "IP Local", "Porta Remota", "Estado"}));
    // Each column sized to its content and by the operator; the state takes the rest.
    QVERIFY(t->horizontalHeader()->stretchLastSection());
    for (int c = 0; c < 6; ++c)
        QCOMPARE(t->horizontalHeader()->sectionResizeMode(c), QHeaderView::Interactive);
    QVERIFY(t->verticalHeader()->isHidden());
    QCOMPARE(t->selectionBehavior(), QAbstractItemView::SelectRows);

    // Store order: ascending remote port.
    QCOMPARE(t->rowCount(), 2);
    // Without a reader of frpc's log the state is left empty.
    const QList<QStringList> esperado{{"ACME", "CM", "ACME_CM", "10.0.0.2", "27021", ""},
                                      {"ACME", "RT", "ACME_RT", "10.0.0.3", "27030", ""}};
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 6; ++c) {
            QTableWidgetItem* item = t->item(r, c);
            QCOMPARE(item->text(), esperado[r][c]);
            QCOMPARE(item->toolTip(), esperado[r][c]);
            QCOMPARE(item->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            const Qt::Alignment h = (c == 1 || c == 4) ? Qt::AlignHCenter : Qt::AlignLeft;
            QCOMPARE(Qt::Alignment(item->textAlignment()), h | Qt::AlignVCenter);
        }
    }
    QCOMPARE(p.proxies().first().nome, QStringLiteral("ACME_CM"));

    QCOMPARE(p.findChild<QLabel*>(QStringLiteral("titulo"))->text(), QStringLiteral("Configuração Pertula"));
    QCOMPARE(p.findChild<QLabel*>(QStringLiteral("sub"))->text(), QStringLiteral("Proxies:"));
    QCOMPARE(p.botao_adicionar()->objectName(), QStringLiteral("primario"));
    QCOMPARE(p.botao_editar()->objectName(), QStringLiteral("secundario"));
    QCOMPARE(p.botao_sincronizar()->objectName(), QStringLiteral("aviso"));
    QCOMPARE(p.botao_remover()->objectName(), QStringLiteral("perigo"));

    // A double-click on a row edits that tunnel.
    Operador op(&p);
    op.fila << cancelar();
    dialogos::guiao::proxima_senha(SENHA);
    p.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p));
    QWidget* vp = t->viewport();
    const QPoint ponto = t->visualItemRect(t->item(1, 2)).center();
    QTest::mouseClick(vp, Qt::LeftButton, {}, ponto);
    QTest::mouseDClick(vp, Qt::LeftButton, {}, ponto);
    aguardar_tudo();
    QCOMPARE(op.vistos.size(), 1);
    QCOMPARE(op.vistos[0].titulo, QStringLiteral("Editar túnel"));
    QCOMPARE(op.vistos[0].porta_remota, QStringLiteral("27030"));
    QCOMPARE(t->item(1, 2)->text(), QStringLiteral("ACME_RT")); // not edited in place

    // A tunnel added elsewhere shows on the next refresh.
    teste::loja().adicionar_tunel(tunel("X_HKV", 27040, "HKV", "10.0.0.9", 80, "X"));
    p.atualizar();
    aguardar_tudo();
    QCOMPARE(t->rowCount(), 3);
    QCOMPARE(t->item(2, 2)->text(), QStringLiteral("X_HKV"));
}

void TestePaginaConfig::adicionar_primeiro_e_segundo()
{
    preparar();
    PaginaConfig p(teste::contexto());
    aguardar_tudo();
    Operador op(&p);

    op.fila << preenche("ACME", "CM", " 192.168.1.10 ");
    dialogos::guiao::proxima_senha(SENHA);
    aguardar(p.adicionar());
    QCOMPARE(op.vistos.size(), 1);
    QCOMPARE(op.vistos[0].titulo, QStringLiteral("Adicionar túnel"));
    QVERIFY(!op.vistos[0].empresa_fixa);
    QCOMPARE(op.vistos[0].empresa, QString());
    QCOMPARE(op.vistos[0].porta_remota, QStringLiteral("27021"));
    QVERIFY(op.vistos[0].sem_cursor_espera);
    const QList<dialogos::Visto> v = vistos();
    QCOMPARE(v.size(), 1); // the password prompt only
    QCOMPARE(v[0].tipo, Tipo::Senha);
    QCOMPARE(v[0].texto, QStringLiteral("Senha para adicionar túnel:"));

    const Tunel cm = tunel("ACME_CM", 27021, "CM", "192.168.1.10", 8000);
    QCOMPARE(locais(), textos_locais({cm}));
    QCOMPARE(centrais(), QStringList{"27021 CM ACME_CM eu 192.168.1.10 8000"});
    QCOMPARE(toml(), toml_de({cm}));
    QCOMPARE(p.tabela()->rowCount(), 1);

    // The second takes the first one's company, read-only; another company
    // typed in is ignored.
    op.fila << preenche("OUTRA", "RT", "192.168.1.11");
    dialogos::guiao::proxima_senha(SENHA);
    aguardar(p.adicionar());
    QCOMPARE(op.vistos.size(), 2);
    QVERIFY(op.vistos[1].empresa_fixa);
    QCOMPARE(op.vistos[1].empresa, QStringLiteral("ACME"));
    QCOMPARE(op.vistos[1].nome, QStringLiteral("ACME_CM"));
    QCOMPARE(op.vistos[1].porta_remota, QStringLiteral("27022"));

    const Tunel rt = tunel("ACME_RT", 27022, "RT", "192.168.1.11", 8001);
    QCOMPARE(locais(), textos_locais({cm, rt}));
    QCOMPARE(centrais(),
             (QStringList{"27021 CM ACME_CM eu 192.168.1.10 8000", "27022 RT ACME_RT eu 192.168.1.11 8001"}));
    QCOMPARE(toml(), toml_de({cm, rt}));
    QCOMPARE(p.tabela()->rowCount(), 2);
    QCOMPARE(vistos().size(), 2);
}

void TestePaginaConfig::adicionar_hkv()
{
    preparar({tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000)});
    PaginaConfig p(teste::contexto());
    aguardar_tudo();
    Operador op(&p);
    op.fila << preenche(QString(), "HKV", "192.168.1.64", 554);
    dialogos::guiao::proxima_senha(SENHA);
    aguardar(p.adicionar());
    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    const Tunel hkv = tunel("ACME_HKV_64", 27022, "HKV", "192.168.1.64", 554);
    QCOMPARE(locais(), textos_locais({cm, hkv}));
    QCOMPARE(centrais(),
             (QStringList{"27021 CM ACME_CM eu 10.0.0.2 8000", "27022 HKV ACME_HKV_64 eu 192.168.1.64 554"}));
    QCOMPARE(toml(), toml_de({cm, hkv}));
}

void TestePaginaConfig::porta_proposta_data()
{
    QTest::addColumn<int>("centrais_ate"); // other machines hold 27021 up to this port (0: none)
    QTest::addColumn<QList<int>>("locais");
    QTest::addColumn<int>("proposta");

    QTest::newRow("tudo livre") << 0 << QList<int>{} << 27021;
    QTest::newRow("a central acima das locais") << 27022 << QList<int>{27021} << 27023;
    QTest::newRow("passa as locais") << 27021 << QList<int>{27022, 27023, 27025} << 27024;
    // Every port taken: the lowest, which the availability check then refuses.
    QTest::newRow("todas ocupadas") << 27998 << QList<int>{27999} << 27021;
}

// The central lowest free port, moved past ports the store already uses
// (tunnels registered nowhere else), never beyond 27999.
void TestePaginaConfig::porta_proposta()
{
    QFETCH(int, centrais_ate);
    QFETCH(QList<int>, locais);
    QFETCH(int, proposta);

    QList<Tunel> ts;
    for (int porta : locais)
        ts << tunel(QStringLiteral("L%1").arg(porta), porta, "", "10.0.0.1", 80);
    preparar(ts, false);
    if (centrais_ate > 0)
        QVERIFY(central_.executar(
            QStringLiteral("INSERT INTO velmora (tipo, nome, porta, fingerprint) "
                           "WITH RECURSIVE p(n) AS (SELECT 27021 UNION ALL SELECT n + 1 FROM p WHERE n < ?) "
                           "SELECT 'CM', CONCAT('O', n), n, 'outra' FROM p"),
            {centrais_ate}));

    PaginaConfig p(teste::contexto());

    aguardar_tudo();
    Operador op(&p);
    op.fila << cancelar();
    dialogos::guiao::proxima_senha(SENHA);
    aguardar(p.adicionar());
    QCOMPARE(op.vistos.size(), 1);
    QCOMPARE(op.vistos[0].porta_remota, QString::number(proposta));
}

void TestePaginaConfig::recusas_data()
{
    QTest::addColumn<QString>("operacao");
    QTest::addColumn<QString>("caso");
    QTest::addColumn<int>("tipo");
    QTest::addColumn<QString>("titulo");
    QTest::addColumn<QString>("inicio"); // the text starts so
    QTest::addColumn<QString>("fim");    // and ends so

    const QString activo = QStringLiteral("Pare o serviço antes de modificar os túneis.\n\nSeparador Serviço → Parar.");
    const QString sem_ligacao = QStringLiteral("Sem ligação ao servidor central:\n");
    const QString so_com_ligacao =
        QStringLiteral("\n\nNão é possível adicionar túneis sem ligação ao servidor central.");
    for (const char* op : {"adicionar", "editar", "remover", "sincronizar"}) {
        QTest::addRow("%s: serviço a correr", op)
            << op << "a_correr" << int(Tipo::Aviso) << "Serviço activo" << activo << activo;
    }
    for (const char* op : {"adicionar", "editar", "remover"}) {
        QTest::addRow("%s: senha errada", op) << op << "senha_errada" << int(Tipo::Critico) << "Acesso negado"
                                              << "Senha incorrecta."
                                              << "";
        QTest::addRow("%s: versão antiga", op)
            << op << "versao" << int(Tipo::Critico) << "Versão incompatível"
            << "Esta versão do Velmora (7.012) não é suportada.\nVersão mínima necessária: 9.0"
            << "";
    }
    for (const char* op : {"adicionar", "editar"}) {
        QTest::addRow("%s: sem ligação", op)
            << op << "sem_ligacao" << int(Tipo::Critico) << "Sem ligação" << sem_ligacao << so_com_ligacao;
        QTest::addRow("%s: cancelado", op) << op << "cancelado" << int(Tipo::Senha) << "Acesso restrito"
                                           << ""
                                           << "";
    }
    QTest::newRow("sincronizar: sem ligação")
        << "sincronizar"
        << "sem_ligacao" << int(Tipo::Aviso) << "Sem ligação" << sem_ligacao << "";
    QTest::newRow("sincronizar: bloqueada")
        << "sincronizar"
        << "bloqueada" << int(Tipo::Critico) << "Acesso bloqueado"
        << "Esta maquina esta sem acesso, contacte o administrador!\nNão é possível sincronizar."
        << "";
    QTest::newRow("adicionar: nome de outra máquina") << "adicionar"
                                                      << "nome_de_outra" << int(Tipo::Aviso) << "Duplicado"
                                                      << "Nome 'ACME_RT' já está registado (porta 27500)."
                                                      << "";
    QTest::newRow("adicionar: limite da categoria")
        << "adicionar"
        << "limite" << int(Tipo::Aviso) << "Limite atingido"
        << "Esta máquina já tem um túnel 'RT_Web' registado:\n'VELHO_RT_Web' na porta 27601."
        << "";
    QTest::newRow("editar: nome de outra máquina") << "editar"
                                                   << "nome_de_outra" << int(Tipo::Aviso) << "Duplicado"
                                                   << "Nome 'ACME_RT' já está registado (porta 27500)."
                                                   << "";
    QTest::newRow("remover: resposta não") << "remover"
                                           << "nao" << int(Tipo::Pergunta) << "Confirmar"
                                           << "Remover proxy 'ACME_CM' (porta 27021)?"
                                           << "";
}

// Every refusal leaves the store, the central table and the file exactly as
// they were.
void TestePaginaConfig::recusas()
{
    QFETCH(QString, operacao);
    QFETCH(QString, caso);
    QFETCH(int, tipo);
    QFETCH(QString, titulo);
    QFETCH(QString, inicio);
    QFETCH(QString, fim);

    preparar({tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000)});
    // A row of this machine the store lacks: a synchronisation that went on
    // would import it.
    central_.inserir("CM_Web", "ACME_CM_Web", 27600, db_online::fingerprint(), caso == "bloqueada" ? 1 : 0, "10.0.0.6",
                     7007);
    central_.inserir("RT", "ACME_RT", 27500, "outra");
    if (caso == "limite")
        central_.inserir("RT_Web", "VELHO_RT_Web", 27601, db_online::fingerprint());
    if (caso == "a_correr")
        subs_->definir_estado(QStringLiteral("RUNNING"));
    if (caso == "sem_ligacao")
        base_->escrever_ini(SERVIDOR, QString(), BaseTeste::central_recusada());
    if (caso == "versao")
        central_.definir_acesso(TOKEN, "9.0", SENHA);
    if (caso != "cancelado")
        dialogos::guiao::proxima_senha(caso == "senha_errada" ? QStringLiteral("errada") : SENHA);

    const QStringList locais_antes = locais();
    const QStringList centrais_antes = centrais();
    const int id_antes = id_central(27021);
    const QByteArray toml_antes = toml();

    PaginaConfig p(teste::contexto());

    aguardar_tudo();
    Operador op(&p);
    op.fila << preenche(QString(), caso == "limite" ? "RT_Web" : "RT", "10.0.0.3");
    selecionar(p, "ACME_CM");
    if (operacao == "adicionar")
        aguardar(p.adicionar());
    else if (operacao == "editar")
        aguardar(p.editar());
    else if (operacao == "remover")
        aguardar(p.remover());
    else
        aguardar(p.sincronizar());

    const QList<dialogos::Visto> v = vistos();
    QVERIFY(!v.isEmpty());
    QCOMPARE(int(v.last().tipo), tipo);
    QCOMPARE(v.last().titulo, titulo);
    QVERIFY2(v.last().texto.startsWith(inicio) && v.last().texto.endsWith(fim), qPrintable(v.last().texto));
    if (caso == "a_correr") {
        QCOMPARE(v.size(), 1); // no password asked
        QVERIFY(op.vistos.isEmpty());
    }
    if (caso == "sem_ligacao" && operacao != "sincronizar")
        QCOMPARE(op.vistos.size(), 1); // the gate lets the operator through, the check refuses

    QCOMPARE(locais(), locais_antes);
    QCOMPARE(centrais(), centrais_antes);
    QCOMPARE(id_central(27021), id_antes);
    QCOMPARE(toml(), toml_antes);
    QCOMPARE(p.tabela()->rowCount(), 1);
}

void TestePaginaConfig::servico_parado_data()
{
    QTest::addColumn<QString>("estado");
    QTest::addColumn<QString>("recusa"); // the box's title, empty when it goes on
    QTest::newRow("running") << "RUNNING"
                             << "Serviço activo";
    QTest::newRow("stopped") << "STOPPED"
                             << "";
    QTest::newRow("paused") << "PAUSED"
                            << "";
    QTest::newRow("not_found") << ""
                               << "";
    // Starting or stopping: it may be reading the file any moment now.
    QTest::newRow("inicio pendente") << "START_PENDING"
                                     << "Estado do serviço desconhecido";
    QTest::newRow("paragem pendente") << "STOP_PENDING"
                                      << "Estado do serviço desconhecido";
}

void TestePaginaConfig::servico_parado()
{
    QFETCH(QString, estado);
    QFETCH(QString, recusa);
    preparar();
    subs_->definir_estado(estado);
    PaginaConfig p(teste::contexto());
    aguardar_tudo();
    QCOMPARE(aguardar(p.servico_parado()), recusa.isEmpty());
    QCOMPARE(vistos().size(), recusa.isEmpty() ? 0 : 1);
    if (!recusa.isEmpty()) {
        QCOMPARE(vistos()[0].tipo, Tipo::Aviso);
        QCOMPARE(vistos()[0].titulo, recusa);
    }
}

// sc answers slowly: the wait cursor is up meanwhile and gone afterwards.
// A slow step (sc, then a silent central server) runs off the interface
// thread: a timer on it keeps ticking, the page's buttons are off under the
// wait cursor, and clicks meanwhile start nothing.
void TestePaginaConfig::passo_lento_nao_congela()
{
    ServidorMudo mudo;
    preparar();
    base_->escrever_ini(SERVIDOR, QString(), BaseTeste::central_muda(mudo.porta()));
    subs_->definir_demora(QStringLiteral("sc"), QString(), 2.5);
    PaginaConfig p(teste::contexto());
    aguardar_tudo();
    p.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p));
    subs_->limpar_comandos();
    dialogos::guiao::proxima_senha(std::nullopt); // the prompt is cancelled: nothing changes

    QElapsedTimer relogio;
    qint64 ultimo = 0;
    qint64 maior = 0;
    bool cursor = false;
    bool desactivada = false;
    int cliques = 0;
    QTimer t;
    t.setInterval(10);
    connect(&t, &QTimer::timeout, &p, [&] {
        const qint64 agora = relogio.elapsed();
        maior = qMax(maior, agora - ultimo);
        ultimo = agora;
        const QCursor* c = QApplication::overrideCursor();
        cursor = cursor || (c && c->shape() == Qt::WaitCursor);
        desactivada = desactivada || !p.botao_adicionar()->isEnabled();
        if (cliques < 5 && !p.botao_adicionar()->isEnabled()) {
            QTest::mouseClick(p.botao_adicionar(), Qt::LeftButton);
            ++cliques;
        }
    });
    relogio.start();
    t.start();
    aguardar(p.adicionar());
    t.stop();

    QVERIFY(cursor);
    QVERIFY(desactivada);
    QCOMPARE(cliques, 5);
    // sc on this thread would hold it for 2.5 s, the central server for 5 s.
    QVERIFY2(maior < 2000, qPrintable(QString::number(maior)));
    QVERIFY2(relogio.elapsed() >= (db_online::TIMEOUT - 1) * 1000, qPrintable(QString::number(relogio.elapsed())));
    // One operation only: one state query and one password prompt.
    QCOMPARE(subs_->comandos().size(), 1);
    QCOMPARE(vistos().size(), 1);
    QCOMPARE(vistos()[0].tipo, Tipo::Senha);
    QVERIFY(p.botao_adicionar()->isEnabled());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void TestePaginaConfig::servico_e_tuneis_excluem_se_data()
{
    QTest::addColumn<bool>("servico_primeiro");
    QTest::newRow("alteracao durante um comando do servico") << true;
    QTest::newRow("comando do servico durante uma alteracao") << false;
}

// A service command and a tunnel change exclude each other: the second is
// refused at once, in a box, and changes nothing; once the first has ended
// the guard is free again.
void TestePaginaConfig::servico_e_tuneis_excluem_se()
{
    QFETCH(bool, servico_primeiro);
    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    preparar({cm});
    JanelaVelmora janela(teste::contexto());
    PaginaConfig* config = janela.pagina_config();
    PaginaServico* servico = janela.pagina_servico();
    aguardar_tudo();
    const QByteArray antes = toml();
    dialogos::guiao::limpar();

    QFuture<void> primeiro;
    if (servico_primeiro) {
        subs_->definir_demora(QStringLiteral("net"), QStringLiteral("start"), 1.5);
        primeiro = servico->executar(OperacaoServico::Iniciar);
        QVERIFY(servico->ocupada());
        selecionar(*config, cm.nome);
        QVERIFY(config->remover().isFinished());
    } else {
        // The change waits on sc for the service's state.
        subs_->definir_demora(QStringLiteral("sc"), QString(), 1.5);
        dialogos::guiao::proxima_senha(std::nullopt);
        primeiro = config->adicionar();
        QVERIFY(!primeiro.isFinished());
        aguardar(servico->executar(OperacaoServico::Iniciar));
        QVERIFY(!servico->ocupada());
    }
    const QString quem = servico_primeiro ? tuneis::OCUPADO_SERVICO : tuneis::OCUPADO_TUNEIS;
    QCOMPARE(vistos().size(), 1);
    QCOMPARE(vistos()[0].tipo, Tipo::Aviso);
    QCOMPARE(vistos()[0].texto, quem + QStringLiteral("\n\nTente de novo quando terminar."));
    QVERIFY(!primeiro.isFinished());

    aguardar(primeiro);
    aguardar_tudo();
    QCOMPARE(locais(), textos_locais({cm}));
    QCOMPARE(toml(), antes);
    QCOMPARE(subs_->estado(), servico_primeiro ? QStringLiteral("RUNNING") : QStringLiteral("STOPPED"));

    // Free again: the other one now goes as far as the password.
    subs_->definir_demora(QStringLiteral("sc"), QString(), 0);
    dialogos::guiao::limpar();
    dialogos::guiao::proxima_senha(std::nullopt);
    subs_->definir_estado(QStringLiteral("STOPPED"));
    if (servico_primeiro)
        aguardar(config->remover());
    else
        aguardar(servico->executar(OperacaoServico::Parar));
    QCOMPARE(vistos().size(), 1);
    QCOMPARE(vistos()[0].tipo, Tipo::Senha);
}

void TestePaginaConfig::editar_cm_para_rt()
{
    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    const Tunel hkv = tunel("ACME_HKV_7", 27022, "HKV", "10.0.0.7", 554);
    preparar({cm, hkv});
    const int id_antes = id_central(27021);
    PaginaConfig p(teste::contexto());
    aguardar_tudo();
    Operador op(&p);
    op.fila << preenche("NAO_MUDA", "RT", "10.0.0.20");
    dialogos::guiao::proxima_senha(SENHA);
    selecionar(p, "ACME_CM");
    aguardar(p.editar());

    QCOMPARE(op.vistos.size(), 1);
    QCOMPARE(op.vistos[0].titulo, QStringLiteral("Editar túnel"));
    QVERIFY(op.vistos[0].empresa_fixa);
    QCOMPARE(op.vistos[0].porta_remota, QStringLiteral("27021"));
    QCOMPARE(op.vistos[0].nome, QStringLiteral("ACME_CM"));
    QCOMPARE(vistos().size(), 1);
    QCOMPARE(vistos()[0].texto, QStringLiteral("Senha para editar túnel:"));

    const Tunel rt = tunel("ACME_RT", 27021, "RT", "10.0.0.20", 8001);
    QCOMPARE(locais(), textos_locais({rt, hkv}));
    QCOMPARE(centrais(), (QStringList{"27021 RT ACME_RT eu 10.0.0.20 8001", "27022 HKV ACME_HKV_7 eu 10.0.0.7 554"}));
    QVERIFY(id_central(27021) != id_antes); // removed and registered again
    QCOMPARE(toml(), toml_de({rt, hkv}));
    QCOMPARE(p.tabela()->item(0, 2)->text(), QStringLiteral("ACME_RT"));
}

// Same name and port: no central removal, the row is updated in place and
// the file written again.
void TestePaginaConfig::editar_sem_mudar()
{
    const Tunel hkv = tunel("ACME_HKV_7", 27022, "HKV", "10.0.0.7", 554);
    preparar({hkv});
    central_.executar(QStringLiteral("UPDATE velmora SET ip_local=NULL, porta_local=NULL, criador='antigo'"));
    base_->escrever(QStringLiteral("VelmoraCT.toml"), "antigo\r\n");
    const int id_antes = id_central(27022);
    PaginaConfig p(teste::contexto());
    aguardar_tudo();
    Operador op(&p);
    op.fila << Preenche();
    dialogos::guiao::proxima_senha(SENHA);
    selecionar(p, "ACME_HKV_7");
    aguardar(p.editar());

    QCOMPARE(op.vistos.size(), 1);
    QCOMPARE(locais(), textos_locais({hkv}));
    QCOMPARE(centrais(), QStringList{"27022 HKV ACME_HKV_7 eu 10.0.0.7 554"});
    QCOMPARE(id_central(27022), id_antes);
    QCOMPARE(toml(), toml_de({hkv}));
    QCOMPARE(vistos().size(), 1);
}

void TestePaginaConfig::selecao_data()
{
    QTest::addColumn<QString>("operacao");
    QTest::addColumn<QString>("caso");
    QTest::addColumn<QString>("alvo"); // the tunnel acted on; empty: "Selecione um proxy primeiro."

    for (const char* op : {"editar", "remover"}) {
        // A fresh page highlights nothing, and its current cell is no choice.
        QTest::addRow("%s: página nova", op) << op << "nova"
                                             << "";
        QTest::addRow("%s: seleção limpa", op) << op << "limpa"
                                               << "";
        // The selected tunnel moved down a row when the list was read again.
        QTest::addRow("%s: recarregada", op) << op << "recarregada"
                                             << "ACME_RT";
        QTest::addRow("%s: o selecionado desapareceu", op) << op << "desapareceu"
                                                           << "";
    }
}

// "Editar" and "Remover" act on the highlighted row only; with none they
// say so before asking for the password.
void TestePaginaConfig::selecao()
{
    QFETCH(QString, operacao);
    QFETCH(QString, caso);
    QFETCH(QString, alvo);

    preparar({tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000), tunel("ACME_RT", 27030, "RT", "10.0.0.3", 8001)});
    PaginaConfig p(teste::contexto());
    aguardar_tudo();
    p.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p));
    Operador op(&p);
    op.fila << cancelar();
    if (caso == "limpa") {
        selecionar(p, "ACME_RT");
        p.tabela()->clearSelection();
    } else if (caso == "recarregada") {
        selecionar(p, "ACME_RT");
        teste::loja().adicionar_tunel(tunel("ACME_RT_Web", 27025, "RT_Web", "10.0.0.4", 9007));
        aguardar(p.carregar());
        QCOMPARE(p.tabela()->rowCount(), 3);
    } else if (caso == "desapareceu") {
        selecionar(p, "ACME_RT");
        QVERIFY(teste::loja().remover_tunel(QStringLiteral("ACME_RT")));
        aguardar(p.carregar());
    }
    dialogos::guiao::proxima_senha(SENHA);
    dialogos::guiao::proxima_resposta(false);
    const QStringList antes = locais();
    if (operacao == "editar")
        aguardar(p.editar());
    else
        aguardar(p.remover());

    const QList<dialogos::Visto> v = vistos();
    QVERIFY(!v.isEmpty());
    if (alvo.isEmpty()) {
        QCOMPARE(v.size(), 1);
        QCOMPARE(v[0].tipo, Tipo::Informacao);
        QCOMPARE(v[0].titulo, QStringLiteral("Velmora"));
        QCOMPARE(v[0].texto, QStringLiteral("Selecione um proxy primeiro."));
        QVERIFY(op.vistos.isEmpty());
    } else if (operacao == "editar") {
        QCOMPARE(v[0].tipo, Tipo::Senha);
        QCOMPARE(op.vistos.size(), 1);
        QCOMPARE(op.vistos[0].nome, alvo);
    } else {
        QCOMPARE(v.last().tipo, Tipo::Pergunta);
        QVERIFY2(v.last().texto.contains(QLatin1Char('\'') + alvo + QLatin1Char('\'')), qPrintable(v.last().texto));
    }
    QCOMPARE(locais(), antes);
}

void TestePaginaConfig::recusa_mantem_o_dialogo_data()
{
    QTest::addColumn<QString>("caso");
    QTest::addColumn<QString>("titulo");
    QTest::newRow("nome de outra máquina") << "duplicado"
                                           << "Duplicado";
    QTest::newRow("limite da categoria") << "limite"
                                         << "Limite atingido";
    QTest::newRow("sem ligação") << "sem_ligacao"
                                 << "Sem ligação";
}

// A refusal the operator can mend is told over the open dialog, which keeps
// every value typed; a second OK in the same action needs no new password.
void TestePaginaConfig::recusa_mantem_o_dialogo()
{
    QFETCH(QString, caso);
    QFETCH(QString, titulo);

    preparar({tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000)});
    if (caso == "duplicado")
        central_.inserir("RT", "ACME_RT", 27500, "outra");
    if (caso == "limite")
        central_.inserir("RT", "VELHO_RT", 27601, db_online::fingerprint());
    // The server gone, and back while the dialog stays open: a proxy in
    // front of it, for the settings stay as the page was given them.
    std::optional<ProxyFalhas> proxy;
    if (caso == "sem_ligacao") {
        proxy.emplace(central_.host(), central_.porta());
        BaseTeste::Central c = BaseTeste::central_de(central_);
        c.porta = proxy->porta();
        base_->escrever_ini(SERVIDOR, QString(), c);
        proxy->falhar(ProxyFalhas::Falha::Desligado);
    }
    PaginaConfig p(teste::contexto());
    aguardar_tudo();
    struct Visto
    {
        bool aberto = false;
        QString categoria, ip, nome;
        int caixas = 0;
    } depois_da_recusa;
    connect(&p, &PaginaConfig::dialogo_aberto, &p, [&](DialogProxy* d) {
        d->campo_tipo()->setCurrentText(QStringLiteral("RT"));
        d->campo_ip()->setText(QStringLiteral("10.0.0.3"));
        QTimer::singleShot(0, d, [&, d] {
            d->botoes()->button(QDialogButtonBox::Ok)->click();
            (void)QTest::qWaitFor([d] { return !d->isVisible() || d->isEnabled(); }, 60000);
            depois_da_recusa = {d->isVisible(), d->campo_tipo()->currentText(), d->campo_ip()->text(),
                                d->campo_nome()->text(), int(vistos().size())};
            if (!d->isVisible())
                return;
            // Mended in the same dialog: another category, or the server back.
            if (caso == "sem_ligacao")
                proxy->falhar(ProxyFalhas::Falha::Nenhuma);
            else
                d->campo_tipo()->setCurrentText(QStringLiteral("RT_Web"));
            QPointer<DialogProxy> vivo(d);
            d->botoes()->button(QDialogButtonBox::Ok)->click();
            (void)QTest::qWaitFor([vivo] { return !vivo || !vivo->isVisible() || vivo->isEnabled(); }, 60000);
            if (vivo && vivo->isVisible())
                vivo->reject();
        });
    });
    dialogos::guiao::proxima_senha(SENHA);
    aguardar(p.adicionar());

    QVERIFY(depois_da_recusa.aberto);
    QCOMPARE(depois_da_recusa.categoria, QStringLiteral("RT"));
    QCOMPARE(depois_da_recusa.ip, QStringLiteral("10.0.0.3"));
    QCOMPARE(depois_da_recusa.nome, QStringLiteral("ACME_RT"));
    const QList<dialogos::Visto> v = vistos();
    QCOMPARE(depois_da_recusa.caixas, 2);
    QCOMPARE(v[0].tipo, Tipo::Senha);
    QCOMPARE(v[1].titulo, titulo);
    QCOMPARE(v.size(), 2); // the password once, the refusal once, then done
    const QString mudado = caso == "sem_ligacao" ? QStringLiteral("ACME_RT") : QStringLiteral("ACME_RT_Web");
    QCOMPARE(p.proxies().size(), 2);
    QCOMPARE(p.proxies()[1].nome, mudado);
}

// A company stored longer than the dialog's limit is shown and kept whole:
// the edit changes the device address only, not the name.
void TestePaginaConfig::editar_valor_guardado_longo()
{
    const QString empresa(base::EMPRESA_MAX + 8, QLatin1Char('E'));
    const Tunel hkv = tunel(empresa + "_HKV_7", 27022, "HKV", "10.0.0.7", 554, empresa);
    preparar({hkv});
    PaginaConfig p(teste::contexto());
    aguardar_tudo();
    Operador op(&p);
    op.fila << preenche(QString(), QString(), "10.1.0.7");
    dialogos::guiao::proxima_senha(SENHA);
    selecionar(p, hkv.nome);
    const int id_antes = id_central(27022);
    aguardar(p.editar());

    QCOMPARE(op.vistos.size(), 1);
    QCOMPARE(op.vistos[0].empresa, empresa);
    QCOMPARE(vistos().size(), 1);
    const Tunel novo = tunel(hkv.nome, 27022, "HKV", "10.1.0.7", 554, empresa);
    QCOMPARE(locais(), textos_locais({novo}));
    QCOMPARE(id_central(27022), id_antes); // no central rename
    QCOMPARE(centrais(), QStringList{QStringLiteral("27022 HKV %1 eu 10.1.0.7 554").arg(hkv.nome)});
}

void TestePaginaConfig::remover_data()
{
    QTest::addColumn<QString>("nome");
    QTest::newRow("simples") << QStringLiteral("ACME_CM");
    QTest::newRow("marcas de formato no nome") << QStringLiteral("A%1 %2_CM"); // shown verbatim
}

void TestePaginaConfig::remover()
{
    QFETCH(QString, nome);
    const Tunel cm = tunel(nome, 27021, "CM", "10.0.0.2", 8000);
    const Tunel rt = tunel("ACME_RT", 27022, "RT", "10.0.0.3", 8001);
    preparar({cm, rt});
    central_.inserir("CM", "OUTRA_CM", 27100, "outra");
    PaginaConfig p(teste::contexto());
    aguardar_tudo();
    dialogos::guiao::proxima_senha(SENHA);
    dialogos::guiao::proxima_resposta(true);
    selecionar(p, nome);
    aguardar(p.remover());

    const QList<dialogos::Visto> v = vistos();
    QCOMPARE(v.size(), 2);
    QCOMPARE(v[0].texto, QStringLiteral("Senha para remover túnel:"));
    QCOMPARE(v[1].tipo, Tipo::Pergunta);
    QCOMPARE(v[1].texto, QStringLiteral("Remover proxy '%1' (porta 27021)?").arg(nome));
    QCOMPARE(locais(), textos_locais({rt}));
    QCOMPARE(centrais(), (QStringList{"27022 RT ACME_RT eu 10.0.0.3 8001", "27100 CM OUTRA_CM outra NULL NULL"}));
    QCOMPARE(toml(), toml_de({rt}));
    QCOMPARE(p.tabela()->rowCount(), 1);
}

// A name the store holds but the central registry does not: the store
// refuses it. The page says so with SQLite's words, registers nothing
// centrally, and goes on working.
void TestePaginaConfig::erro_local_ao_adicionar()
{
    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    preparar({cm}, false);
    PaginaConfig p(teste::contexto());
    aguardar_tudo();
    Operador op(&p);
    op.fila << preenche(QString(), "CM", "10.0.0.5");
    dialogos::guiao::proxima_senha(SENHA);
    aguardar(p.adicionar());

    QList<dialogos::Visto> v = vistos();
    QCOMPARE(v.size(), 2);
    QCOMPARE(v[1].tipo, Tipo::Critico);
    QCOMPARE(v[1].titulo, QStringLiteral("Erro"));
    QVERIFY2(
        v[1].texto.startsWith(QStringLiteral("Não foi possível adicionar o túnel.\n\nErro na base de dados local:\n")),
        qPrintable(v[1].texto));
    QVERIFY2(v[1].texto.contains(QStringLiteral("UNIQUE constraint failed: tuneis.nome")), qPrintable(v[1].texto));
    QCOMPARE(locais(), textos_locais({cm}));
    QCOMPARE(centrais(), QStringList());
    QCOMPARE(toml(), toml_de({cm}));

    // Still usable: the next add goes through.
    dialogos::guiao::limpar();
    op.fila << preenche(QString(), "RT", "10.0.0.6");
    dialogos::guiao::proxima_senha(SENHA);
    aguardar(p.adicionar());
    const Tunel rt = tunel("ACME_RT", 27022, "RT", "10.0.0.6", 8001);
    QCOMPARE(locais(), textos_locais({cm, rt}));
    QCOMPARE(centrais(), QStringList{"27022 RT ACME_RT eu 10.0.0.6 8001"});
    QCOMPARE(toml(), toml_de({cm, rt}));
}

// A store that cannot be read at all: every step says so and nothing else
// changes; the page never takes the program down.
void TestePaginaConfig::loja_ilegivel()
{
    preparar();
    central_.inserir("CM", "ACME_CM", 27021, db_online::fingerprint(), 0, "10.0.0.2", 8000);
    base_->escrever(QStringLiteral("Velmora.db"), QByteArray("isto nao e uma base de dados SQLite\n").repeated(100));
    const QByteArray antes = toml();
    const QString ilegivel = QStringLiteral("file is not a database");

    PaginaConfig p(teste::contexto());

    aguardar_tudo();
    QList<dialogos::Visto> v = vistos();
    QCOMPARE(v.size(), 1);
    QCOMPARE(v[0].tipo, Tipo::Critico);
    QVERIFY2(v[0].texto.startsWith(QStringLiteral("Não foi possível ler os túneis.\n\nErro na base de dados local:\n")),
             qPrintable(v[0].texto));
    QVERIFY2(v[0].texto.contains(ilegivel), qPrintable(v[0].texto));
    QCOMPARE(p.tabela()->rowCount(), 0);

    dialogos::guiao::limpar();
    dialogos::guiao::proxima_senha(SENHA);
    aguardar(p.adicionar());
    v = vistos();
    QCOMPARE(v.size(), 2);
    QVERIFY2(v[1].texto.startsWith(QStringLiteral("Não foi possível adicionar o túnel.")) &&
                 v[1].texto.contains(ilegivel),
             qPrintable(v[1].texto));

    dialogos::guiao::limpar();
    aguardar(p.sincronizar());
    v = vistos();
    QCOMPARE(v.size(), 2); // the stop, then the reload that cannot read either
    QVERIFY2(v[0].texto.startsWith(QStringLiteral("A sincronização parou em 'ACME_CM'.")) &&
                 v[0].texto.contains(ilegivel) && v[0].texto.endsWith(QStringLiteral("Nenhuma alteração foi feita.")),
             qPrintable(v[0].texto));
    QVERIFY(v[1].texto.startsWith(QStringLiteral("Não foi possível ler os túneis.")));
    QCOMPARE(toml(), antes);
    QCOMPARE(centrais(), QStringList{"27021 CM ACME_CM eu 10.0.0.2 8000"});
}

// The local update fails (the new name is a local tunnel the registry does
// not know): the former central row must still be there, holding the port.
void TestePaginaConfig::erro_local_ao_editar_mantem_a_central()
{
    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    const Tunel rt = tunel("ACME_RT", 27030, "RT", "10.0.0.3", 8001);
    preparar({cm, rt}, false);
    registar_central(cm);
    const int id_antes = id_central(27021);
    const QStringList centrais_antes = centrais();
    PaginaConfig p(teste::contexto());
    aguardar_tudo();
    Operador op(&p);
    op.fila << preenche(QString(), "RT", QString());
    dialogos::guiao::proxima_senha(SENHA);
    selecionar(p, "ACME_CM");
    aguardar(p.editar());

    const QList<dialogos::Visto> v = vistos();
    QCOMPARE(v.size(), 2);
    QCOMPARE(v[1].tipo, Tipo::Critico);
    QVERIFY2(
        v[1].texto.startsWith(QStringLiteral("Não foi possível editar o túnel.\n\nErro na base de dados local:\n")),
        qPrintable(v[1].texto));
    QVERIFY2(v[1].texto.contains(QStringLiteral("UNIQUE constraint failed: tuneis.nome")), qPrintable(v[1].texto));
    QCOMPARE(locais(), textos_locais({cm, rt}));
    QCOMPARE(centrais(), centrais_antes);
    QCOMPARE(id_central(27021), id_antes);
    QCOMPARE(toml(), toml_de({cm, rt}));
    QCOMPARE(p.tabela()->rowCount(), 2);
}

void TestePaginaConfig::falha_central_avisada_data()
{
    QTest::addColumn<QString>("operacao");
    QTest::addColumn<QString>("falha"); // registo, remocao, ligacao
    QTest::addColumn<QString>("mensagem");

    QTest::newRow("adicionar: registo recusado") << "adicionar"
                                                 << "registo"
                                                 << "Erro ao registar na BD central:\n";
    QTest::newRow("editar: registo recusado") << "editar"
                                              << "registo"
                                              << "Erro ao registar na BD central:\n";
    QTest::newRow("editar: remoção recusada") << "editar"
                                              << "remocao"
                                              << "Erro ao remover da BD central:\n";
    QTest::newRow("remover: remoção recusada") << "remover"
                                               << "remocao"
                                               << "Erro ao remover da BD central:\n";
    QTest::newRow("remover: sem ligação") << "remover"
                                          << "ligacao"
                                          << "Erro ao remover da BD central:\n";
}

void TestePaginaConfig::resposta_perdida_avisada_data()
{
    QTest::addColumn<QString>("operacao");
    QTest::addColumn<QStringList>("ficam"); // local tunnel names
    QTest::newRow("adicionar") << "adicionar" << QStringList{"ACME_CM", "ACME_RT"};
    QTest::newRow("remover") << "remover" << QStringList{};
}

// The answer to COMMIT is lost: the operator is told the change stands and
// the registry will follow, and the table shows what was done.
void TestePaginaConfig::resposta_perdida_avisada()
{
    QFETCH(QString, operacao);
    QFETCH(QStringList, ficam);
    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    preparar({cm});
    ProxyFalhas proxy(central_.host(), central_.porta());
    BaseTeste::Central c = BaseTeste::central_de(central_);
    c.host = QStringLiteral("127.0.0.1");
    c.porta = proxy.porta();
    base_->escrever_ini(SERVIDOR, QString(), c);
    proxy.falhar(ProxyFalhas::Falha::PerderCommit);

    PaginaConfig p(teste::contexto());
    aguardar_tudo();
    Operador op(&p);
    op.fila << preenche(QString(), "RT", "10.0.0.3");
    dialogos::guiao::proxima_senha(SENHA);
    dialogos::guiao::proxima_resposta(true);
    selecionar(p, "ACME_CM");
    if (operacao == "adicionar")
        aguardar(p.adicionar());
    else
        aguardar(p.remover());

    const QList<dialogos::Visto> v = vistos();
    QVERIFY(!v.isEmpty());
    QCOMPARE(v.last().tipo, Tipo::Aviso);
    QCOMPARE(v.last().titulo, QStringLiteral("BD central"));
    QVERIFY2(v.last().texto.startsWith(QStringLiteral("A BD central não confirmou a alteração de ")),
             qPrintable(v.last().texto));
    QVERIFY2(v.last().texto.endsWith(
                 QStringLiteral("\n\nA alteração local foi mantida. A BD central será acertada logo que responda.")),
             qPrintable(v.last().texto));
    QStringList nomes;
    for (int i = 0; i < p.tabela()->rowCount(); ++i)
        nomes << p.tabela()->item(i, 2)->text();
    QCOMPARE(nomes, ficam);
    QCOMPARE(teste::loja().listar_pendentes().size(), 1);
}

// The central write fails after the local change. An add or an edit is
// undone: the store, the registry and the file stay as they were, so that no
// port is used here and free centrally. A removal keeps the local change and
// the file follows the store. Either way the operator reads the returned text.
void TestePaginaConfig::falha_central_avisada()
{
    QFETCH(QString, operacao);
    QFETCH(QString, falha);
    QFETCH(QString, mensagem);

    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    preparar({cm});
    const QStringList centrais_antes = centrais();
    const QByteArray toml_antes = toml();
    if (falha == "registo")
        QVERIFY(central_.executar(QStringLiteral("CREATE TRIGGER recusa_registo BEFORE INSERT ON velmora FOR EACH "
                                                 "ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'registo recusado'")));
    if (falha == "remocao")
        QVERIFY(central_.executar(QStringLiteral("CREATE TRIGGER recusa_remocao BEFORE DELETE ON velmora FOR EACH "
                                                 "ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'remocao recusada'")));
    if (falha == "ligacao")
        base_->escrever_ini(SERVIDOR, QString(), BaseTeste::central_recusada());

    PaginaConfig p(teste::contexto());

    aguardar_tudo();
    Operador op(&p);
    op.fila << preenche(QString(), "RT", "10.0.0.3");
    dialogos::guiao::proxima_senha(SENHA);
    dialogos::guiao::proxima_resposta(true);
    selecionar(p, "ACME_CM");

    const bool desfeito = operacao != "remover";
    if (operacao == "adicionar")
        aguardar(p.adicionar());
    else if (operacao == "editar")
        aguardar(p.editar());
    else
        aguardar(p.remover());

    const QList<dialogos::Visto> v = vistos();
    QVERIFY(!v.isEmpty());
    QCOMPARE(v.last().tipo, Tipo::Aviso);
    QCOMPARE(v.last().titulo, QStringLiteral("BD central"));
    QVERIFY2(v.last().texto.startsWith(mensagem), qPrintable(v.last().texto));
    QVERIFY2(v.last().texto.endsWith(desfeito ? QStringLiteral("\n\nNenhuma alteração foi feita.")
                                              : QStringLiteral("\n\nA alteração local foi mantida. A BD central "
                                                               "será acertada logo que responda.")),
             qPrintable(v.last().texto));
    if (falha != "ligacao")
        QVERIFY2(v.last().texto.contains(falha == "registo" ? "registo recusado" : "remocao recusada"),
                 qPrintable(v.last().texto));

    const QList<Tunel> esperado = desfeito ? QList<Tunel>{cm} : QList<Tunel>{};
    QCOMPARE(locais(), textos_locais(esperado));
    QCOMPARE(centrais(), centrais_antes);
    if (desfeito)
        QCOMPARE(toml(), toml_antes);
    else // the token from the central database, or from the file as it stood
        QCOMPARE(toml(), toml_de(esperado));
    QCOMPARE(p.tabela()->rowCount(), esperado.size());
}

void TestePaginaConfig::sincronizar_sem_alteracoes()
{
    preparar({tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000), tunel("ACME_HKV_7", 27022, "HKV", "10.0.0.7", 554)});
    central_.inserir("CM", "OUTRA_CM", 27100, "outra");
    base_->escrever(QStringLiteral("VelmoraCT.toml"), "nao reescrito\r\n");
    const QStringList antes = locais();
    PaginaConfig p(teste::contexto());
    aguardar_tudo();
    aguardar(p.sincronizar());
    const QList<dialogos::Visto> v = vistos();
    QCOMPARE(v.size(), 1); // no password
    QCOMPARE(v[0].tipo, Tipo::Informacao);
    QCOMPARE(v[0].titulo, QStringLiteral("Sincronizado"));
    QCOMPARE(v[0].texto, QStringLiteral("Sem alterações — portas já actualizadas."));
    QCOMPARE(locais(), antes);
    QCOMPARE(toml(), QByteArray("nao reescrito\r\n"));
}

void TestePaginaConfig::sincronizar_importa_e_actualiza()
{
    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    const Tunel so_local = tunel("ACME_RT", 27030, "RT", "10.0.0.3", 8001);
    preparar({cm, so_local}, false);
    const QString eu = db_online::fingerprint();
    central_.inserir("CM", "ACME_CM", 27025, eu, 0, "10.9.9.9", 9999); // only its port is adopted
    central_.inserir("HKV", "ACME_HKV_12", 27040, eu, 0, " 192.168.0.12 ", 554);
    central_.inserir("HKV", "OUTRA_HKV", 27041, "outra", 0, "192.168.0.13", 554);

    PaginaConfig p(teste::contexto());

    aguardar_tudo();
    aguardar(p.sincronizar());
    const QList<dialogos::Visto> v = vistos();
    QCOMPARE(v.size(), 1);
    QCOMPARE(v[0].titulo, QStringLiteral("Sincronizado"));
    QCOMPARE(v[0].texto, QStringLiteral("Túneis importados (1):\n  ACME_HKV_12\n\n"
                                        "Portas actualizadas (1):\n  ACME_CM: 27021\u00a0→\u00a027025\n\n"
                                        "Reinicie o serviço para aplicar."));
    const QList<Tunel> esperado{tunel("ACME_CM", 27025, "CM", "10.0.0.2", 8000), so_local,
                                tunel("ACME_HKV_12", 27040, "HKV", "192.168.0.12", 554)};
    QCOMPARE(locais(), textos_locais(esperado));
    QCOMPARE(toml(), toml_de(esperado));
    QCOMPARE(p.tabela()->rowCount(), 3);
    QCOMPARE(p.tabela()->item(0, 4)->text(), QStringLiteral("27025"));
}

void TestePaginaConfig::sincronizar_importacoes_data()
{
    QTest::addColumn<QString>("tipo");
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QVariant>("ip");
    QTest::addColumn<QVariant>("porta_local");
    QTest::addColumn<QString>("empresa");
    QTest::addColumn<QString>("ip_local");
    QTest::addColumn<int>("porta_local_local");

    QTest::newRow("RT_Web sem endereco, porta 0") << "RT_Web"
                                                  << "ACME_RT_Web" << QVariant() << QVariant(0) << "ACME"
                                                  << "127.0.0.1" << 9007;
    QTest::newRow("endereco vazio, porta nula") << "CM_Web"
                                                << "ACME_CM_Web" << QVariant("   ") << QVariant() << "ACME"
                                                << "127.0.0.1" << 7007;
    QTest::newRow("HKV com parte do endereco") << "HKV"
                                               << "ACME_HKV_10" << QVariant("192.168.1.10") << QVariant(554) << "ACME"
                                               << "192.168.1.10" << 554;
    QTest::newRow("HKV sem parte do endereco") << "HKV"
                                               << "ACME_HKV" << QVariant("10.0.0.1") << QVariant() << "ACME"
                                               << "10.0.0.1" << 80;
    QTest::newRow("HKV tres partes") << "HKV"
                                     << "A_HKV_B_HKV_10" << QVariant("10.0.0.10") << QVariant(80) << "A_HKV_B_HKV_10"
                                     << "10.0.0.10" << 80;
    QTest::newRow("nome fora da regra") << "CM"
                                        << "Livre" << QVariant("10.0.0.1") << QVariant(8000) << "Livre"
                                        << "10.0.0.1" << 8000;
    QTest::newRow("categoria desconhecida") << "XYZ"
                                            << "ACME_XYZ" << QVariant("10.0.0.1") << QVariant(0) << "ACME"
                                            << "10.0.0.1" << 80;
    QTest::newRow("categoria nula") << ""
                                    << "ACME_" << QVariant("10.0.0.1") << QVariant(0) << "ACME"
                                    << "10.0.0.1" << 80;
}

void TestePaginaConfig::sincronizar_importacoes()
{
    QFETCH(QString, tipo);
    QFETCH(QString, nome);
    QFETCH(QVariant, ip);
    QFETCH(QVariant, porta_local);
    QFETCH(QString, empresa);
    QFETCH(QString, ip_local);
    QFETCH(int, porta_local_local);

    preparar();
    central_.inserir(tipo, nome, 27050, db_online::fingerprint(), 0, ip, porta_local);
    if (tipo.isEmpty())
        central_.executar(QStringLiteral("UPDATE velmora SET tipo=''"));
    PaginaConfig p(teste::contexto());
    aguardar_tudo();
    aguardar(p.sincronizar());
    QCOMPARE(vistos().size(), 1);
    QCOMPARE(vistos()[0].texto,
             QStringLiteral("Túneis importados (1):\n  %1\n\nReinicie o serviço para aplicar.").arg(nome));
    const Tunel t = tunel(nome, 27050, tipo, ip_local, porta_local_local, empresa);
    QCOMPARE(locais(), textos_locais({t}));
    QCOMPARE(toml(), toml_de({t}));
}

// A row that clashes with a local tunnel is named with its reason and the
// rows after it are still applied; the file follows what the store holds.
void TestePaginaConfig::sincronizar_passa_conflito_local()
{
    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    const Tunel outro = tunel("ZZZ_RT", 27040, "RT", "10.0.0.4", 8001, "ZZZ");
    preparar({cm, outro}, false);
    const QString eu = db_online::fingerprint();
    // In the order received: CM (port changed), CM_Web (new), HKV (its port
    // is ZZZ_RT's locally), RT_Web (new, after the clash).
    central_.inserir("CM", "ACME_CM", 27025, eu, 0, "10.0.0.2", 8000);
    central_.inserir("CM_Web", "ACME_CM_Web", 27026, eu, 0, "10.0.0.5", 7007);
    central_.inserir("HKV", "ACME_HKV_5", 27040, eu, 0, "10.0.0.5", 80);
    central_.inserir("RT_Web", "ACME_RT_Web", 27050, eu, 0, "10.0.0.5", 9007);

    PaginaConfig p(teste::contexto());

    aguardar_tudo();
    aguardar(p.sincronizar());
    QList<dialogos::Visto> v = vistos();
    QCOMPARE(v.size(), 1);
    QCOMPARE(v[0].titulo, QStringLiteral("Sincronizado"));
    QCOMPARE(v[0].texto, QStringLiteral("Túneis importados (2):\n  ACME_CM_Web\n  ACME_RT_Web\n\n"
                                        "Portas actualizadas (1):\n  ACME_CM: 27021\u00a0→\u00a027025\n\n"
                                        "Linhas da BD central não importadas (1):\n"
                                        "  ACME_HKV_5: a porta remota 27040 é de outro túnel desta máquina\n\n"
                                        "Reinicie o serviço para aplicar."));

    const QList<Tunel> esperado{tunel("ACME_CM", 27025, "CM", "10.0.0.2", 8000),
                                tunel("ACME_CM_Web", 27026, "CM_Web", "10.0.0.5", 7007), outro,
                                tunel("ACME_RT_Web", 27050, "RT_Web", "10.0.0.5", 9007)};
    QCOMPARE(locais(), textos_locais(esperado));
    QCOMPARE(toml(), toml_de(esperado));
    QCOMPARE(p.tabela()->rowCount(), 4);

    // Again: only the clash is left to tell, and the file is not rewritten.
    dialogos::guiao::limpar();
    base_->escrever(QStringLiteral("VelmoraCT.toml"), "nao reescrito\r\n");
    aguardar(p.sincronizar());
    v = vistos();
    QCOMPARE(v.size(), 1);
    QCOMPARE(v[0].tipo, Tipo::Aviso);
    QCOMPARE(v[0].texto, QStringLiteral("Linhas da BD central não importadas (1):\n"
                                        "  ACME_HKV_5: a porta remota 27040 é de outro túnel desta máquina"));
    QCOMPARE(locais(), textos_locais(esperado));
    QCOMPARE(toml(), QByteArray("nao reescrito\r\n"));
}

// Hundreds of names: the counts in the box, the whole list in its detail,
// and the rows that could not be imported named with their reason.
void TestePaginaConfig::sincronizar_muitas_linhas()
{
    preparar();
    const QString eu = db_online::fingerprint();
    QStringList nomes;
    for (int i = 0; i < 300; ++i) {
        const QString nome = QStringLiteral("E%1_HKV_%2").arg(i, 3, 10, QLatin1Char('0')).arg(i % 250);
        central_.inserir("HKV", nome, 27021 + i, eu, 0, "10.0.0.1", 80);
        nomes << nome;
    }
    central_.inserir("CM", "Z_CM", 70000, eu, 0, "10.0.0.1", 8000);

    PaginaConfig p(teste::contexto());

    aguardar_tudo();
    aguardar(p.sincronizar());
    const QList<dialogos::Visto> v = vistos();
    QCOMPARE(v.size(), 1);
    QCOMPARE(v[0].titulo, QStringLiteral("Sincronizado"));
    QCOMPARE(v[0].texto, QStringLiteral("Túneis importados (300).\n\nLinhas da BD central não importadas (1).\n\n"
                                        "Reinicie o serviço para aplicar."));
    QVERIFY(v[0].detalhe.startsWith(QStringLiteral("Túneis importados (300):\n  E000_HKV_0\n  E001_HKV_1\n")));
    for (const QString& n : nomes)
        QVERIFY(v[0].detalhe.contains(QStringLiteral("  ") + n + QLatin1Char('\n')));
    QVERIFY2(v[0].detalhe.endsWith(QStringLiteral("Linhas da BD central não importadas (1):\n"
                                                  "  Z_CM: porta remota 70000 inválida")),
             qPrintable(v[0].detalhe.right(200)));
    QCOMPARE(p.tabela()->rowCount(), 300);
}

void TestePaginaConfig::maquina_bloqueada_data()
{
    QTest::addColumn<bool>("adicionar");
    QTest::newRow("adicionar") << true;
    QTest::newRow("editar") << false;
}

// A blocked machine can neither add nor edit, as it cannot synchronise.
void TestePaginaConfig::maquina_bloqueada()
{
    QFETCH(bool, adicionar);
    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    preparar({cm});
    QVERIFY(central_.executar(QStringLiteral("UPDATE velmora SET bloqueado=1")));
    const QStringList centrais_antes = centrais();
    const QByteArray toml_antes = toml();

    PaginaConfig p(teste::contexto());

    aguardar_tudo();
    Operador op(&p);
    op.fila << preenche(QString(), "RT", "10.0.0.3");
    dialogos::guiao::proxima_senha(SENHA);
    selecionar(p, "ACME_CM");
    if (adicionar)
        aguardar(p.adicionar());
    else
        aguardar(p.editar());

    const QList<dialogos::Visto> v = vistos();
    QVERIFY2(v.last().tipo == Tipo::Critico, qPrintable(v.last().titulo + QStringLiteral(": ") + v.last().texto));

    QCOMPARE(v.last().titulo, QStringLiteral("Acesso bloqueado"));
    QCOMPARE(v.last().texto, QStringLiteral("Esta maquina esta sem acesso, contacte o administrador!"));
    QCOMPARE(op.vistos.size(), adicionar ? 0 : 1); // a new tunnel's dialog never opens
    QCOMPARE(locais(), textos_locais({cm}));
    QCOMPARE(centrais(), centrais_antes);
    QCOMPARE(toml(), toml_antes);
}

// The tunnel went while the page showed it: nothing changes centrally, the
// operator is told and the list is read again.
void TestePaginaConfig::editar_tunel_removido_entretanto()
{
    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    preparar({cm});
    PaginaConfig p(teste::contexto());
    aguardar_tudo();
    Operador op(&p);
    op.fila << preenche(QString(), "RT", QString());
    dialogos::guiao::proxima_senha(SENHA);
    selecionar(p, "ACME_CM");
    QVERIFY(teste::loja().remover_tunel(cm.nome));
    const QStringList centrais_antes = centrais();
    aguardar(p.editar());
    const QList<dialogos::Visto> v = vistos();
    QCOMPARE(v.last().texto, QStringLiteral("O túnel já não existe; a lista foi recarregada."));
    QCOMPARE(centrais(), centrais_antes);
    QCOMPARE(p.tabela()->rowCount(), 0);
}

// The new operator's walk, through the window and its buttons.
void TestePaginaConfig::caminho_de_um_utilizador_novo()
{
    preparar();
    JanelaVelmora janela(teste::contexto());
    janela.show();
    janela.botoes_nav()[1]->click();
    aguardar_tudo();
    QCOMPARE(janela.stack()->currentIndex(), 1);
    PaginaConfig* p = janela.pagina_config();
    QCOMPARE(p->tabela()->rowCount(), 0);
    Operador op(p);
    const auto passo = [&](QPushButton* b, int senhas = 1, bool sim = false) {
        dialogos::guiao::limpar();
        for (int i = 0; i < senhas; ++i)
            dialogos::guiao::proxima_senha(SENHA);
        if (sim)
            dialogos::guiao::proxima_resposta(true);
        b->click();
        aguardar_tudo();
    };

    // 1. First tunnel: the company is typed in.
    op.fila << preenche("ACME", "CM", "192.168.1.10");
    passo(p->botao_adicionar());
    QVERIFY2(op.vistos.size() == 1, qPrintable(vistos().isEmpty() ? QString() : vistos().last().texto));
    QVERIFY(!op.vistos.last().empresa_fixa);
    Tunel cm = tunel("ACME_CM", 27021, "CM", "192.168.1.10", 8000);
    QCOMPARE(toml(), toml_de({cm}));

    // 2. Second: the company is fixed and read-only.
    op.fila << preenche(QString(), "RT_Web", "192.168.1.11");
    passo(p->botao_adicionar());
    QVERIFY(op.vistos.last().empresa_fixa);
    QCOMPARE(op.vistos.last().empresa, QStringLiteral("ACME"));
    const Tunel web = tunel("ACME_RT_Web", 27022, "RT_Web", "192.168.1.11", 9007);
    QCOMPARE(toml(), toml_de({cm, web}));

    // 3. A camera: the address part in the name, its own device port.
    op.fila << preenche(QString(), "HKV", "192.168.1.64", 8080);
    passo(p->botao_adicionar());
    QCOMPARE(op.vistos.last().nome, QStringLiteral("ACME_CM")); // as it opened
    const Tunel hkv = tunel("ACME_HKV_64", 27023, "HKV", "192.168.1.64", 8080);
    QCOMPARE(toml(), toml_de({cm, web, hkv}));
    QCOMPARE(p->tabela()->rowCount(), 3);

    // 4. The first becomes an RT, keeping its port.
    op.fila << preenche(QString(), "RT", QString());
    p->tabela()->selectRow(0);
    passo(p->botao_editar());
    const Tunel rt = tunel("ACME_RT", 27021, "RT", "192.168.1.10", 8001);
    QCOMPARE(toml(), toml_de({rt, web, hkv}));
    QCOMPARE(p->tabela()->item(0, 1)->text(), QStringLiteral("RT"));

    // 5. The web tunnel goes.
    p->tabela()->selectRow(1);
    passo(p->botao_remover(), 1, true);
    QCOMPARE(toml(), toml_de({rt, hkv}));
    QCOMPARE(centrais(),
             (QStringList{"27021 RT ACME_RT eu 192.168.1.10 8001", "27023 HKV ACME_HKV_64 eu 192.168.1.64 8080"}));

    // 6. The store is lost; the configuration follows the empty store.
    QVERIFY(QFile::remove(teste::loja().caminho()));
    teste::loja().inicializar();
    janela.botoes_nav()[1]->click();
    aguardar_tudo();
    QCOMPARE(p->tabela()->rowCount(), 0);
    QVERIFY(!tuneis::gerar_toml(teste::contexto()).bloqueado);
    QCOMPARE(toml(), toml_de({}));

    // 7. Synchronisation brings both back, company and all.
    passo(p->botao_sincronizar(), 0);
    QCOMPARE(vistos().size(), 1);
    QCOMPARE(vistos()[0].texto, QStringLiteral("Túneis importados (2):\n  ACME_HKV_64\n  ACME_RT\n\n"
                                               "Reinicie o serviço para aplicar."));
    QCOMPARE(locais(), textos_locais({rt, hkv}));
    QCOMPARE(toml(), toml_de({rt, hkv}));
    QCOMPARE(p->tabela()->rowCount(), 2);
    QCOMPARE(op.vistos.size(), 4);
    for (const VistoDialogo& d : op.vistos)
        QVERIFY(d.sem_cursor_espera);
}

QTEST_MAIN(TestePaginaConfig)
#include "test_pagina_config.moc"
