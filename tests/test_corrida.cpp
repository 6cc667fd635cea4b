// Two machines racing for the same names and ports at the same moment, each
// a process of its own (its fingerprint, base folder, store and file), each
// through its own node of a Galera cluster (VELMORA_TEST_DB_PORTAS) or both
// on the one server. On the cluster a node is killed and restarted, and one
// frozen, while operations run. After every round each answer the operators
// got must be true, and no machine keeps a tunnel another machine owns.
#include "apoio/base_teste.h"
#include "apoio/central_teste.h"
#include "apoio/tuneis_teste.h"
#include "db_local/db_local.h"
#include "db_online/db_online.h"
#include "tuneis/config_frpc.h"
#include "tuneis/operacoes.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTextStream>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/types.h>
#include <toml++/toml.h>

using db_local::Tunel;

namespace {

const QString TOKEN = QStringLiteral("tok-corrida");
// With PORTA_BASE, N_PORTAS and N_NOMES a round draws from ports 27021 to 27030 and names C0 to
// C7. The pools are small on purpose of the race: they fill up, so the drawing code must cope with
// finding nothing free.
const int PORTA_BASE = 27021;
const int N_PORTAS = 10;
const int N_NOMES = 8;

// Zero keeps the default of 150 rounds. The seed needs the separate flag semente_dada because 0 is
// a valid seed.
int rondas_pedidas = 0; // --rounds
quint32 semente_pedida = 0;
bool semente_dada = false;

// Carries a report across the process boundary. The keys are the ones verdade reads on the other
// side, so both must change together; the store error and the file error are folded into the one
// flag "erro".
QJsonObject relatorio_json(const tuneis::RelatorioAlteracao& r, qint64 ms)
{
    QJsonObject o;
    o["recusa"] = int(r.recusa);
    o["mensagem"] = r.mensagem;
    o["falhas"] = QJsonArray::fromStringList(r.falhas_centrais);
    o["por_confirmar"] = QJsonArray::fromStringList(r.por_confirmar);
    o["por_desfazer"] = QJsonArray::fromStringList(r.por_desfazer);
    o["nao_registados"] = QJsonArray::fromStringList(r.nao_registados);
    o["erro"] = bool(r.erro) || bool(r.erro_ficheiro);
    o["ms"] = ms;
    return o;
}

// --- the machine, in a process of its own ----------------------------------

QJsonObject estado(const BaseTeste& base)
{
    // The store and the file are both written as "nome@porta", for example "C3@27025", because
    // sem_deriva compares the two lists as text. A change of format in one has to be made in the
    // other, and in tem_nome and tem_porta, which cut at the "@".
    QJsonObject o;
    o["fp"] = db_online::fingerprint();
    QJsonArray locais;
    for (const Tunel& t : teste::loja().listar_tuneis())
        locais.append(QStringLiteral("%1@%2").arg(t.nome).arg(t.porta));
    o["locais"] = locais;
    QJsonArray pendentes;
    for (const db_local::Pendente& p : teste::loja().listar_pendentes())
        pendentes.append(QStringLiteral("%1@%2%3").arg(p.nome).arg(p.porta).arg(
            p.accao == db_local::Pendente::Accao::Remover ? QStringLiteral(" remover") : QString()));
    o["pendentes"] = pendentes;
    QJsonArray ficheiro;
    const QByteArray bytes = base.ler(QStringLiteral("VelmoraCT.toml"));
    try {
        const toml::table tabela = toml::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
        if (const toml::array* proxies = tabela["proxies"].as_array()) {
            for (const toml::node& n : *proxies) {
                const toml::table& p = *n.as_table();
                // A proxy without a name or a remote port becomes an empty name or port 0, an
                // entry that then fails to match the store instead of being passed over.
                ficheiro.append(QStringLiteral("%1@%2").arg(QString::fromStdString(p["name"].value_or(std::string())),
                                                            QString::number(p["remotePort"].value_or(0))));
            }
        }
    } catch (const toml::parse_error&) {
        // One entry with no "@" cannot equal a tunnel from the store, so an unreadable file comes
        // out as a difference in sem_deriva and the process goes on answering.
        ficheiro.append(QStringLiteral("(ilegível)"));
    }
    o["ficheiro"] = ficheiro;
    return o;
}

std::optional<Tunel> local(const QString& nome)
{
    for (const Tunel& t : teste::loja().listar_tuneis()) {
        if (t.nome == nome)
            return t;
    }
    return std::nullopt;
}

// One line in, one line out: "estado", "acertar", "sair", or an operation
// ("adicionar NOME PORTA", "mover NOME PORTA", "remover NOME"), answered
// "pronto" and run at the next line, so that both machines start together.
int maquina()
{
    // The server to use comes from the environment that the Maquina constructor fills in. The
    // settings, the store and the file are prepared before the first command is read, so the first
    // "estado" already describes a complete machine.
    BaseTeste base(QStringLiteral("corrida"));
    BaseTeste::Central c{qEnvironmentVariable("VELMORA_CORRIDA_HOST"),
                         qEnvironmentVariableIntValue("VELMORA_CORRIDA_PORTA"),
                         qEnvironmentVariable("VELMORA_CORRIDA_UTILIZADOR"),
                         qEnvironmentVariable("VELMORA_CORRIDA_SENHA"), qEnvironmentVariable("VELMORA_CORRIDA_BASE")};
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), c);
    teste::loja().inicializar();
    tuneis::gerar_toml(teste::contexto());
    QTextStream entrada(stdin);
    QTextStream saida(stdout);
    // An answer must be exactly one line, hence the compact form, and must be flushed: the test
    // waits for a whole line, and text left in the buffer would keep it waiting until its time
    // limit.
    const auto responder = [&](const QJsonObject& o) {
        saida << QJsonDocument(o).toJson(QJsonDocument::Compact) << '\n';
        saida.flush();
    };
    for (;;) {
        // A null line is the end of input, so the process also ends when the test goes away
        // without sending "sair".
        const QString linha = entrada.readLine();
        if (linha.isNull() || linha == QLatin1String("sair"))
            return 0;
        const QStringList p = linha.split(QLatin1Char(' '));
        if (p[0] == QLatin1String("estado")) {
            responder(estado(base));
            continue;
        }
        if (p[0] == QLatin1String("acertar")) {
            // A server counted silent is asked again: the run is over.
            teste::central().esquecer_silencio();
            tuneis::RelatorioAlteracao r;
            // Only the part that RelatorioAcerto covers is filled in; the other fields keep their
            // initial values, so relatorio_json serves here as well.
            static_cast<tuneis::RelatorioAcerto&>(r) = tuneis::acertar_pendentes(teste::contexto());
            responder(relatorio_json(r, 0));
            continue;
        }
        // An operation takes two lines. The first is answered at once, and the process then blocks
        // until the second, whose text is ignored. The timer starts after the release, so the time
        // spent waiting for the other machine is not counted.
        responder(QJsonObject{{"pronto", true}});
        entrada.readLine();
        QElapsedTimer t;
        t.start();
        tuneis::RelatorioAlteracao r;
        const QString nome = p.value(1);
        const int porta = p.value(2).toInt();
        if (p[0] == QLatin1String("adicionar")) {
            r = tuneis::adicionar(teste::contexto(), tunel(nome, porta, QString(), QStringLiteral("10.0.0.9"), 80));
        } else if (const std::optional<Tunel> antigo = local(nome); antigo && p[0] == QLatin1String("mover")) {
            // The edit starts from a copy of the stored tunnel and changes the port alone, so any
            // other difference found afterwards does not come from the request.
            Tunel novo = *antigo;
            novo.porta = porta;
            r = tuneis::editar(teste::contexto(), *antigo, novo);
        } else if (antigo) {
            // Any word other than "adicionar" and "mover" ends here when its name is in the store,
            // so a new operation needs its own branch above. When the name is not in the store
            // nothing is run, and the report goes back as it was constructed.
            r = tuneis::remover(teste::contexto(), *antigo);
        }
        responder(relatorio_json(r, t.elapsed()));
    }
}

// --- the race, from outside --------------------------------------------------

class Maquina
{
public:
    // nos: the ports of the servers it lists in [central] host, in order.
    Maquina(const QString& rotulo, const QString& maquina, const CentralTeste& central, const QList<int>& nos)
        : nome(rotulo)
    {
        QStringList hosts;
        for (int p : nos)
            hosts << QStringLiteral("%1:%2").arg(central.host()).arg(p);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELMORA_MAQUINA", maquina);
        // With two nodes the host becomes a list such as "host:3301, host:3302", in order of
        // preference; with one node it is the bare host and the port travels in
        // VELMORA_CORRIDA_PORTA.
        env.insert("VELMORA_CORRIDA_HOST", nos.size() > 1 ? hosts.join(QStringLiteral(", ")) : central.host());
        env.insert("VELMORA_CORRIDA_PORTA", QString::number(nos.value(0)));
        env.insert("VELMORA_CORRIDA_UTILIZADOR", central.utilizador());
        env.insert("VELMORA_CORRIDA_SENHA", central.palavra_passe());
        env.insert("VELMORA_CORRIDA_BASE", central.base_dados());
        p_.setProcessEnvironment(env);
        // Standard output carries only the protocol. Whatever the process writes to standard error
        // goes straight to the test's own, where it cannot be taken for an answer.
        p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p_.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--maquina")});
        p_.waitForStarted();
    }
    ~Maquina()
    {
        // A machine held between "pronto" and its release takes this line as the release, runs the
        // operation and waits for more input; the kill after 20 seconds ends that one.
        p_.write("sair\n");
        if (!p_.waitForFinished(20000))
            p_.kill();
    }

    void escrever(const QString& linha)
    {
        // No event loop runs here, so the bytes are pushed out before returning. Otherwise the
        // release of the first machine could stay in the buffer while the test moves on.
        p_.write((linha + QLatin1Char('\n')).toUtf8());
        p_.waitForBytesWritten();
    }
    QJsonObject ler()
    {
        // Waits in slices of one second, up to 60 seconds, so that a process that has died is
        // noticed early. With no line to read the result is an empty object, in which "pronto"
        // reads as false and every list as empty.
        QElapsedTimer t;
        t.start();
        while (!p_.canReadLine() && t.elapsed() < 60000 && p_.state() == QProcess::Running)
            p_.waitForReadyRead(1000);
        return QJsonDocument::fromJson(p_.readLine()).object();
    }
    QJsonObject pedir(const QString& linha)
    {
        // Question and answer are matched by order alone: calling this while an earlier answer is
        // still unread would return that earlier answer.
        escrever(linha);
        return ler();
    }

    QString nome; // in the test's messages
    // These four are a snapshot taken by the last atualizar. tem_nome, tem_porta, verdade and
    // sem_deriva look only at the snapshot, so it must be refreshed after each operation and
    // before any of them is called.
    QString fp;
    QStringList locais;
    QStringList pendentes;
    QStringList ficheiro;

    void atualizar()
    {
        const QJsonObject o = pedir(QStringLiteral("estado"));
        fp = o["fp"].toString();
        const auto lista = [](const QJsonValue& v) {
            QStringList r;
            for (const QJsonValue& x : v.toArray())
                r << x.toString();
            // The store and the file may list the same tunnels in different orders; sorting both
            // lets sem_deriva compare them with a plain inequality.
            std::sort(r.begin(), r.end());
            return r;
        };
        locais = lista(o["locais"]);
        pendentes = lista(o["pendentes"]);
        ficheiro = lista(o["ficheiro"]);
    }
    bool tem_nome(const QString& n) const
    {
        return std::any_of(locais.begin(), locais.end(), [&](const QString& l) { return l.section('@', 0, 0) == n; });
    }
    bool tem_porta(int p) const
    {
        return std::any_of(locais.begin(), locais.end(),
                           [&](const QString& l) { return l.section('@', 1).toInt() == p; });
    }

private:
    QProcess p_;
};

struct Linha
{
    QString nome;
    int porta = 0;
    QString fp;
};

} // namespace

// Qt Test runs initTestCase first, and a failure there keeps corrida from running. The members
// hold the access to the servers; the state of the race itself lives in the local variables of
// corrida.
class TesteCorrida : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void corrida();

private:
    QList<Linha> registo();
    // Empty when what m was told of its operation holds in the registry and
    // in its store; else what does not.
    QString verdade(const Maquina& m, const Maquina& outra, const QString& op, const QString& nome, int porta,
                    const QJsonObject& r, const QList<Linha>& antes, const QList<Linha>& linhas);
    // Returns an empty string when the file, the store and the registry agree for m. no_fim adds
    // the checks that hold only once nothing is pending any more.
    QString sem_deriva(const Maquina& m, const QList<Linha>& linhas, bool no_fim);
    void galera(const QString& comando, int no);

    CentralTeste central_;
    // Directory of the cluster, holding one folder per node; empty when there is no cluster, and
    // then no node is struck.
    QString galera_;
    QList<int> portas_;
};

void TesteCorrida::initTestCase()
{
    QVERIFY2(central_.pronta(), qPrintable(central_.erro()));
    central_.definir_acesso(TOKEN, QVariant(), QVariant());
    galera_ = qEnvironmentVariable("VELMORA_TEST_GALERA");
    for (const QString& p : qEnvironmentVariable("VELMORA_TEST_DB_PORTAS").split(' ', Qt::SkipEmptyParts))
        portas_ << p.toInt();
    // Guarantees at least two entries, so corrida can index the first two without asking. With a
    // single port given, that port is dropped and both machines use the server of central_.
    if (portas_.size() < 2)
        portas_ = {central_.porta(), central_.porta()};
}

QList<Linha> TesteCorrida::registo()
{
    QList<Linha> r;
    for (const QVariantMap& l : central_.linhas(QStringLiteral("SELECT nome, porta, fingerprint FROM velmora")))
        r << Linha{l.value("nome").toString(), l.value("porta").toInt(), l.value("fingerprint").toString()};
    return r;
}

void TesteCorrida::galera(const QString& comando, int no)
{
    const QString script = QStringLiteral(VELMORA_SOURCE_DIR "/scripts/central_galera.sh");
    // Runs the script and waits for it to end. A failed QCOMPARE here marks the test as failed but
    // returns from this helper only, so the caller carries on with its round.
    QCOMPARE(QProcess::execute(script, {comando, galera_, QString::number(no)}), 0);
    // A thawed node finds itself dropped from the group and joins it again.
    if (comando == QLatin1String("thaw"))
        QCOMPARE(QProcess::execute(script, {QStringLiteral("wait"), galera_}), 0);
}

// The checks go from the general to the particular: an unconfirmed answer or a local failure ends
// the judgement first, then removals, then successes, and last refusals and failures. It relies on
// the snapshot of m and on linhas both being read after the operation ended.
QString TesteCorrida::verdade(const Maquina& m, const Maquina& outra, const QString& op, const QString& nome, int porta,
                              const QJsonObject& r, const QList<Linha>& antes, const QList<Linha>& linhas)
{
    const auto linha_com = [&](auto pred) -> std::optional<Linha> {
        for (const Linha& l : linhas) {
            if (pred(l))
                return l;
        }
        return std::nullopt;
    };
    const auto por_nome = linha_com([&](const Linha& l) { return l.nome == nome; });
    // An unconfirmed answer fails the round whatever was done to the nodes in it; the allowance
    // for disturbed rounds in corrida does not reach this check.
    const bool perdido = !r["por_confirmar"].toArray().isEmpty();
    if (perdido)
        return QStringLiteral("resposta perdida sem falha alguma: %1").arg(r["por_confirmar"][0].toString());
    if (r["erro"].toBool() || !r["por_desfazer"].toArray().isEmpty())
        return QStringLiteral("falha local");
    const auto recusa = tuneis::Recusa(r["recusa"].toInt());
    const bool falhou = !r["falhas"].toArray().isEmpty();
    const QString mensagem = r["mensagem"].toString();
    if (op == QLatin1String("remover")) {
        // The local tunnel must be gone even if the central server failed. The central row may
        // remain only when a failure was reported, and a row of that name owned by the other
        // machine is no objection.
        if (m.tem_nome(nome))
            return QStringLiteral("removido e ainda local");
        if (!falhou && por_nome && por_nome->fp == m.fp)
            return QStringLiteral("removido e ainda na BD central");
        return QString();
    }
    // Name, port and owner must all match, so the old row of a failed move does not count. If
    // moving C3 from 27021 to 27025 fails, C3@27021 may stay, while C3@27025 would mean that the
    // operator was told of a failure that took effect.
    if (falhou && por_nome && por_nome->fp == m.fp && por_nome->porta == porta)
        return QStringLiteral("falhou (%1) e a linha central é sua").arg(r["falhas"][0].toString());
    if (recusa == tuneis::Recusa::Nenhuma && !falhou) {
        if (!m.tem_nome(nome) || !m.tem_porta(porta))
            return QStringLiteral("registado e não local");
        if (!por_nome || por_nome->porta != porta || por_nome->fp != m.fp)
            return QStringLiteral("registado e a linha central não é sua");
        return QString();
    }
    // Refused or failed: as it was before for this machine.
    const bool mover = op == QLatin1String("mover");
    // The port was free on both machines when the round was drawn, so finding it in the store now
    // shows a change. For a move the name is expected to be there still; for an add it must not
    // be.
    if (m.tem_porta(porta) || (!mover && m.tem_nome(nome)))
        return QStringLiteral("recusado (%1) e mudado localmente").arg(mensagem + r["falhas"][0].toString());
    if (recusa == tuneis::Recusa::Duplicado) {
        // The words name a row of the other machine that held the name or the
        // port before the round or after it (it may have followed up a
        // removal of its own meanwhile).
        const auto dela = [&](const QList<Linha>& ls) {
            // The message is rebuilt from the row and compared word for word. If the other machine
            // holds C2@27024, a request for C2 must be answered with port 27024, and a request for
            // C5 at 27024 with the name C2. Changing the wording in the operations means changing
            // it here.
            return std::any_of(ls.begin(), ls.end(), [&](const Linha& l) {
                return l.fp == outra.fp &&
                       ((l.nome == nome &&
                         mensagem ==
                             QStringLiteral("Nome '%1' já está registado (porta %2).").arg(nome).arg(l.porta)) ||
                        (l.porta == porta &&
                         mensagem == QStringLiteral("Porta %1 já está em uso ('%2').").arg(porta).arg(l.nome)));
            });
        };
        if (!dela(antes) && !dela(linhas))
            return QStringLiteral("recusado com \"%1\", e a BD central diz outra coisa").arg(mensagem);
        return QString();
    }
    if (recusa == tuneis::Recusa::Nenhuma || recusa == tuneis::Recusa::SemLigacao)
        return QString(); // told that nothing changed, or that the registry could not be asked
    return QStringLiteral("recusa inesperada %1: %2").arg(int(recusa)).arg(mensagem);
}

QString TesteCorrida::sem_deriva(const Maquina& m, const QList<Linha>& linhas, bool no_fim)
{
    // The file must follow the store after every round, even when the central server failed.
    if (m.ficheiro != m.locais)
        return QStringLiteral("ficheiro %1, loja %2").arg(m.ficheiro.join(", "), m.locais.join(", "));
    for (const QString& l : m.locais) {
        const QString nome = l.section('@', 0, 0);
        const int porta = l.section('@', 1).toInt();
        // A clash on either the name or the port is enough. With C1@27022 local here, a row
        // C4@27022 of another machine is reported although the names differ.
        for (const Linha& c : linhas) {
            if ((c.nome == nome || c.porta == porta) && c.fp != m.fp)
                return QStringLiteral("túnel local %1 é de outra máquina na BD central (%2@%3)")
                    .arg(l, c.nome)
                    .arg(c.porta);
        }
    }
    // Between rounds a pending operation may explain a row too many or too few, so the stricter
    // checks wait for the end.
    if (!no_fim)
        return QString();
    if (!m.pendentes.isEmpty())
        return QStringLiteral("pendentes presos: %1").arg(m.pendentes.join(", "));
    // This loop and the next look in opposite directions. Together they require this machine's
    // central rows and its local tunnels to be the same set, by name and port.
    for (const Linha& c : linhas) {
        if (c.fp == m.fp && !m.locais.contains(QStringLiteral("%1@%2").arg(c.nome).arg(c.porta)))
            return QStringLiteral("linha central %1@%2 sem túnel local").arg(c.nome).arg(c.porta);
    }
    for (const QString& l : m.locais) {
        if (!std::any_of(linhas.begin(), linhas.end(), [&](const Linha& c) {
                return c.fp == m.fp && QStringLiteral("%1@%2").arg(c.nome).arg(c.porta) == l;
            }))
            return QStringLiteral("túnel local %1 sem linha central").arg(l);
    }
    return QString();
}

void TesteCorrida::corrida()
{
    // The seed appears in every failure message so that the run can be repeated. It fixes the
    // draws, not the timing of the processes, and the draws also depend on which tunnels each
    // machine holds, so a repeat can part ways once a race ends differently. Adding a draw from g
    // changes what every later round of a given seed does.
    const quint32 semente = semente_dada ? semente_pedida : QRandomGenerator::global()->generate();
    const int rondas = rondas_pedidas > 0 ? rondas_pedidas : 150;
    QRandomGenerator g(semente);
    central_.limpar();
    central_.definir_acesso(TOKEN, QVariant(), QVariant());
    // On the cluster each machine lists its own node first and the third
    // after it: a node struck never leaves a machine without an answer.
    const bool cluster = !galera_.isEmpty() && portas_.size() >= 3;
    // Positions in portas_ count from 0 while the events count nodes from 1: portas_[2], shared by
    // both machines, is node 3, and portas_[1], the first choice of machine B, is node 2.
    const QList<int> nos_a = cluster ? QList<int>{portas_[0], portas_[2]} : QList<int>{portas_[0]};
    const QList<int> nos_b = cluster ? QList<int>{portas_[1], portas_[2]} : QList<int>{portas_[1]};
    Maquina a(QStringLiteral("A"), QStringLiteral("corrida-a"), central_, nos_a);
    Maquina b(QStringLiteral("B"), QStringLiteral("corrida-b"), central_, nos_b);
    a.atualizar();
    b.atualizar();
    QVERIFY(a.fp != b.fp);

    // On the cluster: the node both machines list second killed, then
    // back, then frozen, then thawed, each while both race; the first node
    // of one machine killed between rounds and back.
    struct Evento
    {
        int ronda;
        QString comando;
        int no;
        bool durante;
    };
    QList<Evento> eventos;
    // With 150 rounds the events fall on rounds 30, 45, 75, 90, 105 and 120. From 10 rounds up the
    // integer division gives each one a round of its own.
    if (cluster)
        eventos = {{rondas * 2 / 10, "kill", 3, true},   {rondas * 3 / 10, "restart", 3, false},
                   {rondas * 5 / 10, "freeze", 3, true}, {rondas * 6 / 10, "thaw", 3, false},
                   {rondas * 7 / 10, "kill", 2, false},  {rondas * 8 / 10, "restart", 2, false}};

    // With only one server listed, from the kill of a machine's own node to
    // the round after it is back, that machine may get no answer; at any
    // other time, and whenever another node is listed, a failure is a fault.
    bool perturbado = false;
    QList<qint64> tempos;
    int ganhas = 0, recusadas = 0, sem_resposta = 0;
    QElapsedTimer relogio;
    relogio.start();
    for (int ronda = 0; ronda < rondas; ++ronda) {
        // Both machines, each its own step, released together.
        QString op[2], nome[2];
        // A machine whose op stays empty sits the round out. Port 0 stands for no port, and is
        // also what a removal sends, where it is not used.
        int porta[2] = {0, 0};
        Maquina* ms[2] = {&a, &b};
        QList<Evento> agora;
        for (const Evento& e : eventos) {
            if (e.ronda == ronda)
                agora << e;
        }
        // A node struck during a round strikes a race of two adds.
        const bool golpe = std::any_of(agora.begin(), agora.end(), [](const Evento& e) { return e.durante; });
        // Out of ten draws, six give two adds, two give removals and two give a move against an
        // add. A struck round takes case 0, the same name at the same port, without drawing.
        const int caso = golpe ? 0 : int(g.bounded(10));
        // Gives up after 20 draws and returns an empty name, since all eight may be taken. It
        // looks at the two local snapshots, not at the registry, where a removed tunnel may still
        // have its row.
        const auto nome_livre = [&] {
            for (int i = 0; i < 20; ++i) {
                const QString n = QStringLiteral("C%1").arg(g.bounded(N_NOMES));
                if (!a.tem_nome(n) && !b.tem_nome(n))
                    return n;
            }
            return QString();
        };
        const auto porta_livre = [&] {
            for (int i = 0; i < 20; ++i) {
                const int p = PORTA_BASE + int(g.bounded(N_PORTAS));
                if (!a.tem_porta(p) && !b.tem_porta(p))
                    return p;
            }
            return 0;
        };
        if (caso < 6) {
            // The same name at the same port (0-2), or at two ports (3-4), or
            // two names at one port (5).
            const QString n = nome_livre();
            const int p = porta_livre();
            for (int i = 0; i < 2; ++i) {
                op[i] = QStringLiteral("adicionar");
                // The second draw is independent of the first and may give the same value, in
                // which case the round is simply one of the same name at the same port.
                nome[i] = caso == 5 && i == 1 ? nome_livre() : n;
                porta[i] = (caso == 3 || caso == 4) && i == 1 ? porta_livre() : p;
            }
            // With no free name or port left both machines sit out, but the checks at the end of
            // the round still run.
            if (nome[0].isEmpty() || nome[1].isEmpty() || !porta[0] || !porta[1])
                op[0] = op[1] = QString();
        } else if (caso < 8) {
            // Each removes a tunnel of its own.
            for (int i = 0; i < 2; ++i) {
                if (!ms[i]->locais.isEmpty()) {
                    op[i] = QStringLiteral("remover");
                    nome[i] = ms[i]->locais[int(g.bounded(qsizetype(ms[i]->locais.size())))].section('@', 0, 0);
                }
            }
        } else {
            // One moves a tunnel to a port while the other adds there.
            const int i = int(g.bounded(2));
            const int p = porta_livre();
            const QString n = nome_livre();
            // Both want port p, so at most one can have it. If the move loses, its tunnel must
            // stay as it was, which verdade checks through the port.
            if (!ms[i]->locais.isEmpty() && p && !n.isEmpty()) {
                op[i] = QStringLiteral("mover");
                nome[i] = ms[i]->locais[int(g.bounded(qsizetype(ms[i]->locais.size())))].section('@', 0, 0);
                porta[i] = p;
                op[1 - i] = QStringLiteral("adicionar");
                nome[1 - i] = n;
                porta[1 - i] = p;
            }
        }
        // Keeps the value from before this round's events, so the round in which a node comes back
        // is still excused although perturbado has just been cleared.
        const bool perturbado_antes = perturbado;
        for (const Evento& e : agora) {
            perturbado = (e.comando == QLatin1String("kill") || e.comando == QLatin1String("freeze")) && e.no <= 2 &&
                         nos_a.size() == 1;
            if (!e.durante)
                galera(e.comando, e.no);
        }
        // Both machines must have answered "pronto" before either is released; each is then
        // blocked on its next line, with only the operation left to do.
        for (int i = 0; i < 2; ++i) {
            if (!op[i].isEmpty())
                QCOMPARE(ms[i]->pedir(QStringLiteral("%1 %2 %3").arg(op[i], nome[i]).arg(porta[i]))["pronto"].toBool(),
                         true);
        }
        // Read while both machines are held, so these are the rows exactly as the operations find
        // them.
        const QList<Linha> antes = registo();
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 2; ++i) {
            if (!op[i].isEmpty())
                ms[i]->escrever(QStringLiteral("vai"));
        }
        // A node struck while both operations are under way.
        QString durante;
        for (const Evento& e : agora) {
            if (e.durante) {
                // The signal at once, the script's bookkeeping after it.
                QThread::msleep(g.bounded(8));
                QFile pid(QStringLiteral("%1/n%2/mysqld.pid").arg(galera_).arg(e.no));
                QVERIFY(pid.open(QIODevice::ReadOnly));
                ::kill(pid_t(pid.readAll().trimmed().toLongLong()),
                       e.comando == QLatin1String("kill") ? SIGKILL : SIGSTOP);
                galera(e.comando, e.no);
                durante = QStringLiteral("%1 %2").arg(e.comando).arg(e.no);
            }
        }
        QJsonObject r[2];
        // The answers are read one after the other, yet the time elapsed after the loop is that of
        // the slower machine, since both were already running.
        for (int i = 0; i < 2; ++i) {
            if (!op[i].isEmpty())
                r[i] = ms[i]->ler();
        }
        // Only two adds in an undisturbed round are timed; removals, moves and struck nodes would
        // blur the median.
        if (op[0] == QLatin1String("adicionar") && op[1] == op[0] && agora.isEmpty() && !perturbado)
            tempos << t.elapsed();
        QString antes_da_ronda;
        for (const Evento& e : agora) {
            if (!e.durante)
                antes_da_ronda += QStringLiteral(" %1 %2").arg(e.comando).arg(e.no);
        }
        if (!antes_da_ronda.isEmpty())
            qInfo("ronda %d, depois de%s: as respostas em %lld ms", ronda, qPrintable(antes_da_ronda), t.elapsed());
        if (!durante.isEmpty()) {
            qInfo("ronda %d, %s durante: ambas as respostas em %lld ms", ronda, qPrintable(durante), t.elapsed());
        }
        // Both operations have been answered by now, so the snapshots and the registry read next
        // describe a state at rest. Reading them earlier could show half of an operation and
        // accuse a true answer.
        a.atualizar();
        b.atualizar();
        const QList<Linha> linhas = registo();
        // Builds the picture for a failure message, with the rows before and after the round. An
        // owner other than A is printed as B.
        const auto quadro = [&] {
            QStringList q{QStringLiteral("antes:")};
            for (const QList<Linha>* ls : {&antes, &linhas}) {
                for (const Linha& l : *ls)
                    q << QStringLiteral("%1@%2 %3").arg(l.nome).arg(l.porta).arg(l.fp == a.fp ? "A" : "B");
                if (ls == &antes)
                    q << QStringLiteral("depois:");
            }
            q << QStringLiteral("A: %1 | pendentes %2").arg(a.locais.join(' '), a.pendentes.join(' '));
            q << QStringLiteral("B: %1 | pendentes %2").arg(b.locais.join(' '), b.pendentes.join(' '));
            return q.join(QLatin1Char('\n'));
        };
        for (int i = 0; i < 2; ++i) {
            if (op[i].isEmpty())
                continue;
            const QString erro = verdade(*ms[i], *ms[1 - i], op[i], nome[i], porta[i], r[i], antes, linhas);
            if (!erro.isEmpty())
                QFAIL(qPrintable(QStringLiteral("semente %1, ronda %2, máquina %3 (%4 %5 %6, %7): %8")
                                     .arg(semente)
                                     .arg(ronda)
                                     .arg(ms[i]->nome, op[i], nome[i])
                                     .arg(porta[i])
                                     .arg(QString::fromUtf8(QJsonDocument(r[i]).toJson(QJsonDocument::Compact)))
                                     .arg(erro + QLatin1Char('\n') + quadro())));
            const auto recusa = tuneis::Recusa(r[i]["recusa"].toInt());
            const bool falhou = recusa == tuneis::Recusa::SemLigacao || !r[i]["falhas"].toArray().isEmpty();
            if (falhou && !perturbado && !perturbado_antes)
                QFAIL(qPrintable(QStringLiteral("semente %1, ronda %2, máquina %3 (%4 %5 %6): falhou sem falha "
                                                "alguma: %7")
                                     .arg(semente)
                                     .arg(ronda)
                                     .arg(ms[i]->nome, op[i], nome[i])
                                     .arg(porta[i])
                                     .arg(QString::fromUtf8(QJsonDocument(r[i]).toJson(QJsonDocument::Compact)))));
            // A duplicate is counted as a refusal before failures are looked at. What remains goes
            // to ganhas, which therefore counts removals and moves as well as adds.
            if (recusa == tuneis::Recusa::Duplicado)
                ++recusadas;
            else if (falhou)
                ++sem_resposta;
            else
                ++ganhas;
        }
        // Both machines are checked, even one that sat out: the operation of the other could have
        // taken a name or port it holds.
        for (const Maquina* m : ms) {
            const QString erro = sem_deriva(*m, linhas, false);
            if (!erro.isEmpty())
                QFAIL(qPrintable(
                    QStringLiteral("semente %1, ronda %2, máquina %3: %4").arg(semente).arg(ronda).arg(m->nome, erro)));
        }
    }
    // Every node back: what is pending is followed up, and then nothing is.
    if (cluster) {
        QCOMPARE(QProcess::execute(QStringLiteral(VELMORA_SOURCE_DIR "/scripts/central_galera.sh"),
                                   {QStringLiteral("wait"), galera_}),
                 0);
    }
    for (Maquina* m : {&a, &b}) {
        // The answer is not examined. What counts is the state afterwards, which the final
        // sem_deriva judges with nothing pending allowed.
        m->pedir(QStringLiteral("acertar"));
        m->atualizar();
    }
    const QList<Linha> linhas = registo();
    for (const Maquina* m : {&a, &b}) {
        const QString erro = sem_deriva(*m, linhas, true);
        QVERIFY2(erro.isEmpty(),
                 qPrintable(QStringLiteral("semente %1, no fim, máquina %2: %3").arg(semente).arg(m->nome, erro)));
    }
    std::sort(tempos.begin(), tempos.end());
    // The median is the element at half the size, so the upper of the two middle ones for an even
    // count: index 2 of 4. Both times are 0 when no round qualified.
    qInfo("semente %u: %d rondas em %lld ms; %d registos, %d recusas, %d sem resposta; ambas as respostas: "
          "mediana %lld ms, pior %lld ms",
          semente, rondas, relogio.elapsed(), ganhas, recusadas, sem_resposta,
          tempos.isEmpty() ? 0 : tempos[tempos.size() / 2], tempos.isEmpty() ? 0 : tempos.last());
}

// --rounds N for a long run, --seed S to repeat one; --maquina is one of
// the two machines, started by the test itself.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args;
    // Starts at 0 because QTest::qExec expects the program name as the first argument. Options not
    // known here are passed on to it, as is --rounds or --seed with no value after it.
    for (int i = 0; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        // Leaves before any test object exists, so the child process never touches the registry as
        // the test does and prints nothing of Qt Test among its answers.
        if (a == QLatin1String("--maquina"))
            return maquina();
        if (a == QLatin1String("--rounds") && i + 1 < argc)
            rondas_pedidas = QString::fromLocal8Bit(argv[++i]).toInt();
        else if (a == QLatin1String("--seed") && i + 1 < argc) {
            // Text that is not a number gives seed 0, which still counts as given; for --rounds it
            // gives 0 and so the default.
            semente_pedida = QString::fromLocal8Bit(argv[++i]).toUInt();
            semente_dada = true;
        } else
            args << a;
    }
    // Qt Test aborts a function that runs too long, and the whole race is one function. It allows
    // 2 seconds a round plus 5 minutes, so 1000 rounds give 2300000 ms. It must be set before
    // qExec, and a value already in the environment is kept.
    if (rondas_pedidas > 0 && !qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(qint64(rondas_pedidas) * 2000 + 300000));
    TesteCorrida t;
    return QTest::qExec(&t, args);
}

#include "test_corrida.moc"
