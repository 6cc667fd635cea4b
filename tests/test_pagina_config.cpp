#include "apoio/aguardar.h"
#include "apoio/base_teste.h"
#include "apoio/caixas.h"
#include "apoio/campos_proxy.h"
#include "apoio/central_teste.h"
#include "apoio/procurar.h"
#include "apoio/substitutos.h"
#include "apoio/tuneis_teste.h"
#include "base/categorias.h"
#include "base/definicoes.h"
#include "base/erros.h"
#include "db_local/db_local.h"
#include "db_online/db_online.h"
#include "tuneis/config_frpc.h"
#include "tuneis/regras.h"
#include "ui/dialogo_proxy.h"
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
#include <QMutex>
#include <QPushButton>
#include <QQueue>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QtTest>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <variant>

using db_local::Tunel;
using dialogos::Tipo;

namespace {

// The server and the token go into the setup as well as into the expected configuration file, so a
// file written by the page can be compared byte for byte. SENHA is the password that init() stores
// centrally.
const QString SERVIDOR = QStringLiteral("203.0.113.7");
const QString TOKEN = QStringLiteral("tok-central");
const QString SENHA = QStringLiteral("segredo");

// What the operator types into the tunnel dialog. Null texts leave a field
// as the dialog shows it.
struct Preenche
{
    // Null and empty differ for this text and for the IP: a null one is skipped, while an empty
    // one that is not null would clear the field. The category is skipped in both cases.
    QString empresa;
    QString categoria;
    QString ip;
    // Zero leaves the port that comes with the category. A CM tunnel added without typing a port
    // is expected with 8000, an RT with 8001.
    int porta_local = 0;
    bool aceitar = true;
};

// Builds an answer that ends with OK, since aceitar keeps its default. Passing QString() for the
// company suits a second tunnel or an edit, where the dialog already holds it.
Preenche preenche(const QString& empresa, const QString& categoria, const QString& ip, int porta_local = 0)
{
    Preenche p;
    p.empresa = empresa;
    p.categoria = categoria;
    p.ip = ip;
    p.porta_local = porta_local;
    return p;
}

// Opens and closes the dialog without pressing OK, so the operation behind it is not asked for. It
// is also what an unexpected dialog gets when no answer is queued.
Preenche cancelar()
{
    Preenche p;
    p.aceitar = false;
    return p;
}

// What the dialog showed when it opened.
struct VistoDialogo
{
    // The fields are recorded before the answer is typed in, so they hold what the page put there.
    // In an edit the name and remote port are therefore those of the old tunnel.
    QString titulo;
    QString empresa;
    bool empresa_fixa = false;
    QString porta_remota;
    QString nome;
    // True when no override cursor was set as the dialog opened: the operator must not be left
    // typing under the wait cursor of the step before it.
    bool sem_cursor_espera = false;
};

// The dialog takes OK again: its operation has answered. While it runs,
// only Cancelar is live.
bool pronto(const DialogoProxy* d) { return d->botoes()->button(QDialogButtonBox::Ok)->isEnabled(); }

// Answers the page's tunnel dialogs as an operator would: fills the real
// dialog and clicks its OK button (or cancels) once it runs modally.
class Operador : public QObject
{
public:
    // The Operador is the receiver, so the connection ends with it. Tests declare it after the
    // page and it is destroyed first. Both live on the interface thread, so abrir() runs inside
    // the signal's emission.
    explicit Operador(PaginaConfig* pagina) { connect(pagina, &PaginaConfig::dialogo_aberto, this, &Operador::abrir); }

    // One answer is taken per dialog opened, in order. The list below grows by one per dialog too,
    // so its size tells how many opened, answered or not.
    QQueue<Preenche> fila;
    QList<VistoDialogo> vistos;

private:
    void abrir(DialogoProxy* d)
    {
        // The values follow the declaration order of VistoDialogo, as the braces fill its fields
        // by position. This must stay ahead of the lines that type into the dialog.
        vistos.append({d->windowTitle(), campo::empresa(d)->text(), campo::empresa(d)->isReadOnly(),
                       campo::porta_remota(d)->text(), campo::nome(d)->text(),
                       QApplication::overrideCursor() == nullptr});
        // A dialog the test did not foresee is cancelled instead of blocking the run, and still
        // shows up in vistos, where a size check catches it.
        const Preenche r = fila.isEmpty() ? cancelar() : fila.dequeue();
        // QLineEdit::setText also writes to a read-only field, since read-only stops just the
        // user's typing. Without this check a test could change a company that the operator
        // cannot.
        if (!r.empresa.isNull() && !campo::empresa(d)->isReadOnly())
            campo::empresa(d)->setText(r.empresa);
        // The category goes in before the port because choosing one brings its own device port:
        // editing a CM on 8000 into an RT gives 8001. A typed port set earlier would be lost.
        if (!r.categoria.isEmpty())
            campo::tipo(d)->setCurrentText(r.categoria);
        if (!r.ip.isNull())
            campo::ip(d)->setText(r.ip);
        if (r.porta_local > 0)
            campo::porta_local(d)->setValue(r.porta_local);
        // Copied out of r, which is gone by the time the timer's lambda runs.
        const bool aceitar = r.aceitar;
        // A zero timer fires when the event loop next turns, by which time the dialog is running
        // modally. With d as its context, the call is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, d, [d, aceitar] {
            // The wait below runs a nested event loop in which the dialog may close and be
            // deleted. The QPointer turns null then, where the raw pointer would dangle.
            QPointer<DialogoProxy> vivo(d);
            if (aceitar) {
                // Three things end the wait that follows: the dialog is destroyed, it is hidden
                // because the operation succeeded, or its OK button is live again because the
                // operation was refused. After 60 s it gives up.
                d->botoes()->button(QDialogButtonBox::Ok)->click();
                // The operation runs with the dialog open: until its answer.
                (void)QTest::qWaitFor([vivo] { return !vivo || !vivo->isVisible() || pronto(vivo); }, 60000);
            }
            if (vivo && vivo->isVisible()) // refused: never hang the test
                vivo->reject();
        });
    }
};

// The page's tunnel operations as the test gives them: the list it reads,
// the service's state (stopped unless told) and one report per change, in
// order; what the page asked for is kept.
// Called off the interface thread.
class OperacoesDadas : public OperacoesTuneis
{
public:
    // One scripted outcome: the report handed back and, if the change is to be seen, the list
    // later readings return. The variant lets both kinds of report share one queue and so keep one
    // order.
    struct Resposta
    {
        std::variant<tuneis::RelatorioAlteracao, tuneis::RelatorioSincronizacao> relatorio;
        // nullopt leaves the current list in place, while an empty list empties it. The tests use
        // the second to show whether the page read its list again.
        std::optional<QList<Tunel>> lista; // the list read after it, when it changes
    };

    void definir_lista(const QList<Tunel>& l)
    {
        // The test sets these values on the interface thread while the page's steps read them from
        // another, so each access to the shared fields takes the lock.
        QMutexLocker bloqueio(&mutex_);
        lista_ = l;
    }
    void definir_proposta(const tuneis::Proposta& p)
    {
        QMutexLocker bloqueio(&mutex_);
        proposta_ = p;
    }
    void definir_estado(servico::EstadoServico e)
    {
        QMutexLocker bloqueio(&mutex_);
        estado_ = e;
    }
    // Queues the outcome of one coming change. Reports are not tied to an operation by name, so
    // they must be queued in the order the page will ask. An empty report stands for plain
    // success.
    void responder(const tuneis::RelatorioAlteracao& r, const std::optional<QList<Tunel>>& lista = std::nullopt)
    {
        QMutexLocker bloqueio(&mutex_);
        respostas_.enqueue({r, lista});
    }
    void responder_sincronizacao(const tuneis::RelatorioSincronizacao& r,
                                 const std::optional<QList<Tunel>>& lista = std::nullopt)
    {
        QMutexLocker bloqueio(&mutex_);
        respostas_.enqueue({r, lista});
    }
    // "adicionar <tunnel>", "editar <old> -> <new>", "remover <tunnel>",
    // "sincronizar <count>", "propor"; the list readings left out.
    QStringList pedidos() const
    {
        // Returns a copy made under the lock, so the caller can compare it while a step may still
        // be adding to the list.
        QMutexLocker bloqueio(&mutex_);
        return pedidos_;
    }

    QList<Tunel> listar() override
    {
        QMutexLocker bloqueio(&mutex_);
        return lista_;
    }
    servico::EstadoServico estado_servico() override
    {
        QMutexLocker bloqueio(&mutex_);
        return estado_;
    }
    tuneis::Proposta propor_adicao() override
    {
        QMutexLocker bloqueio(&mutex_);
        // The proposal is logged but takes nothing from the report queue. A test that queues one
        // report for an add therefore still has it after the dialog has been offered its port.
        pedidos_ << QStringLiteral("propor");
        return proposta_;
    }
    tuneis::RelatorioAlteracao adicionar(const Tunel& novo) override
    {
        return mudar<tuneis::RelatorioAlteracao>(QStringLiteral("adicionar ") + texto(novo));
    }
    tuneis::RelatorioAlteracao editar(const Tunel& antigo, const Tunel& novo) override
    {
        // The two-argument form of arg() replaces both marks in one pass, so a tunnel text that
        // itself holds a mark such as %1 is not filled in by mistake.
        return mudar<tuneis::RelatorioAlteracao>(QStringLiteral("editar %1 -> %2").arg(texto(antigo), texto(novo)));
    }
    tuneis::RelatorioAlteracao remover(const Tunel& t) override
    {
        return mudar<tuneis::RelatorioAlteracao>(QStringLiteral("remover ") + texto(t));
    }
    // The check answers the next report queued, with por_importar offered;
    // the import takes the report after it.
    void oferecer(const QList<Tunel>& por_importar)
    {
        QMutexLocker bloqueio(&mutex_);
        oferecidos_ = por_importar;
    }
    tuneis::ExameSincronizacao examinar_sincronizacao(const QList<Tunel>& locais) override
    {
        tuneis::ExameSincronizacao e;
        // mudar() takes the mutex itself and QMutex is not recursive, so the lock for oferecidos_
        // is taken only once that call has returned. Locking at the top of the method would
        // deadlock.
        e.relatorio = mudar<tuneis::RelatorioSincronizacao>(QStringLiteral("sincronizar %1").arg(locais.size()));
        QMutexLocker bloqueio(&mutex_);
        e.por_importar = oferecidos_;
        return e;
    }
    tuneis::RelatorioSincronizacao concluir_sincronizacao(const tuneis::ExameSincronizacao& e,
                                                          const QList<Tunel>& escolhidos) override
    {
        // The import logs the names chosen and hands back the report the check already carried; it
        // takes none from the queue. With nothing chosen the entry is "importar " with its
        // trailing space, which the tests expect as such.
        QStringList nomes;
        for (const Tunel& t : escolhidos)
            nomes << t.nome;
        QMutexLocker bloqueio(&mutex_);
        pedidos_ << QStringLiteral("importar %1").arg(nomes.join(QLatin1Char(',')));
        return e.relatorio;
    }

private:
    // Uses the same text form as the expectations, so a request can be compared with
    // textos_locais() of the tunnel the test had in mind.
    static QString texto(const Tunel& t) { return textos_locais({t}).first(); }
    // The shared course of a scripted change: log the request, take the next outcome, swap the
    // list if it brings one, return the report. R is the kind of report the calling operation
    // gives.
    template <class R> R mudar(const QString& pedido)
    {
        QMutexLocker bloqueio(&mutex_);
        pedidos_ << pedido;
        // With nothing queued the change gets an empty report, that is, a success with nothing to
        // tell, and the list stays as it is.
        if (respostas_.isEmpty())
            return {};
        const Resposta r = respostas_.dequeue();
        // The list is swapped before the report is returned, so a reading the page makes in
        // response already sees the new one.
        if (r.lista)
            lista_ = *r.lista;
        // get_if gives null when the queued report is of the other kind. That means the test's own
        // script is out of step with the page, so the run is aborted with the request named, not
        // left to fail somewhere later.
        const R* dado = std::get_if<R>(&r.relatorio);
        if (!dado)
            qFatal("the report queued for \"%s\" is of another operation", qPrintable(pedido));
        return *dado;
    }

    // Mutable so that the const pedidos() can lock it too.
    mutable QMutex mutex_;
    QList<Tunel> lista_;
    // Unless a test says otherwise the machine is not blocked and the port offered is 27021. The
    // first value is the blocked flag, as maquina_bloqueada sets it.
    tuneis::Proposta proposta_{false, 27021};
    servico::EstadoServico estado_ = servico::EstadoServico::Parado;
    QQueue<Resposta> respostas_;
    QStringList pedidos_;
    QList<Tunel> oferecidos_;
};

// Reports by name for the data tables.
template <class R = tuneis::RelatorioAlteracao>
R relatorio(const std::type_identity_t<std::function<void(R&)>>& preencher)
{
    // type_identity_t keeps R from being deduced from the argument, so a generic lambda converts
    // to std::function for the R named by the caller, or for RelatorioAlteracao when none is
    // named. This lets a data row set just the fields it is about.
    R r;
    preencher(r);
    return r;
}

} // namespace

// The data tables keep these types in QVariant columns, and QFETCH takes them out again. The macro
// specialises a Qt template, so it has to stand outside any namespace, after the anonymous one
// closes.
Q_DECLARE_METATYPE(tuneis::RelatorioAlteracao)
Q_DECLARE_METATYPE(tuneis::RelatorioSincronizacao)
Q_DECLARE_METATYPE(db_local::Tunel)

class TestePaginaConfig : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this once, before the other slots. If the central server could not be set up,
    // the failure here keeps the tests from running, and the server's own message is shown.
    void initTestCase() { QVERIFY2(central_.pronta(), qPrintable(central_.erro())); }
    // Runs before each test and again before each row of a data table, as cleanup() runs after
    // each, so no row sees the state left by the one before.
    void init();
    void cleanup();

    // QtTest calls the private slots by itself, in this order. A slot whose name ends in _data
    // fills the rows for the test of the same name and is not a test of its own.
    void tabela();
    void adicionar_primeiro_e_segundo();
    void adicionar_hkv();
    void porta_proposta();
    void recusas_data();
    void recusas();
    void servico_parado_data();
    void servico_parado();
    void passo_lento_nao_congela();
    void servico_e_tuneis_excluem_se_data();
    void servico_e_tuneis_excluem_se();
    void editar_data();
    void editar();
    void selecao_data();
    void selecao();
    void recusa_mantem_o_dialogo_data();
    void recusa_mantem_o_dialogo();
    void remover_data();
    void remover();
    void loja_ilegivel();
    void relatorio_contado_data();
    void relatorio_contado();
    void sincronizar_importa_e_atualiza_data();
    void sincronizar_importa_e_atualiza();
    void sincronizacao_contada_data();
    void sincronizacao_contada();
    void sincronizar_muitas_linhas();
    void maquina_bloqueada();
    void editar_tunel_removido_entretanto();
    void caminho_de_um_utilizador_novo();

private:
    // A base folder, the stand-in service (stopped) and a store with these
    // tunnels, registered centrally under this machine when asked.
    void preparar(const QList<Tunel>& tuneis = {}, bool registar = true);
    QByteArray toml() { return base_->ler(QStringLiteral("VelmoraCT.toml")); }
    // The expected file is built by the program's own writer, in the order of the list given.
    // Callers must pass the tunnels by ascending remote port, as the store lists them, or equal
    // contents compare as different.
    QByteArray toml_de(const QList<Tunel>& ts) { return tuneis::montar_toml(SERVIDOR, TOKEN, ts); }
    QList<dialogos::Visto> vistos() { return dialogos::guiao::vistos(); }
    void selecionar(PaginaConfig& p, const QString& nome);
    // A page on given operations, its list read; the gate and the password
    // stay real (the stand-in service stopped, the central password).
    std::unique_ptr<PaginaConfig> pagina_dada(const std::shared_ptr<OperacoesDadas>& ops);

    CentralTeste central_;
    std::unique_ptr<BaseTeste> base_;
    std::unique_ptr<Substitutos> subs_;
};

void TestePaginaConfig::init()
{
    // From here on the boxes are answered from the script and recorded, where a real one would
    // wait for a person. Clearing it drops any answer a previous test queued and did not use.
    dialogos::guiao::ativar();
    dialogos::guiao::limpar();
    central_.limpar();
    // The null value in the middle is the minimum version: none is demanded by default. The
    // version case in recusas() replaces it with 99.0.
    central_.definir_acesso(TOKEN, QVariant(), SENHA);
}

void TestePaginaConfig::cleanup()
{
    // What a page left behind ends before the next test's folders.
    aguardar_tudo();
    // The central server outlives the test, so a trigger left in it would go on refusing writes in
    // the tests that follow. IF EXISTS lets this run after tests that have none.
    central_.executar(QStringLiteral("DROP TRIGGER IF EXISTS recusa_registo"));
    central_.executar(QStringLiteral("DROP TRIGGER IF EXISTS recusa_remocao"));
    subs_.reset();
    base_.reset();
    dialogos::guiao::desativar();
    // Each wait cursor set must have been taken back. One left over would also spoil the cursor
    // checks of later tests, so the test that caused it fails here.
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

// Builds the starting point in order: the folder and its settings first, as the rest is found
// through them, then the stopped service, the store and its tunnels, and last the configuration
// file. With registar false the central registry stays without them.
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
            registar_central(central_, t);
    }
    // Writes the file before any page exists, so later comparisons start from a known one. The
    // check below also confirms that the store and the writer agree on the order.
    QVERIFY(!tuneis::gerar_toml(teste::contexto()).bloqueado);
    // The store lists tunnels by remote port whatever order they were added in. Given 27030 and
    // then 27021, the file is expected to have 27021 first, hence the sorted copy.
    QList<Tunel> por_porta = tuneis;
    std::sort(por_porta.begin(), por_porta.end(), [](const Tunel& a, const Tunel& b) { return a.porta < b.porta; });
    QCOMPARE(toml(), toml_de(por_porta));
}

// Finds the row by its name column, since a tunnel's row depends on the ports of the others. A
// name that is not there fails the test instead of leaving an older selection in force.
void TestePaginaConfig::selecionar(PaginaConfig& p, const QString& nome)
{
    QTableWidget* tabela = teste::unico<QTableWidget>(&p);
    for (int i = 0; i < tabela->rowCount(); ++i) {
        if (tabela->item(i, PaginaConfig::Nome)->text() == nome) {
            tabela->selectRow(i);
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no row ") + nome));
}

std::unique_ptr<PaginaConfig> TestePaginaConfig::pagina_dada(const std::shared_ptr<OperacoesDadas>& ops)
{
    // The store made here is empty and stays out of the page's list, which comes from ops. Tests
    // set the list before calling this, because the page reads it as it opens and the wait below
    // lets that reading end.
    preparar();
    auto p = std::make_unique<PaginaConfig>(teste::contexto(), nullptr, true, ops);
    aguardar_tudo();
    return p;
}

void TestePaginaConfig::tabela()
{
    // Added in descending port order, so the ascending rows checked below cannot come from the
    // order of insertion. Nothing is registered centrally, as this test does not look there.
    preparar({tunel("ACME_RT", 27030, "RT", "10.0.0.3", 8001), tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000)}, false);
    PaginaConfig p(teste::contexto());
    aguardar_tudo();
    QTableWidget* t = teste::unico<QTableWidget>(&p);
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
            // Without ItemIsEditable a double-click cannot open an editor in the cell, which
            // leaves it free to mean editing the tunnel.
            QCOMPARE(item->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            // Only the category (column 1) and the remote port (column 4) are centred; the others
            // are aligned left.
            const Qt::Alignment h = (c == 1 || c == 4) ? Qt::AlignHCenter : Qt::AlignLeft;
            QCOMPARE(Qt::Alignment(item->textAlignment()), h | Qt::AlignVCenter);
        }
    }
    QCOMPARE(teste::unico<QTableWidget>(&p)->item(0, PaginaConfig::Nome)->text(), QStringLiteral("ACME_CM"));

    QCOMPARE(p.findChild<QLabel*>(QStringLiteral("titulo"))->text(), QStringLiteral("Configuração Pertula"));
    QCOMPARE(p.findChild<QLabel*>(QStringLiteral("sub"))->text(), QStringLiteral("Proxies:"));
    QCOMPARE(teste::botao(&p, QStringLiteral("Adicionar"))->objectName(), QStringLiteral("primario"));
    QCOMPARE(teste::botao(&p, QStringLiteral("Editar"))->objectName(), QStringLiteral("secundario"));
    QCOMPARE(teste::botao(&p, QStringLiteral("Sincronizar"))->objectName(), QStringLiteral("aviso"));
    QCOMPARE(teste::botao(&p, QStringLiteral("Remover"))->objectName(), QStringLiteral("perigo"));

    // A double-click on a row edits that tunnel.
    Operador op(&p);
    // The dialog is cancelled, so the double-click can be checked without changing the tunnel or
    // the rows the test goes on to use.
    op.fila << cancelar();
    dialogos::guiao::proxima_senha(SENHA);
    p.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p));
    QWidget* vp = t->viewport();
    // visualItemRect is in the viewport's coordinates, so the events must go to the viewport, not
    // to the table. The page has to be on screen first for the rectangle to be laid out.
    const QPoint ponto = t->visualItemRect(t->item(1, 2)).center();
    // The plain click comes first, as with a real mouse, and highlights the row. Editing acts on
    // the highlighted row.
    QTest::mouseClick(vp, Qt::LeftButton, {}, ponto);
    QTest::mouseDClick(vp, Qt::LeftButton, {}, ponto);
    aguardar_tudo();
    QCOMPARE(op.vistos.size(), 1);
    QCOMPARE(op.vistos[0].titulo, QStringLiteral("Editar túnel"));
    // Port 27030 belongs to row 1, which shows that the dialog opened on the row clicked and not
    // on the first.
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

    // The address is typed with a space at each end. The store, the registry and the file are all
    // expected to hold it trimmed.
    op.fila << preenche("ACME", "CM", " 192.168.1.10 ");
    dialogos::guiao::proxima_senha(SENHA);
    aguardar(p.adicionar());
    QCOMPARE(op.vistos.size(), 1);
    QCOMPARE(op.vistos[0].titulo, QStringLiteral("Adicionar túnel"));
    QVERIFY(!op.vistos[0].empresa_fixa);
    QCOMPARE(op.vistos[0].empresa, QString());
    QCOMPARE(op.vistos[0].porta_remota, QStringLiteral("27021"));
    QVERIFY(op.vistos[0].sem_cursor_espera);
    // vistos() gathers the boxes since init() cleared them. A single entry means that a successful
    // add says nothing beyond asking for the password.
    const QList<dialogos::Visto> v = vistos();
    QCOMPARE(v.size(), 1); // the password prompt only
    QCOMPARE(v[0].tipo, Tipo::Senha);
    QCOMPARE(v[0].texto, QStringLiteral("Senha para adicionar túnel:"));

    const Tunel cm = tunel("ACME_CM", 27021, "CM", "192.168.1.10", 8000);
    QCOMPARE(locais(), textos_locais({cm}));
    // Each registry line reads port, category, name, machine, IP and device port. "eu" stands for
    // this machine's own fingerprint, so the row is checked to be registered as ours.
    QCOMPARE(centrais(central_), QStringList{"27021 CM ACME_CM eu 192.168.1.10 8000"});
    QCOMPARE(toml(), toml_de({cm}));
    QCOMPARE(teste::unico<QTableWidget>(&p)->rowCount(), 1);

    // The second takes the first one's company, read-only; another company
    // typed in is ignored.
    op.fila << preenche("OUTRA", "RT", "192.168.1.11");
    // The password is asked once per action, so the second add needs one queued of its own.
    dialogos::guiao::proxima_senha(SENHA);
    aguardar(p.adicionar());
    QCOMPARE(op.vistos.size(), 2);
    QVERIFY(op.vistos[1].empresa_fixa);
    QCOMPARE(op.vistos[1].empresa, QStringLiteral("ACME"));
    // The dialog opens with CM chosen, so the name it first shows is ACME_CM although the answer
    // then picks RT. The port offered is 27022 as 27021 is now taken.
    QCOMPARE(op.vistos[1].nome, QStringLiteral("ACME_CM"));
    QCOMPARE(op.vistos[1].porta_remota, QStringLiteral("27022"));

    const Tunel rt = tunel("ACME_RT", 27022, "RT", "192.168.1.11", 8001);
    QCOMPARE(locais(), textos_locais({cm, rt}));
    QCOMPARE(centrais(central_),
             (QStringList{"27021 CM ACME_CM eu 192.168.1.10 8000", "27022 RT ACME_RT eu 192.168.1.11 8001"}));
    QCOMPARE(toml(), toml_de({cm, rt}));
    QCOMPARE(teste::unico<QTableWidget>(&p)->rowCount(), 2);
    // Two prompts for two adds, and still no other box.
    QCOMPARE(vistos().size(), 2);
}

// A camera: the address part in the name, the device port typed.
void TestePaginaConfig::adicionar_hkv()
{
    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    const Tunel hkv = tunel("ACME_HKV_64", 27022, "HKV", "192.168.1.64", 554);
    auto ops = std::make_shared<OperacoesDadas>();
    ops->definir_lista({cm});
    ops->definir_proposta({false, 27022});
    ops->responder({}, QList<Tunel>{cm, hkv});
    auto p = pagina_dada(ops);
    Operador op(p.get());
    op.fila << preenche(QString(), "HKV", "192.168.1.64", 554);
    dialogos::guiao::proxima_senha(SENHA);
    aguardar(p->adicionar());
    QCOMPARE(ops->pedidos(), (QStringList{"propor", "adicionar " + textos_locais({hkv}).first()}));
    QCOMPARE(teste::unico<QTableWidget>(p)->rowCount(), 2);
}

// The dialog offers the proposed port, and the tunnel the operator
// confirms goes to the add as typed.
void TestePaginaConfig::porta_proposta()
{
    auto ops = std::make_shared<OperacoesDadas>();
    // A port well away from the first one, 27021, so the dialog can show 27555 only by taking it
    // from the proposal.
    ops->definir_proposta({false, 27555});
    const Tunel rt = tunel("ACME_RT", 27555, "RT", "10.0.0.3", 8001);
    ops->responder({}, QList<Tunel>{rt});
    auto p = pagina_dada(ops);
    Operador op(p.get());
    op.fila << preenche("ACME", "RT", "10.0.0.3");
    dialogos::guiao::proxima_senha(SENHA);
    aguardar(p->adicionar());

    QCOMPARE(op.vistos.size(), 1);
    QCOMPARE(op.vistos[0].porta_remota, QStringLiteral("27555"));
    QCOMPARE(ops->pedidos(), (QStringList{"propor", "adicionar " + textos_locais({rt}).first()}));
    QCOMPARE(vistos().size(), 1); // the password only
    QCOMPARE(teste::unico<QTableWidget>(p)->rowCount(), 1);
    QCOMPARE(teste::unico<QTableWidget>(p)->item(0, 4)->text(), QStringLiteral("27555"));
}

void TestePaginaConfig::recusas_data()
{
    QTest::addColumn<QString>("operacao");
    QTest::addColumn<QString>("caso");
    QTest::addColumn<QString>("caixa");       // the last box, "type|title|text"
    QTest::addColumn<QStringList>("pedidos"); // what the operations were asked

    const QString ativo = QStringLiteral("aviso|Serviço activo|Pare o serviço antes de modificar os túneis.\n\n"
                                         "Separador Serviço → Parar.");
    // A running service stops all four operations before they ask for a password, so the box is
    // the same for each and nothing is requested.
    for (const char* op : {"adicionar", "editar", "remover", "sincronizar"})
        QTest::addRow("%s: serviço a correr", op) << op << "a_correr" << ativo << QStringList();
    const QString versao = QStringLiteral("critico|Versão incompatível|Esta versão do Velmora (%1) não é suportada.\n"
                                          "Versão mínima necessária: 99.0\n\nActualize o Velmora para continuar.")
                               .arg(base::APP_VERSION);
    // Synchronising is left out here because it asks for no password, and these cases are settled
    // at or after that prompt.
    for (const char* op : {"adicionar", "editar", "remover"}) {
        QTest::addRow("%s: senha errada", op) << op << "senha_errada"
                                              << "critico|Acesso negado|Senha incorrecta." << QStringList();
        QTest::addRow("%s: versão antiga", op) << op << "versao" << versao << QStringList();
        // Cancelling says nothing more, so the last box recorded is the password prompt itself.
        QTest::addRow("%s: cancelado", op)
            << op << "cancelado" << QStringLiteral("senha|Acesso restrito|Senha para %1 túnel:").arg(op)
            << QStringList();
    }
    QTest::newRow("remover: resposta não")
        << "remover"
        << "nao"
        << "pergunta|Confirmar|Remover proxy 'ACME_CM' (porta 27021)?" << QStringList();
    // The synchronisation's refusals close it; those of an add or an edit
    // keep the dialog open (recusa_mantem_o_dialogo).
    QTest::newRow("sincronizar: sem ligação") << "sincronizar"
                                              << "sem_ligacao"
                                              << "aviso|Sem ligação|dito" << QStringList{"sincronizar 1"};
    // The synchronisation does reach the operations here: the request carries the count of tunnels
    // listed, one, and the page adds its own line to the message it got back.
    QTest::newRow("sincronizar: bloqueada")
        << "sincronizar"
        << "bloqueada"
        << "critico|Acesso bloqueado|dito\nNão é possível sincronizar." << QStringList{"sincronizar 1"};
}

// A refusal at the gate asks the operations nothing; one of theirs is told
// as it came. The list stays as it was.
void TestePaginaConfig::recusas()
{
    QFETCH(QString, operacao);
    QFETCH(QString, caso);
    QFETCH(QString, caixa);
    QFETCH(QStringList, pedidos);

    auto ops = std::make_shared<OperacoesDadas>();
    ops->definir_lista({tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000)});
    tuneis::RelatorioSincronizacao r;
    r.recusa = caso == "bloqueada" ? tuneis::Recusa::Bloqueado : tuneis::Recusa::SemLigacao;
    r.mensagem = QStringLiteral("dito");
    // The refusal comes with an empty list on purpose. If the page read its list again after being
    // refused, the table would empty, and the single row checked at the end would be gone.
    ops->responder_sincronizacao(r, QList<Tunel>{});
    if (caso == "a_correr")
        ops->definir_estado(servico::EstadoServico::ACorrer);
    // The service state had to be set before this point or before the action. The version is
    // changed after it, because preparing the folder must still go through with the access that
    // init() gave.
    auto p = pagina_dada(ops);
    if (caso == "versao")
        central_.definir_acesso(TOKEN, "99.0", SENHA);
    // In the cancelled case nothing is queued, and a prompt with no password waiting ends as
    // cancelled.
    if (caso != "cancelado")
        dialogos::guiao::proxima_senha(caso == "senha_errada" ? QStringLiteral("errada") : SENHA);
    dialogos::guiao::proxima_resposta(false);
    Operador op(p.get());
    // Queued although no dialog should open: if one did, it would be filled and accepted, and both
    // vistos and the requests would show it.
    op.fila << preenche(QString(), "RT", "10.0.0.3");
    selecionar(*p, "ACME_CM");
    if (operacao == "adicionar")
        aguardar(p->adicionar());
    else if (operacao == "editar")
        aguardar(p->editar());
    else if (operacao == "remover")
        aguardar(p->remover());
    else
        aguardar(p->sincronizar());

    const QStringList v = caixas_vistas();
    QVERIFY(!v.isEmpty());
    QCOMPARE(v.last(), caixa);
    if (caso == "a_correr")
        QCOMPARE(v.size(), 1); // no password asked
    QVERIFY(op.vistos.isEmpty());
    QCOMPARE(ops->pedidos(), pedidos);
    QCOMPARE(teste::unico<QTableWidget>(p)->rowCount(), 1);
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
    // An empty state stands for a service that is not installed. There is nothing running to read
    // the file, so the change may go on.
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
    // Set after preparar(), which puts the service to stopped.
    subs_->definir_estado(estado);
    PaginaConfig p(teste::contexto());
    aguardar_tudo();
    // The future carries the verdict: true lets a change go on. A refusal also shows exactly one
    // warning, and a go-ahead shows none.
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
    const TemposCurtos curtos(std::chrono::seconds(3)); // longer than sc's 2.5 s
    ServidorMudo mudo;
    preparar();
    // preparar() needs a central server that answers, to write its first file. Only then are the
    // settings pointed at the silent one.
    base_->escrever_ini(SERVIDOR, QString(), BaseTeste::central_muda(mudo.porta()));
    subs_->definir_demora(QStringLiteral("sc"), QString(), 2.5);
    PaginaConfig p(teste::contexto());
    aguardar_tudo();
    p.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p));
    // Drops the commands run while the page opened, so the count checked at the end belongs to the
    // add alone.
    subs_->limpar_comandos();
    dialogos::guiao::proxima_senha(std::nullopt); // the prompt is cancelled: nothing changes

    QElapsedTimer relogio;
    qint64 ultimo = 0;
    qint64 maior = 0;
    bool cursor = false;
    bool desativada = false;
    int cliques = 0;
    QTimer t;
    t.setInterval(10);
    // The timer is a pulse of the interface thread: the longest gap between two ticks is the
    // longest time the thread was held. A state query on this thread would show as a gap of about
    // 2500 ms, above the 2000 allowed.
    connect(&t, &QTimer::timeout, &p, [&] {
        const qint64 agora = relogio.elapsed();
        maior = qMax(maior, agora - ultimo);
        ultimo = agora;
        const QCursor* c = QApplication::overrideCursor();
        cursor = cursor || (c && c->shape() == Qt::WaitCursor);
        desativada = desativada || !teste::botao(&p, QStringLiteral("Adicionar"))->isEnabled();
        // Clicks only while the button is off, five times over successive ticks. Reaching five
        // also proves that the button stayed off across several ticks.
        if (cliques < 5 && !teste::botao(&p, QStringLiteral("Adicionar"))->isEnabled()) {
            QTest::mouseClick(teste::botao(&p, QStringLiteral("Adicionar")), Qt::LeftButton);
            ++cliques;
        }
    });
    relogio.start();
    t.start();
    aguardar(p.adicionar());
    t.stop();

    QVERIFY(cursor);
    QVERIFY(desativada);
    QCOMPARE(cliques, 5);
    // sc on this thread would hold it for 2.5 s, the central server for its time-out.
    QVERIFY2(maior < 2000, qPrintable(QString::number(maior)));
    // The add must have lasted about as long as the central time-out, less a second of margin.
    // Ending sooner would mean the silent server was never waited for, and the small gaps above
    // would prove little.
    const qint64 limite = std::chrono::milliseconds(db_online::tempos().limite).count();
    QVERIFY2(relogio.elapsed() >= limite - 1000, qPrintable(QString::number(relogio.elapsed())));
    // One operation only: one state query and one password prompt.
    QCOMPARE(subs_->comandos().size(), 1);
    QCOMPARE(vistos().size(), 1);
    QCOMPARE(vistos()[0].tipo, Tipo::Senha);
    QVERIFY(teste::botao(&p, QStringLiteral("Adicionar"))->isEnabled());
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
    // The window holds both pages, so they share the guard under test. Two pages built apart would
    // not show that they do.
    JanelaVelmora janela(teste::contexto());
    PaginaConfig* config = janela.pagina_config();
    PaginaServico* servico = teste::unico<PaginaServico>(&janela);
    aguardar_tudo();
    const QByteArray antes = toml();
    // Forgets whatever was shown while the window opened, so the boxes counted below come from the
    // clash alone.
    dialogos::guiao::limpar();

    QFuture<void> primeiro;
    if (servico_primeiro) {
        // The start is slowed to 1.5 s and not waited for, which leaves a stretch in which the
        // service page holds the guard.
        subs_->definir_demora(QStringLiteral("net"), QStringLiteral("start"), 1.5);
        primeiro = servico->executar(OperacaoServico::Iniciar);
        QVERIFY(servico->ocupada());
        selecionar(*config, cm.nome);
        // Already finished on return: the refusal is immediate and waits neither for the service
        // command nor for a password.
        QVERIFY(config->remover().isFinished());
    } else {
        // The change waits on sc for the service's state.
        subs_->definir_demora(QStringLiteral("sc"), QString(), 1.5);
        // Once sc has answered, the change will ask for its password. Cancelling there ends it
        // with nothing changed, so the store and the file can be compared with what they were.
        dialogos::guiao::proxima_senha(std::nullopt);
        primeiro = config->adicionar();
        QVERIFY(!primeiro.isFinished());
        aguardar(servico->executar(OperacaoServico::Iniciar));
        QVERIFY(!servico->ocupada());
    }
    // The box names whichever side holds the guard, which is the one that started first and not
    // the one refused.
    const QString quem = servico_primeiro ? tuneis::OCUPADO_SERVICO : tuneis::OCUPADO_TUNEIS;
    QCOMPARE(vistos().size(), 1);
    QCOMPARE(vistos()[0].tipo, Tipo::Aviso);
    QCOMPARE(vistos()[0].texto, quem + QStringLiteral("\n\nTente de novo quando terminar."));
    // The refusal has been told while the first operation is still under way, so it did not come
    // from waiting for it to end.
    QVERIFY(!primeiro.isFinished());

    aguardar(primeiro);
    aguardar_tudo();
    QCOMPARE(locais(), textos_locais({cm}));
    QCOMPARE(toml(), antes);
    // The first operation completes despite the clash: the start leaves the service running. In
    // the other order the refused start leaves it stopped.
    QCOMPARE(subs_->estado(), servico_primeiro ? QStringLiteral("RUNNING") : QStringLiteral("STOPPED"));

    // Free again: the other one now goes as far as the password.
    subs_->definir_demora(QStringLiteral("sc"), QString(), 0);
    dialogos::guiao::limpar();
    dialogos::guiao::proxima_senha(std::nullopt);
    // The first case left the service running, which would stop the tunnel change at the gate
    // before its password.
    subs_->definir_estado(QStringLiteral("STOPPED"));
    if (servico_primeiro)
        aguardar(config->remover());
    else
        aguardar(servico->executar(OperacaoServico::Parar));
    QCOMPARE(vistos().size(), 1);
    QCOMPARE(vistos()[0].tipo, Tipo::Senha);
}

void TestePaginaConfig::editar_data()
{
    QTest::addColumn<Tunel>("antigo");
    QTest::addColumn<QString>("empresa"); // typed; the company field is fixed
    QTest::addColumn<QString>("categoria");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<Tunel>("novo");

    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    // The remote port stays at 27021 while the category brings device port 8001 in place of 8000.
    // The company typed here must not reach the result, as the field is fixed.
    QTest::newRow("CM para RT") << cm << "NAO_MUDA"
                                << "RT"
                                << "10.0.0.20" << tunel("ACME_RT", 27021, "RT", "10.0.0.20", 8001);
    const Tunel hkv = tunel("ACME_HKV_7", 27022, "HKV", "10.0.0.7", 554);
    // Null texts change nothing in the dialog. Confirming it still asks for an edit, with the same
    // tunnel on both sides.
    QTest::newRow("sem mudar") << hkv << QString() << QString() << QString() << hkv;
    // A company stored longer than the dialog's limit is shown and kept whole.
    const QString empresa(base::EMPRESA_MAX + 8, QLatin1Char('E'));
    // The company is eight characters over the limit. The expected tunnel has it unshortened, so
    // an edit of the address must not trim what was stored.
    const Tunel longo = tunel(empresa + "_HKV_7", 27022, "HKV", "10.0.0.7", 554, empresa);
    QTest::newRow("empresa guardada longa")
        << longo << QString() << QString() << "10.1.0.7" << tunel(longo.nome, 27022, "HKV", "10.1.0.7", 554, empresa);
}

// The dialog opens on the selected tunnel, its company and port fixed; the
// edit asks for what the operator confirmed, and the edited tunnel stays
// selected under its new name.
void TestePaginaConfig::editar()
{
    QFETCH(Tunel, antigo);
    QFETCH(QString, empresa);
    QFETCH(QString, categoria);
    QFETCH(QString, ip);
    QFETCH(Tunel, novo);

    const Tunel outro = tunel("ACME_HKV_9", 27030, "HKV", "10.0.0.9", 554);
    auto ops = std::make_shared<OperacoesDadas>();
    ops->definir_lista({antigo, outro});
    // The new list puts the edited tunnel second, though it was first before. The selection can
    // end up on it only by following the tunnel's name, not its old row.
    ops->responder({}, QList<Tunel>{outro, novo});
    auto p = pagina_dada(ops);
    Operador op(p.get());
    op.fila << preenche(empresa, categoria, ip);
    dialogos::guiao::proxima_senha(SENHA);
    selecionar(*p, antigo.nome);
    aguardar(p->editar());

    QCOMPARE(op.vistos.size(), 1);
    QCOMPARE(op.vistos[0].titulo, QStringLiteral("Editar túnel"));
    QVERIFY(op.vistos[0].empresa_fixa);
    QCOMPARE(op.vistos[0].empresa, antigo.empresa);
    QCOMPARE(op.vistos[0].porta_remota, QString::number(antigo.porta));
    QCOMPARE(op.vistos[0].nome, antigo.nome);
    QCOMPARE(caixas_vistas(), QStringList{"senha|Acesso restrito|Senha para editar túnel:"});
    // Old and new joined by the arrow give the very text that editar() logs, so one comparison
    // covers both tunnels.
    QCOMPARE(ops->pedidos(), QStringList{"editar " + textos_locais({antigo, novo}).join(" -> ")});
    QCOMPARE(teste::unico<QTableWidget>(p)->item(1, 2)->text(), novo.nome);
    QVERIFY(p->selecionado());
    QCOMPARE(p->selecionado()->nome, novo.nome);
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

    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    const Tunel rt = tunel("ACME_RT", 27030, "RT", "10.0.0.3", 8001);
    auto ops = std::make_shared<OperacoesDadas>();
    ops->definir_lista({cm, rt});
    auto pagina = pagina_dada(ops);
    PaginaConfig& p = *pagina;
    p.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p));
    Operador op(&p);
    op.fila << cancelar();
    if (caso == "limpa") {
        selecionar(p, "ACME_RT");
        // Clears the highlight but not necessarily the table's current cell, which must not count
        // as a choice.
        teste::unico<QTableWidget>(&p)->clearSelection();
    } else if (caso == "recarregada") {
        selecionar(p, "ACME_RT");
        // The new tunnel takes port 27025, between the other two, so ACME_RT moves from row 1 to
        // row 2. A page that kept the row number would act on ACME_RT_Web.
        ops->definir_lista({cm, tunel("ACME_RT_Web", 27025, "RT_Web", "10.0.0.4", 9007), rt});
        aguardar(p.carregar());
        QCOMPARE(teste::unico<QTableWidget>(&p)->rowCount(), 3);
    } else if (caso == "desapareceu") {
        selecionar(p, "ACME_RT");
        ops->definir_lista({cm});
        aguardar(p.carregar());
    }
    dialogos::guiao::proxima_senha(SENHA);
    // The removal stops at its question, so the test can read which tunnel it names without
    // removing it.
    dialogos::guiao::proxima_resposta(false);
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
        // The name is looked for with its quotes, as ACME_RT is also the start of ACME_RT_Web and
        // a bare search would accept the wrong tunnel.
        QVERIFY2(v.last().texto.contains(QLatin1Char('\'') + alvo + QLatin1Char('\'')), qPrintable(v.last().texto));
    }
    QCOMPARE(ops->pedidos(), QStringList()); // cancelled, or not confirmed
}

void TestePaginaConfig::recusa_mantem_o_dialogo_data()
{
    // The refusal and the box type travel as int, since neither enum is declared as a metatype
    // here. The test casts them back.
    QTest::addColumn<int>("recusa");
    QTest::addColumn<int>("tipo");
    QTest::addColumn<QString>("titulo");
    QTest::addColumn<QString>("texto");
    QTest::newRow("nome de outra máquina") << int(tuneis::Recusa::Duplicado) << int(Tipo::Aviso) << "Duplicado"
                                           << "dito";
    QTest::newRow("limite da categoria") << int(tuneis::Recusa::Limite) << int(Tipo::Aviso) << "Limite atingido"
                                         << "dito";
    // The only one of these told as critical, and with a sentence added by the page; the other
    // texts are passed on as they came.
    QTest::newRow("sem ligação") << int(tuneis::Recusa::SemLigacao) << int(Tipo::Critico) << "Sem ligação"
                                 << "dito\n\nNão é possível adicionar túneis sem ligação ao servidor central.";
    QTest::newRow("valor que o registo não guarda") << int(tuneis::Recusa::Invalido) << int(Tipo::Aviso) << "Erro"
                                                    << "dito";
}

// A refusal the operator can mend is told over the open dialog, which keeps
// every value typed; a second OK in the same action needs no new password.
void TestePaginaConfig::recusa_mantem_o_dialogo()
{
    QFETCH(int, recusa);
    QFETCH(int, tipo);
    QFETCH(QString, titulo);
    QFETCH(QString, texto);

    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    const Tunel web = tunel("ACME_RT_Web", 27022, "RT_Web", "10.0.0.3", 9007);
    auto ops = std::make_shared<OperacoesDadas>();
    ops->definir_lista({cm});
    ops->definir_proposta({false, 27022});
    tuneis::RelatorioAlteracao recusado;
    recusado.recusa = tuneis::Recusa(recusa);
    recusado.mensagem = QStringLiteral("dito");
    // The first OK meets the refusal and the second the success, in the order queued. The list
    // changes only with the second.
    ops->responder(recusado);
    ops->responder({}, QList<Tunel>{cm, web});
    auto p = pagina_dada(ops);
    struct Visto
    {
        bool aberto = false;
        QString categoria, ip, nome;
        int caixas = 0;
    } depois_da_recusa;
    // Operador presses OK once and then rejects a dialog that stays open. This test needs a second
    // try in the same dialog, so it answers the signal itself.
    connect(p.get(), &PaginaConfig::dialogo_aberto, p.get(), [&](DialogoProxy* d) {
        campo::tipo(d)->setCurrentText(QStringLiteral("RT"));
        campo::ip(d)->setText(QStringLiteral("10.0.0.3"));
        QTimer::singleShot(0, d, [&, d] {
            d->botoes()->button(QDialogButtonBox::Ok)->click();
            (void)QTest::qWaitFor([d] { return !d->isVisible() || pronto(d); }, 60000);
            // Taken between the two tries, when the dialog has answered but nothing has been
            // retyped. The two boxes counted are the password and the refusal.
            depois_da_recusa = {d->isVisible(), campo::tipo(d)->currentText(), campo::ip(d)->text(),
                                campo::nome(d)->text(), int(vistos().size())};
            if (!d->isVisible())
                return;
            // Mended in the same dialog.
            campo::tipo(d)->setCurrentText(QStringLiteral("RT_Web"));
            QPointer<DialogoProxy> vivo(d);
            // A single password is queued for the whole action. If this second OK asked again, the
            // prompt would be cancelled and the second request would be missing.
            d->botoes()->button(QDialogButtonBox::Ok)->click();
            (void)QTest::qWaitFor([vivo] { return !vivo || !vivo->isVisible() || pronto(vivo); }, 60000);
            if (vivo && vivo->isVisible())
                vivo->reject();
        });
    });
    dialogos::guiao::proxima_senha(SENHA);
    aguardar(p->adicionar());

    QVERIFY(depois_da_recusa.aberto);
    QCOMPARE(depois_da_recusa.categoria, QStringLiteral("RT"));
    QCOMPARE(depois_da_recusa.ip, QStringLiteral("10.0.0.3"));
    QCOMPARE(depois_da_recusa.nome, QStringLiteral("ACME_RT"));
    const QList<dialogos::Visto> v = vistos();
    QCOMPARE(depois_da_recusa.caixas, 2);
    QCOMPARE(v.size(), 2); // the password once, the refusal once, then done
    QCOMPARE(v[0].tipo, Tipo::Senha);
    QCOMPARE(int(v[1].tipo), tipo);
    QCOMPARE(v[1].titulo, titulo);
    QCOMPARE(v[1].texto, texto);
    // One proposal serves both tries: the port stays at 27022 and only the category, and with it
    // the name and device port, differs.
    QCOMPARE(
        ops->pedidos(),
        (QStringList{"propor", "adicionar " + textos_locais({tunel("ACME_RT", 27022, "RT", "10.0.0.3", 8001)}).first(),
                     "adicionar " + textos_locais({web}).first()}));
    QCOMPARE(teste::unico<QTableWidget>(p)->rowCount(), 2);
    QCOMPARE(teste::unico<QTableWidget>(p)->item(1, 2)->text(), web.nome);
}

void TestePaginaConfig::remover_data()
{
    QTest::addColumn<QString>("nome");
    QTest::newRow("simples") << QStringLiteral("ACME_CM");
    // If the page filled the name in first and the port with a later arg(), the port would land in
    // the name's own marks. The expected text below inserts only the name, in one step.
    QTest::newRow("marcas de formato no nome") << QStringLiteral("A%1 %2_CM"); // shown verbatim
}

// The question names the tunnel as it is, format marks and all; the
// removal is asked for that tunnel and the list read again.
void TestePaginaConfig::remover()
{
    QFETCH(QString, nome);
    const Tunel cm = tunel(nome, 27021, "CM", "10.0.0.2", 8000);
    const Tunel rt = tunel("ACME_RT", 27022, "RT", "10.0.0.3", 8001);
    auto ops = std::make_shared<OperacoesDadas>();
    ops->definir_lista({cm, rt});
    // The list that follows lacks the removed tunnel, so a table with one row shows that the page
    // read it again.
    ops->responder({}, QList<Tunel>{rt});
    auto p = pagina_dada(ops);
    dialogos::guiao::proxima_senha(SENHA);
    dialogos::guiao::proxima_resposta(true);
    selecionar(*p, nome);
    aguardar(p->remover());

    QCOMPARE(caixas_vistas(),
             (QStringList{"senha|Acesso restrito|Senha para remover túnel:",
                          QStringLiteral("pergunta|Confirmar|Remover proxy '%1' (porta 27021)?").arg(nome)}));
    QCOMPARE(ops->pedidos(), QStringList{"remover " + textos_locais({cm}).first()});
    QCOMPARE(teste::unico<QTableWidget>(p)->rowCount(), 1);
    QCOMPARE(teste::unico<QTableWidget>(p)->item(0, 2)->text(), rt.nome);
}

// A store that cannot be read at all: every step says so and nothing else
// changes; the page never takes the program down.
void TestePaginaConfig::loja_ilegivel()
{
    preparar();
    // A row the registry already holds for this machine. It must still be there, unchanged, at the
    // end.
    central_.inserir("CM", "ACME_CM", 27021, db_online::fingerprint(), 0, "10.0.0.2", 8000);
    // SQLite recognises its files by their header, so plain text in its place makes the first
    // query fail with the message expected below. The file exists and can be opened; it just is no
    // database.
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
    QCOMPARE(teste::unico<QTableWidget>(&p)->rowCount(), 0);

    dialogos::guiao::limpar();
    dialogos::guiao::proxima_senha(SENHA);
    aguardar(p.adicionar());
    v = vistos();
    // The password is asked first and the failure told second: the unreadable store does not stop
    // the page before the gate.
    QCOMPARE(v.size(), 2);
    QVERIFY2(v[1].texto.startsWith(QStringLiteral("Não foi possível adicionar o túnel.")) &&
                 v[1].texto.contains(ilegivel),
             qPrintable(v[1].texto));

    dialogos::guiao::limpar();
    aguardar(p.sincronizar());
    v = vistos();
    QCOMPARE(v.size(), 2); // the stop, then the reload that cannot read either
    QVERIFY2(v[0].texto.startsWith(QStringLiteral("Não foi possível sincronizar.")) && v[0].texto.contains(ilegivel) &&
                 v[0].texto.endsWith(QStringLiteral("Nenhuma alteração foi feita.")),
             qPrintable(v[0].texto));
    QVERIFY(v[1].texto.startsWith(QStringLiteral("Não foi possível ler os túneis.")));
    QCOMPARE(toml(), antes);
    QCOMPARE(centrais(central_), QStringList{"27021 CM ACME_CM eu 10.0.0.2 8000"});
}

void TestePaginaConfig::relatorio_contado_data()
{
    QTest::addColumn<QString>("operacao");
    QTest::addColumn<tuneis::RelatorioAlteracao>("relatorio");
    QTest::addColumn<QStringList>("ficam");  // the names the list shows afterwards
    QTest::addColumn<QStringList>("caixas"); // after the password (and the removal's question)

    const QString cm = QStringLiteral("ACME_CM");
    const QString rt = QStringLiteral("ACME_RT");
    const QString mantida =
        QStringLiteral("A alteração local foi mantida. A BD central será acertada logo que responda.");
    const QString registar = QStringLiteral("Erro ao registar na BD central:\nrecusado");
    const QString remover = QStringLiteral("Erro ao remover da BD central:\nrecusado");
    // Reports carry failures as exception pointers, because they arise on another thread and are
    // put into words later. The expected text uses base::descrever on the same pointer.
    const auto ficheiro = std::make_exception_ptr(base::ErroFicheiro(QStringLiteral("VelmoraCT.toml"), "sem espaço"));
    const QString ficheiro_falhou =
        QStringLiteral("Não foi possível actualizar a configuração dos túneis.\n\n") + base::descrever(ficheiro);

    // An add or an edit is undone when the registry refuses; a removal keeps the local change.
    QTest::newRow("adicionar: inserção recusada, desfeito") << "adicionar" << relatorio([&](auto& r) {
        // desfeito says the local change was taken back, which is what allows the box to claim
        // that nothing was changed.
        r.falhas_centrais = {registar};
        r.desfeito = true;
    }) << QStringList{cm} << QStringList{"aviso|BD central|" + registar + "\n\nNenhuma alteração foi feita."};
    QTest::newRow("editar: remoção recusada, desfeito") << "editar" << relatorio([&](auto& r) {
        r.falhas_centrais = {remover};
        r.desfeito = true;
    }) << QStringList{cm} << QStringList{"aviso|BD central|" + remover + "\n\nNenhuma alteração foi feita."};
    QTest::newRow("remover: remoção recusada, mantida")
        << "remover" << relatorio([&](auto& r) { r.falhas_centrais = {remover}; }) << QStringList{}
        << QStringList{"aviso|BD central|" + remover + "\n\n" + mantida};
    // What could not be put back is named.
    QTest::newRow("adicionar: nem tudo reposto")
        << "adicionar" << relatorio([&](auto& r) {
               // Here desfeito is not set, so the box must not claim that nothing changed. It
               // lists what was left behind, and the list shows both tunnels.
               r.falhas_centrais = {registar};
               r.por_desfazer = {QStringLiteral("ACME_RT ficou na base local")};
           })
        << QStringList{cm, rt}
        << QStringList{"aviso|BD central|" + registar +
                       "\n\nNão foi possível repor tudo:\n\nACME_RT ficou na base local"};
    // The answer was lost: the change stands, the registry follows.
    for (const char* op : {"adicionar", "remover"}) {
        // With the answer lost the local change stands either way: the add leaves both tunnels in
        // the list, the removal leaves none.
        const bool adicionar = QLatin1String(op) == QLatin1String("adicionar");
        QTest::addRow("%s: resposta perdida", op)
            << op << relatorio([&](auto& r) { r.por_confirmar = {QStringLiteral("Sem confirmação de ACME_RT.")}; })
            << (adicionar ? QStringList{cm, rt} : QStringList{})
            << QStringList{"aviso|BD central|Sem confirmação de ACME_RT.\n\n" + mantida};
    }
    QTest::newRow("remover: linha bloqueada")
        << "remover" << relatorio([&](auto& r) { r.bloqueadas = {QStringLiteral("ACME_CM: bloqueada")}; })
        << QStringList{} << QStringList{"aviso|BD central|ACME_CM: bloqueada\n\nO túnel foi removido desta máquina."};
    QTest::newRow("editar: o ficheiro não foi escrito") << "editar" << relatorio([&](auto& r) {
        r.erro_ficheiro = ficheiro;
        r.desfeito = true;
    }) << QStringList{cm} << QStringList{"critico|Erro|" + ficheiro_falhou + "\n\nNenhuma alteração foi feita."};
    QTest::newRow("adicionar: túneis fora do ficheiro")
        << "adicionar" << relatorio([&](auto& r) { r.omitidos = {QStringLiteral("MAU_CM (porta 0)")}; })
        << QStringList{cm, rt} << QStringList{"aviso|Velmora|" + tuneis::omissao({QStringLiteral("MAU_CM (porta 0)")})};
    QTest::newRow("adicionar: pendentes recusados")
        << "adicionar" << relatorio([&](auto& r) { r.nao_registados = {QStringLiteral("VELHO_CM: nome ocupado")}; })
        << QStringList{cm, rt} << QStringList{"aviso|BD central|VELHO_CM: nome ocupado"};
    // The store's failure in its own words.
    const auto local = std::make_exception_ptr(db_local::ErroBD(QStringLiteral("Velmora.db"), "UNIQUE"));
    for (const char* op : {"adicionar", "editar"})
        QTest::addRow("%s: erro da base local", op)
            << op << relatorio([&](auto& r) { r.erro = local; }) << QStringList{cm}
            << QStringList{QStringLiteral("critico|Erro|Não foi possível %1 o túnel.\n\n").arg(op) +
                           base::descrever(local)};
    QTest::newRow("adicionar: sem nada a dizer")
        << "adicionar" << tuneis::RelatorioAlteracao() << QStringList{cm, rt} << QStringList{};
}

// Each part of a change's report in its box, after the list is read again:
// a failure is never left looking like a success.
void TestePaginaConfig::relatorio_contado()
{
    QFETCH(QString, operacao);
    QFETCH(tuneis::RelatorioAlteracao, relatorio);
    QFETCH(QStringList, ficam);
    QFETCH(QStringList, caixas);

    QList<Tunel> depois;
    // Rebuilds the tunnels from their names: ACME_RT gives category RT, what follows the five
    // characters of "ACME_", and port 27022. Only the names are compared afterwards.
    for (const QString& nome : ficam)
        depois << tunel(nome, nome == "ACME_CM" ? 27021 : 27022, nome.mid(5), "10.0.0.2", 8000);
    auto ops = std::make_shared<OperacoesDadas>();
    ops->definir_lista({tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000)});
    ops->definir_proposta({false, 27022});
    ops->responder(relatorio, depois);
    auto p = pagina_dada(ops);
    Operador op(p.get());
    op.fila << preenche(QString(), "RT", "10.0.0.3");
    dialogos::guiao::proxima_senha(SENHA);
    dialogos::guiao::proxima_resposta(true);
    selecionar(*p, "ACME_CM");
    if (operacao == "adicionar")
        aguardar(p->adicionar());
    else if (operacao == "editar")
        aguardar(p->editar());
    else
        aguardar(p->remover());

    // An add makes two requests, the proposal and the add itself; an edit and a removal make one.
    QCOMPARE(ops->pedidos().size(), operacao == "adicionar" ? 2 : 1);
    QVERIFY2(ops->pedidos().last().startsWith(operacao), qPrintable(ops->pedidos().last()));
    // Skips the boxes that come before the report: the password, and for a removal the question as
    // well.
    QCOMPARE(caixas_vistas(operacao == "remover" ? 2 : 1), caixas);
    QStringList nomes;
    for (int i = 0; i < teste::unico<QTableWidget>(p)->rowCount(); ++i)
        nomes << teste::unico<QTableWidget>(p)->item(i, 2)->text();
    QCOMPARE(nomes, ficam);
    QVERIFY(teste::botao(p, QStringLiteral("Adicionar"))->isEnabled()); // still usable
}

void TestePaginaConfig::sincronizar_importa_e_atualiza_data()
{
    QTest::addColumn<bool>("confirma");
    QTest::newRow("o operador confirma") << true;
    QTest::newRow("o operador recusa") << false;
}

// The tunnels the store lacks are shown before anything is imported, and
// only those the operator checks are; a port is adopted either way.
void TestePaginaConfig::sincronizar_importa_e_atualiza()
{
    QFETCH(bool, confirma);
    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    const Tunel so_local = tunel("ACME_RT", 27030, "RT", "10.0.0.3", 8001);
    // Nothing is registered on its own, so the registry holds just the three rows below, each made
    // for one case.
    preparar({cm, so_local}, false);
    const QString eu = db_online::fingerprint();
    central_.inserir("CM", "ACME_CM", 27025, eu, 0, "10.9.9.9", 9999); // only its port is adopted
    // Ours and missing from the store, so it is offered for import. The spaces around the address
    // must be gone both in the offer and in the store.
    central_.inserir("HKV", "ACME_HKV_12", 27040, eu, 0, " 192.168.0.12 ", 554);
    // Belongs to another machine, so it must not appear among the tunnels offered.
    central_.inserir("HKV", "OUTRA_HKV", 27041, "outra", 0, "192.168.0.13", 554);

    PaginaConfig p(teste::contexto());

    aguardar_tudo();
    // The choice is given as positions in the list offered: {0} checks its one tunnel, an empty
    // list checks none.
    dialogos::guiao::proxima_escolha(confirma ? QList<int>{0} : QList<int>{});
    aguardar(p.sincronizar());
    const QList<dialogos::Visto> v = vistos();
    QCOMPARE(v.size(), 2);
    QCOMPARE(v[0].tipo, Tipo::Escolha);
    QCOMPARE(v[0].titulo, QStringLiteral("Importar túneis"));
    QVERIFY2(v[0].texto.contains(QStringLiteral("expõe esse dispositivo da rede desta máquina")),
             qPrintable(v[0].texto));
    QCOMPARE(v[0].detalhe, QStringLiteral("ACME_HKV_12 | 192.168.0.12:554 | 27040"));
    QCOMPARE(v[1].titulo, QStringLiteral("Sincronizado"));
    // Non-breaking spaces hold the two ports and the arrow together when the box wraps its text.
    // Plain spaces here would not compare equal.
    const QString portas = QStringLiteral("Portas actualizadas (1):\n  ACME_CM: 27021\u00a0→\u00a027025\n\n"
                                          "Reinicie o serviço para aplicar.");
    QCOMPARE(v[1].texto, confirma ? QStringLiteral("Túneis importados (1):\n  ACME_HKV_12\n\n") + portas : portas);
    // ACME_RT has no row in the registry and is still expected to stay. The order is by port,
    // 27025, 27030, 27040, as the file and the store have it.
    QList<Tunel> esperado{tunel("ACME_CM", 27025, "CM", "10.0.0.2", 8000), so_local};
    if (confirma)
        esperado << tunel("ACME_HKV_12", 27040, "HKV", "192.168.0.12", 554);
    QCOMPARE(locais(), textos_locais(esperado));
    QCOMPARE(toml(), toml_de(esperado));
    QCOMPARE(teste::unico<QTableWidget>(&p)->rowCount(), esperado.size());
    QCOMPARE(teste::unico<QTableWidget>(&p)->item(0, 4)->text(), QStringLiteral("27025"));
}

void TestePaginaConfig::sincronizacao_contada_data()
{
    QTest::addColumn<tuneis::RelatorioSincronizacao>("relatorio");
    QTest::addColumn<QStringList>("caixas");

    // The call to restart goes with what alters the file: imported tunnels or adopted ports. Rows
    // left out or changes settled centrally do not bring it, as the cases below show.
    const QString reiniciar = QStringLiteral("\n\nReinicie o serviço para aplicar.");
    const QString importado = QStringLiteral("Túneis importados (1):\n  ACME_RT");
    const auto local = std::make_exception_ptr(db_local::ErroBD(QStringLiteral("Velmora.db"), "cheia"));
    const auto ficheiro = std::make_exception_ptr(base::ErroFicheiro(QStringLiteral("VelmoraCT.toml"), "sem espaço"));

    QTest::newRow("nada a mudar") << tuneis::RelatorioSincronizacao()
                                  << QStringList{"informacao|Sincronizado|Sem alterações — portas já actualizadas."};
    QTest::newRow("importa e actualiza") << relatorio<tuneis::RelatorioSincronizacao>([&](auto& r) {
        r.importados = {QStringLiteral("ACME_RT")};
        r.atualizados = {QStringLiteral("ACME_CM: 27021\u00a0→\u00a027025")};
    })
                                         << QStringList{
                                                "informacao|Sincronizado|" + importado +
                                                "\n\nPortas actualizadas (1):\n  ACME_CM: 27021\u00a0→\u00a027025" +
                                                reiniciar};
    // Rows left out are a warning, even with nothing else to tell.
    QTest::newRow("só linhas não importadas")
        << relatorio<tuneis::RelatorioSincronizacao>(
               [&](auto& r) { r.rejeitados = {QStringLiteral("ACME_HKV_5: porta de outro túnel")}; })
        << QStringList{
               "aviso|Sincronizado|Linhas da BD central não importadas (1):\n  ACME_HKV_5: porta de outro túnel"};
    QTest::newRow("importa e passa linhas")
        << relatorio<tuneis::RelatorioSincronizacao>([&](auto& r) {
               // Something was imported, so the box stays informative even though a row was left
               // out. The same rejection on its own makes it a warning.
               r.importados = {QStringLiteral("ACME_RT")};
               r.rejeitados = {QStringLiteral("ACME_HKV_5: porta de outro túnel")};
           })
        << QStringList{"informacao|Sincronizado|" + importado +
                       "\n\nLinhas da BD central não importadas (1):\n  ACME_HKV_5: porta de outro túnel" + reiniciar};
    QTest::newRow("pendentes acertados") << relatorio<tuneis::RelatorioSincronizacao>([&](auto& r) {
        r.acertados = {QStringLiteral("ACME_RT")};
    }) << QStringList{"informacao|Sincronizado|Acertado na BD central (1):\n  ACME_RT"};
    QTest::newRow("pendentes recusados") << relatorio<tuneis::RelatorioSincronizacao>([&](auto& r) {
        r.nao_registados = {QStringLiteral("ACME_RT: nome ocupado")};
    }) << QStringList{"aviso|Sincronizado|Túneis sem registo na BD central (1):\n  ACME_RT: nome ocupado"};
    // One store transaction: a failure changed nothing.
    QTest::newRow("a loja falhou") << relatorio<tuneis::RelatorioSincronizacao>([&](auto& r) { r.erro = local; })
                                   << QStringList{"critico|Erro|Não foi possível sincronizar.\n\n" +
                                                  base::descrever(local) + "\n\nNenhuma alteração foi feita."};
    QTest::newRow("o ficheiro não foi escrito")
        << relatorio<tuneis::RelatorioSincronizacao>([&](auto& r) {
               // The import held and only the file failed, so two boxes follow: what was
               // synchronised, then the failure.
               r.importados = {QStringLiteral("ACME_RT")};
               r.erro_ficheiro = ficheiro;
           })
        << QStringList{"informacao|Sincronizado|" + importado + reiniciar,
                       "critico|Erro|Não foi possível actualizar a configuração dos túneis.\n\n" +
                           base::descrever(ficheiro)};
    QTest::newRow("túneis fora do ficheiro")
        << relatorio<tuneis::RelatorioSincronizacao>([&](auto& r) {
               r.importados = {QStringLiteral("ACME_RT")};
               r.omitidos = {QStringLiteral("MAU_CM (porta 0)")};
           })
        << QStringList{"informacao|Sincronizado|" + importado + reiniciar,
                       "aviso|Velmora|" + tuneis::omissao({QStringLiteral("MAU_CM (porta 0)")})};
}

// Each part of a synchronisation's report in its box, with no password
// asked, the list the operator saw handed over and read again afterwards.
void TestePaginaConfig::sincronizacao_contada()
{
    QFETCH(tuneis::RelatorioSincronizacao, relatorio);
    QFETCH(QStringList, caixas);
    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    const Tunel rt = tunel("ACME_RT", 27022, "RT", "10.0.0.3", 8001);
    auto ops = std::make_shared<OperacoesDadas>();
    ops->definir_lista({cm});
    // The new list arrives with the check, so each row of the table ends with two tunnels shown,
    // also where the report carries a failure.
    ops->responder_sincronizacao(relatorio, QList<Tunel>{cm, rt});
    auto p = pagina_dada(ops);
    aguardar(p->sincronizar());

    // The boxes first: a gate that refused says why in its own.
    QCOMPARE(caixas_vistas(), caixas);
    // Nothing offered, nothing chosen: the import still adopts ports.
    const QStringList pedidos =
        relatorio.erro ? QStringList{"sincronizar 1"} : QStringList{"sincronizar 1", "importar "};
    // A failure found by the check ends there. Otherwise the import is asked for even with no
    // tunnel to choose, as ports are adopted in that step.
    QCOMPARE(ops->pedidos(), pedidos);
    QCOMPARE(teste::unico<QTableWidget>(p)->rowCount(), 2);
    QVERIFY(teste::botao(p, QStringLiteral("Sincronizar"))->isEnabled());
}

// Hundreds of names: the counts in the box, the whole list in its detail,
// and the rows that could not be imported named with their reason.
void TestePaginaConfig::sincronizar_muitas_linhas()
{
    QStringList nomes;
    QList<Tunel> importados;
    for (int i = 0; i < 300; ++i) {
        // Builds E000_HKV_0 up to E299_HKV_49: the second number starts again at 250, to stay
        // within an address part, while the first keeps the names distinct. Ports run from 27021
        // to 27320.
        const QString nome = QStringLiteral("E%1_HKV_%2").arg(i, 3, 10, QLatin1Char('0')).arg(i % 250);
        nomes << nome;
        importados << tunel(nome, 27021 + i, "HKV", "10.0.0.1", 80, nome.left(4));
    }
    auto ops = std::make_shared<OperacoesDadas>();
    tuneis::RelatorioSincronizacao r;
    r.importados = nomes;
    r.rejeitados = {QStringLiteral("Z_CM: porta remota 70000 inválida")};
    ops->responder_sincronizacao(r, importados);
    auto p = pagina_dada(ops);
    aguardar(p->sincronizar());

    QCOMPARE(ops->pedidos(), (QStringList{"sincronizar 0", "importar "}));
    const QList<dialogos::Visto> v = vistos();
    QCOMPARE(v.size(), 1); // no password
    QCOMPARE(v[0].titulo, QStringLiteral("Sincronizado"));
    // With a list this long the text gives only counts, even for the single row left out, which a
    // short report would have named here.
    QCOMPARE(v[0].texto, QStringLiteral("Túneis importados (300).\n\nLinhas da BD central não importadas (1).\n\n"
                                        "Reinicie o serviço para aplicar."));
    QVERIFY(v[0].detalhe.startsWith(QStringLiteral("Túneis importados (300):\n  E000_HKV_0\n  E001_HKV_1\n")));
    // The indent and the line break pin each name to a whole line of the detail, so none may be
    // cut short or dropped.
    for (const QString& n : nomes)
        QVERIFY(v[0].detalhe.contains(QStringLiteral("  ") + n + QLatin1Char('\n')));
    QVERIFY2(v[0].detalhe.endsWith(QStringLiteral("Linhas da BD central não importadas (1):\n"
                                                  "  Z_CM: porta remota 70000 inválida")),
             qPrintable(v[0].detalhe.right(200)));
    QCOMPARE(teste::unico<QTableWidget>(p)->rowCount(), 300);
}

// A blocked machine can neither add nor edit, as it cannot synchronise: a
// new tunnel's dialog never opens.
void TestePaginaConfig::maquina_bloqueada()
{
    const Tunel cm = tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000);
    auto ops = std::make_shared<OperacoesDadas>();
    ops->definir_lista({cm});
    // Blocked, and with no port to offer. The add has to stop on this flag, before its dialog.
    ops->definir_proposta({true, 0});
    tuneis::RelatorioAlteracao bloqueado;
    bloqueado.recusa = tuneis::Recusa::Bloqueado;
    bloqueado.mensagem = tuneis::TEXTO_BLOQUEIO;
    // A single report is enough for both actions: the add stops at the proposal, which takes none,
    // so this one is still waiting for the edit.
    ops->responder(bloqueado);
    auto p = pagina_dada(ops);
    Operador op(p.get());
    op.fila << preenche(QString(), "RT", "10.0.0.3");
    const QString caixa =
        QStringLiteral("critico|Acesso bloqueado|Esta maquina esta sem acesso, contacte o administrador!");

    dialogos::guiao::proxima_senha(SENHA);
    aguardar(p->adicionar());
    // The answer queued for the dialog is therefore still there and serves the edit further down.
    QVERIFY(op.vistos.isEmpty());
    QCOMPARE(caixas_vistas(1), QStringList{caixa});

    dialogos::guiao::limpar();
    dialogos::guiao::proxima_senha(SENHA);
    selecionar(*p, cm.nome);
    aguardar(p->editar());
    // Unlike the add, the edit asks for no proposal: its dialog opens, and the block is learned
    // from the answer to OK.
    QCOMPARE(op.vistos.size(), 1);
    QCOMPARE(caixas_vistas(1), QStringList{caixa});
    QCOMPARE(ops->pedidos().size(), 2); // the proposal, the edit
    QCOMPARE(teste::unico<QTableWidget>(p)->rowCount(), 1);
}

// The tunnel went while the page showed it: the operator is told and the
// list is read again.
void TestePaginaConfig::editar_tunel_removido_entretanto()
{
    auto ops = std::make_shared<OperacoesDadas>();
    ops->definir_lista({tunel("ACME_CM", 27021, "CM", "10.0.0.2", 8000)});
    tuneis::RelatorioAlteracao r;
    r.recusa = tuneis::Recusa::NaoExiste;
    r.mensagem = QStringLiteral("já não existe");
    // The refusal comes with an emptied list. This kind closes the dialog and makes the page read
    // again, so the table is expected to be empty.
    ops->responder(r, QList<Tunel>{});
    auto p = pagina_dada(ops);
    Operador op(p.get());
    op.fila << preenche(QString(), "RT", QString());
    dialogos::guiao::proxima_senha(SENHA);
    selecionar(*p, "ACME_CM");
    aguardar(p->editar());
    QCOMPARE(caixas_vistas(1), QStringList{"aviso|Velmora|já não existe"});
    QCOMPARE(teste::unico<QTableWidget>(p)->rowCount(), 0);
}

// The new operator's walk, through the window and its buttons.
void TestePaginaConfig::caminho_de_um_utilizador_novo()
{
    preparar();
    JanelaVelmora janela(teste::contexto());
    janela.show();
    // The second button of the side bar leads to the configuration page, as the index checked
    // below confirms.
    teste::botoes_de(&janela, QStringLiteral("lateral"))[1]->click();
    aguardar_tudo();
    QCOMPARE(teste::unico<QStackedWidget>(&janela)->currentIndex(), 1);
    PaginaConfig* p = janela.pagina_config();
    QCOMPARE(teste::unico<QTableWidget>(p)->rowCount(), 0);
    Operador op(p);
    // One step of the walk: forget the last step's boxes, queue the answers, click, wait for
    // everything started to end. Because it clears first, vistos() afterwards tells only of this
    // step.
    const auto passo = [&](QPushButton* b, int senhas = 1, bool sim = false, const QList<int>& escolha = {}) {
        dialogos::guiao::limpar();
        for (int i = 0; i < senhas; ++i)
            dialogos::guiao::proxima_senha(SENHA);
        if (sim)
            dialogos::guiao::proxima_resposta(true);
        dialogos::guiao::proxima_escolha(escolha);
        b->click();
        aguardar_tudo();
    };

    // 1. First tunnel: the company is typed in.
    op.fila << preenche("ACME", "CM", "192.168.1.10");
    passo(teste::botao(p, QStringLiteral("Adicionar")));
    // If no dialog opened, the text of the last box is shown, as it says what stopped the add.
    QVERIFY2(op.vistos.size() == 1, qPrintable(vistos().isEmpty() ? QString() : vistos().last().texto));
    QVERIFY(!op.vistos.last().empresa_fixa);
    Tunel cm = tunel("ACME_CM", 27021, "CM", "192.168.1.10", 8000);
    QCOMPARE(toml(), toml_de({cm}));

    // 2. Second: the company is fixed and read-only.
    op.fila << preenche(QString(), "RT_Web", "192.168.1.11");
    passo(teste::botao(p, QStringLiteral("Adicionar")));
    QVERIFY(op.vistos.last().empresa_fixa);
    QCOMPARE(op.vistos.last().empresa, QStringLiteral("ACME"));
    const Tunel web = tunel("ACME_RT_Web", 27022, "RT_Web", "192.168.1.11", 9007);
    QCOMPARE(toml(), toml_de({cm, web}));

    // 3. A camera: the address part in the name, its own device port.
    op.fila << preenche(QString(), "HKV", "192.168.1.64", 8080);
    passo(teste::botao(p, QStringLiteral("Adicionar")));
    QCOMPARE(op.vistos.last().nome, QStringLiteral("ACME_CM")); // as it opened
    const Tunel hkv = tunel("ACME_HKV_64", 27023, "HKV", "192.168.1.64", 8080);
    QCOMPARE(toml(), toml_de({cm, web, hkv}));
    QCOMPARE(teste::unico<QTableWidget>(p)->rowCount(), 3);

    // 4. The first becomes an RT, keeping its port.
    op.fila << preenche(QString(), "RT", QString());
    teste::unico<QTableWidget>(p)->selectRow(0);
    passo(teste::botao(p, QStringLiteral("Editar")));
    // The address was left null and so kept, the device port follows the new category, and the
    // name changes with it from ACME_CM to ACME_RT.
    const Tunel rt = tunel("ACME_RT", 27021, "RT", "192.168.1.10", 8001);
    QCOMPARE(toml(), toml_de({rt, web, hkv}));
    QCOMPARE(teste::unico<QTableWidget>(p)->item(0, 1)->text(), QStringLiteral("RT"));

    // 5. The web tunnel goes.
    teste::unico<QTableWidget>(p)->selectRow(1);
    passo(teste::botao(p, QStringLiteral("Remover")), 1, true);
    QCOMPARE(toml(), toml_de({rt, hkv}));
    // Port 27022 went with the web tunnel. The camera keeps 27023; ports are not renumbered to
    // fill the gap.
    QCOMPARE(centrais(central_),
             (QStringList{"27021 RT ACME_RT eu 192.168.1.10 8001", "27023 HKV ACME_HKV_64 eu 192.168.1.64 8080"}));

    // 6. The store is lost; the configuration follows the empty store.
    // The state line may still be counting the waiting changes in it, and
    // Windows removes no file that is open.
    base::esperar_passos();
    QVERIFY(QFile::remove(teste::loja().caminho()));
    // Makes a new, empty store in place of the removed file. The registry still holds both rows,
    // which step 7 relies on.
    teste::loja().inicializar();
    // Going to the page again makes it read its list, which now comes from the empty store.
    teste::botoes_de(&janela, QStringLiteral("lateral"))[1]->click();
    aguardar_tudo();
    QCOMPARE(teste::unico<QTableWidget>(p)->rowCount(), 0);
    QVERIFY(!tuneis::gerar_toml(teste::contexto()).bloqueado);
    QCOMPARE(toml(), toml_de({}));

    // 7. Synchronisation brings both back, company and all, once the
    // operator has checked them.
    passo(teste::botao(p, QStringLiteral("Sincronizar")), 0, false, {0, 1});
    QCOMPARE(vistos().size(), 2);
    QCOMPARE(vistos()[0].detalhe, QStringLiteral("ACME_RT | 192.168.1.10:8001 | 27021\n"
                                                 "ACME_HKV_64 | 192.168.1.64:8080 | 27023"));
    QCOMPARE(vistos()[1].texto, QStringLiteral("Túneis importados (2):\n  ACME_RT\n  ACME_HKV_64\n\n"
                                               "Reinicie o serviço para aplicar."));
    QCOMPARE(locais(), textos_locais({rt, hkv}));
    QCOMPARE(toml(), toml_de({rt, hkv}));
    QCOMPARE(teste::unico<QTableWidget>(p)->rowCount(), 2);
    // Three adds and one edit opened the dialog; the removal and the synchronisation opened none.
    QCOMPARE(op.vistos.size(), 4);
    for (const VistoDialogo& d : op.vistos)
        QVERIFY(d.sem_cursor_espera);
}

// Supplies main() with a QApplication, which the widgets need. The class with Q_OBJECT is defined
// in a .cpp, so its generated code has to be included after it.
QTEST_MAIN(TestePaginaConfig)
#include "test_pagina_config.moc"
