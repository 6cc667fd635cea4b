#include "db_local/db_local.h"

#include "base/motivo.h"
#include "base/sql_comum.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <iterator>
#include <limits>

namespace db_local {

// The two-argument arg fills both marks in one pass, so a % in the message or the path is not
// taken for a mark.
QString ErroBD::descricao() const
{
    return QStringLiteral("Erro na base de dados local:\n%1\n\n%2").arg(mensagem(), ficheiro());
}

// Stores the values without touching the disk; the file is first opened by an operation.
Loja::Loja(const QString& ficheiro, const QString& servidor_por_omissao)
    : ficheiro_(ficheiro), servidor_por_omissao_(servidor_por_omissao)
{
}

namespace {

// SQLite's words, after the operator's for a full disk, a read-only folder
// or a store that is a folder.
QString texto_erro(const QString& ficheiro, const QSqlError& e)
{
    const QString sqlite = base::sql::texto_erro(e);
    // SQLite's extended codes carry the primary code in the low byte: SQLITE_IOERR_WRITE is 778,
    // and 778 & 0xFF is 10. An empty or non-numeric code gives 0 and falls to the default.
    switch (e.nativeErrorCode().toInt() & 0xFF) {
    case 8:  // SQLITE_READONLY
    case 10: // SQLITE_IOERR
    case 13: // SQLITE_FULL
    case 14: // SQLITE_CANTOPEN
        return base::motivo_escrita(ficheiro, sqlite);
    default: return sqlite;
    }
}

// How long an operation waits for another connection's write lock.
constexpr int ESPERA_BLOQUEIO_MS = 5000;

// How Ligacao begins its transaction; Loja's methods that change the file keep the default,
// Escrita.
enum class Modo
{
    Escrita, // BEGIN IMMEDIATE: the write lock from the start
    // A plain BEGIN, which takes no lock until the first statement reads.
    Leitura,
};

// One operation in one transaction, on a connection of its own: opened with
// WAL, and removed again when the operation leaves its scope. A writer takes
// the write lock at BEGIN: a read transaction that later wants to write
// fails at once with "database is locked" while another connection writes,
// without waiting.
class Transacao
{
public:
    explicit Transacao(const QString& ficheiro, Modo modo = Modo::Escrita)
        : ficheiro_(ficheiro), nome_(base::sql::nome_unico("velmora_local"))
    {
        const QString pasta = QFileInfo(ficheiro_).absolutePath();
        if (!QDir().mkpath(pasta))
            throw ErroBD(ficheiro_, QStringLiteral("Não foi possível criar a pasta %1").arg(pasta));
        const QString ligacao = base::motivo_ligacao(ficheiro_);
        if (!ligacao.isEmpty())
            throw ErroBD(ficheiro_, ligacao);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nome_);
            db.setDatabaseName(ficheiro_);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(ESPERA_BLOQUEIO_MS));
            if (!db.open()) {
                const QString erro = texto_erro(ficheiro_, db.lastError());
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(nome_);
                throw ErroBD(ficheiro_, erro);
            }
        }
        try {
            QSqlQuery q(db());
            executar(q, QStringLiteral("PRAGMA journal_mode=WAL"));
            if (modo == Modo::Escrita)
                executar(q, QStringLiteral("BEGIN IMMEDIATE"));
            else if (!db().transaction())
                throw ErroBD(ficheiro_, texto_erro(ficheiro_, db().lastError()));
            em_transacao_ = true;
        } catch (...) {
            fechar();
            throw;
        }
    }

    ~Transacao()
    {
        if (em_transacao_)
            db().rollback();
        fechar();
    }

    Transacao(const Transacao&) = delete;
    Transacao& operator=(const Transacao&) = delete;

    // The false keeps Qt from opening a closed link by itself. The result is a handle to the
    // shared connection, so it should not be kept beyond the call.
    QSqlDatabase db() const { return QSqlDatabase::database(nome_, false); }
    const QString& ficheiro() const { return ficheiro_; }

    // SQLite compiles the statement here, so a missing table or column throws now and not at
    // executar. Callers bind the values afterwards.
    QSqlQuery preparar(const QString& sql)
    {
        QSqlQuery q(db());
        if (!q.prepare(sql))
            throw ErroBD(ficheiro_, texto_erro(ficheiro_, q.lastError()));
        return q;
    }

    void executar(QSqlQuery& q)
    {
        if (!q.exec())
            throw ErroBD(ficheiro_, texto_erro(ficheiro_, q.lastError()));
    }

    void executar(QSqlQuery& q, const QString& sql)
    {
        if (!q.exec(sql))
            throw ErroBD(ficheiro_, texto_erro(ficheiro_, q.lastError()));
    }

    void executar(const QString& sql)
    {
        QSqlQuery q(db());
        executar(q, sql);
    }

    QStringList colunas(const QString& tabela)
    {
        QSqlQuery q(db());
        executar(q, QStringLiteral("PRAGMA table_info(%1)").arg(tabela));
        QStringList r;
        // Field 1 of a table_info row is the column's name; field 0 is its index.
        while (q.next())
            r << q.value(1).toString();
        // A list cut short by an error would make inicializar add a column that is already there.
        if (q.lastError().isValid())
            throw ErroBD(ficheiro_, texto_erro(ficheiro_, q.lastError()));
        return r;
    }

    // The flag is cleared after the commit succeeds; when it fails, the throw leaves it set and
    // the destructor rolls back. Finish open SELECTs first, as an active one can make a commit
    // fail.
    void confirmar()
    {
        if (!db().commit())
            throw ErroBD(ficheiro_, texto_erro(ficheiro_, db().lastError()));
        em_transacao_ = false;
    }

private:
    void fechar()
    {
        {
            // The block ends the life of this handle before removeDatabase, for the same reason as
            // in the constructor.
            QSqlDatabase d = db();
            d.close();
        }
        QSqlDatabase::removeDatabase(nome_);
    }

    QString ficheiro_;
    // Key of the connection in Qt's process-wide list; unique, so that links open at the same time
    // do not replace one another.
    QString nome_;
    bool em_transacao_ = false;
};

// An integer column as stored, or 0 when it holds no number that fits.
int inteiro(const QVariant& v)
{
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    // The value is read at 64 bits and checked before it is narrowed: 4294967376 is 2^32 + 80 and
    // a bare cast would turn it into port 80, but here it gives 0.
    if (!ok || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        return 0;
    return int(n);
}

// Reads by position, so the order has to match the SELECT in listar_tuneis: a column moved there
// must be moved here too.
Tunel ler_tunel(const QSqlQuery& q)
{
    Tunel t;
    t.nome = q.value(0).toString();
    t.porta = inteiro(q.value(1));
    t.tipo = q.value(2).toString();
    t.categoria = q.value(3).toString();
    t.empresa = q.value(4).toString();
    t.ip_local = q.value(5).toString();
    t.porta_local = inteiro(q.value(6));
    return t;
}

} // namespace

bool Loja::existe(const QString& sql, const QVariant& valor) const
{
    Transacao l(ficheiro_, Modo::Leitura);
    QSqlQuery q = l.preparar(sql);
    base::sql::vincular(q, {valor});
    l.executar(q);
    const bool r = q.next();
    q.finish();
    l.confirmar();
    return r;
}

namespace {

int versao(Transacao& l)
{
    QSqlQuery q(l.db());
    l.executar(q, QStringLiteral("PRAGMA user_version"));
    const int v = q.next() ? q.value(0).toInt() : 0;
    q.finish();
    return v;
}

// Step 1: the tunnels and the server row. Files from before the version was
// kept carry one of several layouts, told apart by their columns: renames
// first, so that their values survive under the new names.
void passo_tuneis(Transacao& l, const QString& servidor_por_omissao)
{
    QSqlQuery q(l.db());
    l.executar(q, QStringLiteral("CREATE TABLE IF NOT EXISTS tuneis ("
                                 "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                 "nome TEXT NOT NULL UNIQUE, "
                                 "porta INTEGER NOT NULL UNIQUE, "
                                 "tipo TEXT NOT NULL DEFAULT 'tcp', "
                                 "categoria TEXT NOT NULL DEFAULT '', "
                                 "empresa TEXT NOT NULL DEFAULT '', "
                                 "ip_local TEXT NOT NULL DEFAULT '127.0.0.1', "
                                 "porta_local INTEGER NOT NULL, "
                                 "datacriacao TIMESTAMP DEFAULT CURRENT_TIMESTAMP)"));
    // Any failure rolls the whole step back, or an added column would reset
    // every device address and port to its default for good.
    QStringList colunas = l.colunas(QStringLiteral("tuneis"));
    const QList<QPair<QString, QString>> renomear = {{QStringLiteral("local_ip"), QStringLiteral("ip_local")},
                                                     {QStringLiteral("local_porta"), QStringLiteral("porta_local")}};
    for (const auto& [antiga, nova] : renomear) {
        if (colunas.contains(antiga) && !colunas.contains(nova))
            l.executar(QStringLiteral("ALTER TABLE tuneis RENAME COLUMN %1 TO %2").arg(antiga, nova));
    }
    colunas = l.colunas(QStringLiteral("tuneis"));
    const QList<QPair<QString, QString>> acrescentar = {
        {QStringLiteral("categoria"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
        {QStringLiteral("empresa"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
        {QStringLiteral("ip_local"), QStringLiteral("TEXT NOT NULL DEFAULT '127.0.0.1'")},
        {QStringLiteral("porta_local"), QStringLiteral("INTEGER NOT NULL DEFAULT 80")}};
    for (const auto& [coluna, definicao] : acrescentar) {
        if (!colunas.contains(coluna))
            l.executar(QStringLiteral("ALTER TABLE tuneis ADD COLUMN %1 %2").arg(coluna, definicao));
    }
    l.executar(q, QStringLiteral("CREATE TABLE IF NOT EXISTS servidor ("
                                 "id INTEGER PRIMARY KEY CHECK (id = 1), "
                                 "server_addr TEXT NOT NULL DEFAULT %1, "
                                 "server_port INTEGER NOT NULL DEFAULT 7000, "
                                 "token TEXT NOT NULL DEFAULT '')")
                      .arg(QStringLiteral("'%1'").arg(
                          QString(servidor_por_omissao).replace(QLatin1Char('\''), QStringLiteral("''")))));
    QSqlQuery semente = l.preparar(
        QStringLiteral("INSERT OR IGNORE INTO servidor (id, server_addr, server_port, token) VALUES (1, ?, 7000, '')"));
    base::sql::vincular(semente, {servidor_por_omissao});
    l.executar(semente);
}

// Step 2: pending central changes kept per tunnel. The columns an older
// program writes stay (nome_antigo, porta_antiga: the one row it replaces),
// so that it still reads and follows up what this one left.
void passo_pendentes(Transacao& l, const QString&)
{
    const bool por_porta = !l.colunas(QStringLiteral("pendentes_centrais")).isEmpty();
    if (por_porta)
        l.executar(QStringLiteral("ALTER TABLE pendentes_centrais RENAME TO pendentes_por_porta"));
    l.executar(QStringLiteral("CREATE TABLE pendentes_centrais ("
                              "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                              "porta INTEGER NOT NULL, "
                              "accao TEXT NOT NULL, "
                              "nome TEXT NOT NULL DEFAULT '', "
                              "categoria TEXT NOT NULL DEFAULT '', "
                              "ip_local TEXT NOT NULL DEFAULT '', "
                              "porta_local INTEGER NOT NULL DEFAULT 0, "
                              "nome_antigo TEXT, "
                              "porta_antiga INTEGER, "
                              "conflito TEXT NOT NULL DEFAULT '', "
                              "datacriacao TIMESTAMP DEFAULT CURRENT_TIMESTAMP)"));
    l.executar(QStringLiteral("CREATE TABLE pendentes_anteriores ("
                              "pendente INTEGER NOT NULL, "
                              "nome TEXT NOT NULL DEFAULT '', "
                              "porta INTEGER NOT NULL, "
                              "PRIMARY KEY (pendente, nome, porta))"));
    if (!por_porta)
        return;
    // Each port's entry becomes its tunnel's. The old entries knew the row
    // they moved from by its port alone, and removed whatever this machine
    // held under a port: an empty name keeps that meaning.
    l.executar(QStringLiteral("INSERT INTO pendentes_centrais (porta, accao, nome, categoria, ip_local, porta_local, "
                              "nome_antigo, porta_antiga, conflito, datacriacao) SELECT porta, accao, nome, "
                              "categoria, ip_local, porta_local, nome_antigo, porta_antiga, conflito, datacriacao "
                              "FROM pendentes_por_porta ORDER BY porta"));
    const QString de = QStringLiteral(" FROM pendentes_centrais n JOIN pendentes_por_porta v ON v.porta = n.porta ");
    l.executar(QStringLiteral("INSERT OR IGNORE INTO pendentes_anteriores (pendente, nome, porta) "
                              "SELECT n.id, '', v.porta_antiga") +
               de + QStringLiteral("WHERE v.porta_antiga IS NOT NULL"));
    l.executar(QStringLiteral("INSERT OR IGNORE INTO pendentes_anteriores (pendente, nome, porta) "
                              "SELECT n.id, v.nome_antigo, v.porta") +
               de + QStringLiteral("WHERE v.nome_antigo IS NOT NULL AND v.porta_antiga IS NULL"));
    l.executar(QStringLiteral("INSERT OR IGNORE INTO pendentes_anteriores (pendente, nome, porta) "
                              "SELECT n.id, '', v.porta") +
               de + QStringLiteral("WHERE v.accao = 'remover'"));
    l.executar(QStringLiteral("DROP TABLE pendentes_por_porta"));
}

struct Passo
{
    int versao;
    void (*fazer)(Transacao&, const QString&);
};

// Numbered steps, each in one transaction with the version it reaches.
// Files from before the version was kept are version 0.
const Passo PASSOS[] = {{1, passo_tuneis}, {2, passo_pendentes}};
static_assert(std::size(PASSOS) == Loja::VERSAO);

} // namespace

void Loja::inicializar() const
{
    for (const Passo& passo : PASSOS) {
        Transacao l(ficheiro_);
        const int v = versao(l);
        // A newer program's layout: writing to it could undo what that program keeps.
        if (v > VERSAO)
            throw ErroBD(ficheiro_, QStringLiteral("A base de dados local é de uma versão mais recente do programa "
                                                   "(esquema %1; este programa conhece até %2).")
                                        .arg(QString::number(v), QString::number(VERSAO)));
        if (v >= passo.versao)
            continue;
        passo.fazer(l, servidor_por_omissao_);
        l.executar(QStringLiteral("PRAGMA user_version=%1").arg(passo.versao));
        l.confirmar();
    }
}

QList<Tunel> Loja::listar_tuneis() const
{
    Transacao l(ficheiro_, Modo::Leitura);
    QSqlQuery q = l.preparar(QStringLiteral("SELECT nome, porta, tipo, categoria, empresa, ip_local, "
                                            "porta_local FROM tuneis ORDER BY porta"));
    q.setForwardOnly(true);
    l.executar(q);
    QList<Tunel> r;
    while (q.next())
        r.append(ler_tunel(q));
    // next() also ends on an error, such as a malformed page after some rows.
    if (q.lastError().isValid())
        throw ErroBD(l.ficheiro(), texto_erro(ficheiro_, q.lastError()));
    q.finish();
    l.confirmar();
    return r;
}

Servidor Loja::obter_servidor() const
{
    Transacao l(ficheiro_, Modo::Leitura);
    QSqlQuery q = l.preparar(QStringLiteral("SELECT server_addr, server_port, token FROM servidor WHERE id=1"));
    l.executar(q);
    Servidor s{servidor_por_omissao_, 7000, QString()};
    if (q.next())
        s = Servidor{q.value(0).toString(), q.value(1).toInt(), q.value(2).toString()};
    q.finish();
    l.confirmar();
    return s;
}

void Loja::guardar_servidor(const QString& server_addr, int server_port, const QString& token) const
{
    Transacao l(ficheiro_);
    QSqlQuery q = l.preparar(QStringLiteral("UPDATE servidor SET server_addr=?, server_port=?, token=? WHERE id=1"));
    base::sql::vincular(q, {server_addr, server_port, token});
    l.executar(q);
    l.confirmar();
}

void Loja::adicionar_tunel(const Tunel& t) const
{
    Transacao l(ficheiro_);
    QSqlQuery q = l.preparar(QStringLiteral("INSERT INTO tuneis (nome, porta, tipo, categoria, empresa, "
                                            "ip_local, porta_local) VALUES (?,?,?,?,?,?,?)"));
    base::sql::vincular(q, {t.nome, t.porta, t.tipo, t.categoria, t.empresa, t.ip_local, t.porta_local});
    l.executar(q);
    l.confirmar();
}

bool Loja::atualizar_tunel(const QString& nome_original, const Tunel& t) const
{
    Transacao l(ficheiro_);
    QSqlQuery q = l.preparar(QStringLiteral("UPDATE tuneis SET nome=?, porta=?, tipo=?, categoria=?, "
                                            "empresa=?, ip_local=?, porta_local=? WHERE nome=?"));
    base::sql::vincular(q, {t.nome, t.porta, t.tipo, t.categoria, t.empresa, t.ip_local, t.porta_local, nome_original});
    l.executar(q);
    const bool mudou = q.numRowsAffected() > 0;
    l.confirmar();
    return mudou;
}

std::optional<int> Loja::remover_tunel(const QString& nome) const
{
    Transacao l(ficheiro_);
    QSqlQuery sel = l.preparar(QStringLiteral("SELECT porta FROM tuneis WHERE nome=?"));
    base::sql::vincular(sel, {nome});
    l.executar(sel);
    std::optional<int> porta;
    if (sel.next())
        porta = sel.value(0).toInt();
    sel.finish();
    QSqlQuery del = l.preparar(QStringLiteral("DELETE FROM tuneis WHERE nome=?"));
    base::sql::vincular(del, {nome});
    l.executar(del);
    l.confirmar();
    return porta;
}

bool Loja::atualizar_porta(const QString& nome, int nova_porta) const
{
    Transacao l(ficheiro_);
    QSqlQuery q = l.preparar(QStringLiteral("UPDATE tuneis SET porta=? WHERE nome=?"));
    base::sql::vincular(q, {nova_porta, nome});
    l.executar(q);
    const bool mudou = q.numRowsAffected() > 0;
    l.confirmar();
    return mudou;
}

Sincronizada Loja::sincronizar(const QList<Adocao>& portas, const QList<Tunel>& novos) const
{
    Sincronizada r;
    if (portas.isEmpty() && novos.isEmpty())
        return r;
    Transacao l(ficheiro_);
    QHash<QString, int> porta_de;
    QHash<int, QString> nome_de;
    {
        QSqlQuery q = l.preparar(QStringLiteral("SELECT nome, porta FROM tuneis"));
        q.setForwardOnly(true);
        l.executar(q);
        while (q.next()) {
            porta_de.insert(q.value(0).toString(), inteiro(q.value(1)));
            nome_de.insert(inteiro(q.value(1)), q.value(0).toString());
        }
        if (q.lastError().isValid())
            throw ErroBD(l.ficheiro(), texto_erro(ficheiro_, q.lastError()));
    }
    QSqlQuery mudar = l.preparar(QStringLiteral("UPDATE tuneis SET porta=? WHERE nome=?"));
    for (const Adocao& a : portas) {
        const auto atual = porta_de.constFind(a.nome);
        Choque c = Choque::Nenhum;
        if (atual == porta_de.constEnd())
            c = Choque::Desaparecido;
        else if (nome_de.contains(a.porta) && nome_de.value(a.porta) != a.nome)
            c = Choque::Porta;
        r.portas << c;
        r.antigas << (atual == porta_de.constEnd() ? 0 : *atual);
        if (c != Choque::Nenhum || *atual == a.porta)
            continue;
        base::sql::vincular(mudar, {a.porta, a.nome});
        l.executar(mudar);
        nome_de.remove(*atual);
        nome_de.insert(a.porta, a.nome);
        porta_de.insert(a.nome, a.porta);
    }
    QSqlQuery inserir = l.preparar(QStringLiteral("INSERT INTO tuneis (nome, porta, tipo, categoria, empresa, "
                                                  "ip_local, porta_local) VALUES (?,?,?,?,?,?,?)"));
    for (const Tunel& t : novos) {
        const Choque c = porta_de.contains(t.nome)   ? Choque::Nome
                         : nome_de.contains(t.porta) ? Choque::Porta
                                                     : Choque::Nenhum;
        r.novos << c;
        if (c != Choque::Nenhum)
            continue;
        base::sql::vincular(inserir, {t.nome, t.porta, t.tipo, t.categoria, t.empresa, t.ip_local, t.porta_local});
        l.executar(inserir);
        porta_de.insert(t.nome, t.porta);
        nome_de.insert(t.porta, t.nome);
    }
    l.confirmar();
    return r;
}

bool Loja::porta_existe(int porta) const { return existe(QStringLiteral("SELECT 1 FROM tuneis WHERE porta=?"), porta); }

bool Loja::nome_existe(const QString& nome) const
{
    // The match is exact and case-sensitive, as in the UNIQUE rule of the column: `ACME` and
    // `acme` are two names.
    return existe(QStringLiteral("SELECT 1 FROM tuneis WHERE nome=?"), nome);
}

namespace {

// An empty QVariant binds as NULL (an empty QString would bind as '').
QVariant ou_nulo(const std::optional<QString>& v) { return v ? QVariant(*v) : QVariant(); }
QVariant ou_nulo(const std::optional<int> v) { return v ? QVariant(*v) : QVariant(); }

} // namespace

qint64 Loja::guardar_pendente(const Pendente& p) const
{
    Transacao l(ficheiro_);
    const QString accao = p.accao == Pendente::Accao::Remover ? QStringLiteral("remover") : QStringLiteral("registar");
    // What an older program replays instead: the one row it would replace.
    std::optional<QString> nome_antigo;
    std::optional<int> porta_antiga;
    if (p.accao == Pendente::Accao::Registar && p.anteriores.size() == 1) {
        const Chave& a = p.anteriores.first();
        if (a.porta != p.porta)
            porta_antiga = a.porta;
        else if (!a.nome.isEmpty())
            nome_antigo = a.nome;
    }
    const QVariantList valores{
        p.porta,   accao, p.nome, p.categoria, p.ip_local, p.porta_local, ou_nulo(nome_antigo), ou_nulo(porta_antiga),
        p.conflito};
    qint64 id = p.id;
    bool guardado = false;
    if (id != 0) {
        QSqlQuery q = l.preparar(QStringLiteral("UPDATE pendentes_centrais SET porta=?, accao=?, nome=?, "
                                                "categoria=?, ip_local=?, porta_local=?, nome_antigo=?, "
                                                "porta_antiga=?, conflito=? WHERE id=?"));
        base::sql::vincular(q, valores + QVariantList{id});
        l.executar(q);
        guardado = q.numRowsAffected() > 0;
    }
    if (!guardado) {
        QSqlQuery q = l.preparar(QStringLiteral("INSERT INTO pendentes_centrais (id, porta, accao, nome, categoria, "
                                                "ip_local, porta_local, nome_antigo, porta_antiga, conflito) "
                                                "VALUES (?,?,?,?,?,?,?,?,?,?)"));
        base::sql::vincular(q, QVariantList{id != 0 ? QVariant(id) : QVariant()} + valores);
        l.executar(q);
        id = q.lastInsertId().toLongLong();
    }
    QSqlQuery del = l.preparar(QStringLiteral("DELETE FROM pendentes_anteriores WHERE pendente=?"));
    base::sql::vincular(del, {id});
    l.executar(del);
    for (const Chave& a : p.anteriores) {
        QSqlQuery q = l.preparar(
            QStringLiteral("INSERT OR IGNORE INTO pendentes_anteriores (pendente, nome, porta) VALUES (?,?,?)"));
        base::sql::vincular(q, {id, a.nome, a.porta});
        l.executar(q);
    }
    l.confirmar();
    return id;
}

QList<Pendente> Loja::pendentes(const QString& onde, const QVariantList& valores) const
{
    Transacao l(ficheiro_, Modo::Leitura);
    QSqlQuery q = l.preparar(QStringLiteral("SELECT id, porta, accao, nome, categoria, ip_local, porta_local, "
                                            "conflito, nome_antigo, porta_antiga FROM pendentes_centrais %1 "
                                            "ORDER BY accao <> 'remover', porta, id")
                                 .arg(onde));
    base::sql::vincular(q, valores);
    l.executar(q);
    QList<Pendente> r;
    QList<std::optional<Chave>> antigas;
    while (q.next()) {
        Pendente p;
        p.id = q.value(0).toLongLong();
        p.porta = inteiro(q.value(1));
        p.accao =
            q.value(2).toString() == QLatin1String("remover") ? Pendente::Accao::Remover : Pendente::Accao::Registar;
        p.nome = q.value(3).toString();
        p.categoria = q.value(4).toString();
        p.ip_local = q.value(5).toString();
        p.porta_local = inteiro(q.value(6));
        p.conflito = q.value(7).toString();
        std::optional<Chave> antiga;
        if (!q.value(9).isNull())
            antiga = Chave{QString(), inteiro(q.value(9))};
        else if (!q.value(8).isNull())
            antiga = Chave{q.value(8).toString(), p.porta};
        antigas.append(antiga);
        r.append(p);
    }
    if (q.lastError().isValid())
        throw ErroBD(l.ficheiro(), texto_erro(ficheiro_, q.lastError()));
    q.finish();
    for (qsizetype i = 0; i < r.size(); ++i) {
        Pendente& p = r[i];
        QSqlQuery a =
            l.preparar(QStringLiteral("SELECT nome, porta FROM pendentes_anteriores WHERE pendente=? ORDER BY rowid"));
        base::sql::vincular(a, {p.id});
        l.executar(a);
        while (a.next())
            p.anteriores.append(Chave{a.value(0).toString(), inteiro(a.value(1))});
        if (a.lastError().isValid())
            throw ErroBD(l.ficheiro(), texto_erro(ficheiro_, a.lastError()));
        a.finish();
        // Written by an older program: the one row it would replace.
        if (p.anteriores.isEmpty() && antigas[i])
            p.anteriores.append(*antigas[i]);
    }
    l.confirmar();
    return r;
}

QList<Pendente> Loja::listar_pendentes() const { return pendentes(QString(), {}); }

std::optional<Pendente> Loja::pendente_de(const QString& nome) const
{
    const QList<Pendente> r = pendentes(QStringLiteral("WHERE accao = 'registar' AND nome = ?"), {nome});
    if (r.isEmpty())
        return std::nullopt;
    return r.first();
}

void Loja::limpar_pendente(qint64 id) const
{
    Transacao l(ficheiro_);
    QSqlQuery q = l.preparar(QStringLiteral("DELETE FROM pendentes_anteriores WHERE pendente=?"));
    base::sql::vincular(q, {id});
    l.executar(q);
    QSqlQuery p = l.preparar(QStringLiteral("DELETE FROM pendentes_centrais WHERE id=?"));
    base::sql::vincular(p, {id});
    l.executar(p);
    l.confirmar();
}

void Loja::marcar_conflito(qint64 id, const QString& conflito) const
{
    Transacao l(ficheiro_);
    QSqlQuery q = l.preparar(QStringLiteral("UPDATE pendentes_centrais SET conflito=? WHERE id=?"));
    base::sql::vincular(q, {conflito, id});
    l.executar(q);
    l.confirmar();
}

} // namespace db_local
