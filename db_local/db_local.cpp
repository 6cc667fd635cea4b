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
#include <limits>

namespace db_local {

QString ErroBD::descricao() const
{
    return QStringLiteral("Erro na base de dados local:\n%1\n\n%2").arg(mensagem(), ficheiro());
}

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

enum class Modo
{
    Escrita, // BEGIN IMMEDIATE: the write lock from the start
    Leitura,
};

// One link for one operation: opened with WAL, inside one transaction, and
// removed again when the operation leaves its scope. A writer takes the write
// lock at BEGIN: a read transaction that later wants to write fails at once
// with "database is locked" while another connection writes, without waiting.
class Ligacao
{
public:
    explicit Ligacao(const QString& ficheiro, Modo modo = Modo::Escrita)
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

    ~Ligacao()
    {
        if (em_transacao_)
            db().rollback();
        fechar();
    }

    Ligacao(const Ligacao&) = delete;
    Ligacao& operator=(const Ligacao&) = delete;

    QSqlDatabase db() const { return QSqlDatabase::database(nome_, false); }
    const QString& ficheiro() const { return ficheiro_; }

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
        while (q.next())
            r << q.value(1).toString();
        if (q.lastError().isValid())
            throw ErroBD(ficheiro_, texto_erro(ficheiro_, q.lastError()));
        return r;
    }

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
            QSqlDatabase d = db();
            d.close();
        }
        QSqlDatabase::removeDatabase(nome_);
    }

    QString ficheiro_;
    QString nome_;
    bool em_transacao_ = false;
};

// An integer column as stored, or 0 when it holds no number that fits.
int inteiro(const QVariant& v)
{
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    if (!ok || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        return 0;
    return int(n);
}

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
    Ligacao l(ficheiro_, Modo::Leitura);
    QSqlQuery q = l.preparar(sql);
    base::sql::vincular(q, {valor});
    l.executar(q);
    const bool r = q.next();
    q.finish();
    l.confirmar();
    return r;
}

void Loja::inicializar() const
{
    Ligacao l(ficheiro_);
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
    // Older files: renames first, so that their values survive under the new
    // names. A step is skipped only when the columns show it done; any failure
    // rolls the whole upgrade back, or an added column would reset every
    // device address and port to its default for good.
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
                          QString(servidor_por_omissao_).replace(QLatin1Char('\''), QStringLiteral("''")))));
    // Added later: older programs never read it.
    l.executar(q, QStringLiteral("CREATE TABLE IF NOT EXISTS pendentes_centrais ("
                                 "porta INTEGER PRIMARY KEY, "
                                 "accao TEXT NOT NULL, "
                                 "nome TEXT NOT NULL DEFAULT '', "
                                 "categoria TEXT NOT NULL DEFAULT '', "
                                 "ip_local TEXT NOT NULL DEFAULT '', "
                                 "porta_local INTEGER NOT NULL DEFAULT 0, "
                                 "nome_antigo TEXT, "
                                 "porta_antiga INTEGER, "
                                 "conflito TEXT NOT NULL DEFAULT '', "
                                 "datacriacao TIMESTAMP DEFAULT CURRENT_TIMESTAMP)"));
    QSqlQuery semente = l.preparar(
        QStringLiteral("INSERT OR IGNORE INTO servidor (id, server_addr, server_port, token) VALUES (1, ?, 7000, '')"));
    base::sql::vincular(semente, {servidor_por_omissao_});
    l.executar(semente);
    l.confirmar();
}

QList<Tunel> Loja::listar_tuneis() const
{
    Ligacao l(ficheiro_, Modo::Leitura);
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
    Ligacao l(ficheiro_, Modo::Leitura);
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
    Ligacao l(ficheiro_);
    QSqlQuery q = l.preparar(QStringLiteral("UPDATE servidor SET server_addr=?, server_port=?, token=? WHERE id=1"));
    base::sql::vincular(q, {server_addr, server_port, token});
    l.executar(q);
    l.confirmar();
}

void Loja::adicionar_tunel(const Tunel& t) const
{
    Ligacao l(ficheiro_);
    QSqlQuery q = l.preparar(QStringLiteral("INSERT INTO tuneis (nome, porta, tipo, categoria, empresa, "
                                            "ip_local, porta_local) VALUES (?,?,?,?,?,?,?)"));
    base::sql::vincular(q, {t.nome, t.porta, t.tipo, t.categoria, t.empresa, t.ip_local, t.porta_local});
    l.executar(q);
    l.confirmar();
}

bool Loja::atualizar_tunel(const QString& nome_original, const Tunel& t) const
{
    Ligacao l(ficheiro_);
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
    Ligacao l(ficheiro_);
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
    Ligacao l(ficheiro_);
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
    Ligacao l(ficheiro_);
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
    return existe(QStringLiteral("SELECT 1 FROM tuneis WHERE nome=?"), nome);
}

namespace {

// An empty QVariant binds as NULL (an empty QString would bind as '').
QVariant ou_nulo(const std::optional<QString>& v) { return v ? QVariant(*v) : QVariant(); }
QVariant ou_nulo(const std::optional<int> v) { return v ? QVariant(*v) : QVariant(); }

} // namespace

void Loja::guardar_pendente(const Pendente& p) const
{
    Ligacao l(ficheiro_);
    QSqlQuery q = l.preparar(QStringLiteral("INSERT OR REPLACE INTO pendentes_centrais (porta, accao, nome, "
                                            "categoria, ip_local, porta_local, nome_antigo, porta_antiga, conflito) "
                                            "VALUES (?,?,?,?,?,?,?,?,?)"));
    const QString accao = p.accao == Pendente::Accao::Remover ? QStringLiteral("remover") : QStringLiteral("registar");
    base::sql::vincular(q, {p.porta, accao, p.nome, p.categoria, p.ip_local, p.porta_local, ou_nulo(p.nome_antigo),
                            ou_nulo(p.porta_antiga), p.conflito});
    l.executar(q);
    l.confirmar();
}

QList<Pendente> Loja::listar_pendentes() const
{
    Ligacao l(ficheiro_, Modo::Leitura);
    QSqlQuery q = l.preparar(QStringLiteral("SELECT porta, accao, nome, categoria, ip_local, porta_local, "
                                            "nome_antigo, porta_antiga, conflito FROM pendentes_centrais "
                                            "ORDER BY accao <> 'remover', porta"));
    l.executar(q);
    QList<Pendente> r;
    while (q.next()) {
        Pendente p;
        p.porta = inteiro(q.value(0));
        p.accao =
            q.value(1).toString() == QLatin1String("remover") ? Pendente::Accao::Remover : Pendente::Accao::Registar;
        p.nome = q.value(2).toString();
        p.categoria = q.value(3).toString();
        p.ip_local = q.value(4).toString();
        p.porta_local = inteiro(q.value(5));
        if (!q.value(6).isNull())
            p.nome_antigo = q.value(6).toString();
        if (!q.value(7).isNull())
            p.porta_antiga = inteiro(q.value(7));
        p.conflito = q.value(8).toString();
        r.append(p);
    }
    if (q.lastError().isValid())
        throw ErroBD(l.ficheiro(), texto_erro(ficheiro_, q.lastError()));
    q.finish();
    l.confirmar();
    return r;
}

void Loja::limpar_pendente(int porta) const
{
    Ligacao l(ficheiro_);
    QSqlQuery q = l.preparar(QStringLiteral("DELETE FROM pendentes_centrais WHERE porta=?"));
    base::sql::vincular(q, {porta});
    l.executar(q);
    l.confirmar();
}

void Loja::marcar_conflito(int porta, const QString& conflito) const
{
    Ligacao l(ficheiro_);
    QSqlQuery q = l.preparar(QStringLiteral("UPDATE pendentes_centrais SET conflito=? WHERE porta=?"));
    base::sql::vincular(q, {conflito, porta});
    l.executar(q);
    l.confirmar();
}

} // namespace db_local
