#include "central_teste.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpSocket>
#include <QTimer>
#include <atomic>

namespace {

// Keeps the names apart when one process makes several databases.
int contador = 0;

QString env(const char* nome) { return qEnvironmentVariable(nome); }

QString ler_sql(const QString& nome)
{
    QFile f(QStringLiteral(VELMORA_SOURCE_DIR "/sql/") + nome);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// Statements of a script file: split at the delimiter (";" unless a
// DELIMITER line says otherwise) ending a line, comments dropped.
QStringList instrucoes(const QString& texto)
{
    QStringList r;
    QString atual;
    QString fim = QStringLiteral(";");
    for (const QString& linha : texto.split(QLatin1Char('\n'))) {
        const QString t = linha.trimmed();
        // Only whole-line comments are dropped. One that follows code stays in the statement, and
        // a delimiter with a comment after it does not end the statement.
        if (t.startsWith(QLatin1String("--")))
            continue;
        // DELIMITER is a command of the command-line client, not SQL, so it is not sent. After
        // "DELIMITER //" a trigger body whose lines end in ";" stays whole until a line ends in
        // "//".
        if (t.startsWith(QLatin1String("DELIMITER "))) {
            fim = t.mid(10).trimmed();
            continue;
        }
        atual += linha + QLatin1Char('\n');
        if (t.endsWith(fim)) {
            r << atual.trimmed().chopped(fim.size());
            atual.clear();
        }
    }
    // A last statement without its delimiter still counts.
    if (!atual.trimmed().isEmpty())
        r << atual.trimmed();
    return r;
}

} // namespace

QString CentralTeste::host() const { return env("VELMORA_TEST_DB_HOST"); }
int CentralTeste::porta() const { return env("VELMORA_TEST_DB_PORT").toInt(); }

CentralTeste::CentralTeste()
{
    if (host().isEmpty() || porta() == 0) {
        erro_ = QStringLiteral("VELMORA_TEST_DB_HOST/PORT not set: run the tests through scripts/test.sh");
        return;
    }
    const QString marca = QStringLiteral("%1_%2_%3")
                              .arg(QCoreApplication::applicationName().left(20))
                              .arg(QCoreApplication::applicationPid())
                              .arg(++contador)
                              .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_]")), QStringLiteral("_"));
    base_dados_ = QStringLiteral("vt_") + marca;
    utilizador_ = QStringLiteral("vu_") + marca.right(40);
    // Marks that an INI reader could take for escapes, types, quotes or
    // comments: every central test then logs in through velmora.ini with them.
    palavra_passe_ =
        QStringLiteral("@pw\\%1\\\\\"a;b#c, d=").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));

    if (!admin(QStringLiteral("CREATE DATABASE `%1` CHARACTER SET utf8mb4 COLLATE utf8mb4_bin").arg(base_dados_), {},
               nullptr, false))
        return;
    for (const QString& s : instrucoes(ler_sql(QStringLiteral("central.sql")))) {
        if (!admin(s, {}, nullptr, true))
            return;
    }
    QString conta = ler_sql(QStringLiteral("conta_programa.sql"));
    conta.replace(QStringLiteral("@DB@"), base_dados_)
        .replace(QStringLiteral("@USER@"), utilizador_)
        .replace(QStringLiteral("@HOST@"), QStringLiteral("%"))
        .replace(QStringLiteral("@PASS@"), QString(palavra_passe_)
                                               .replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
                                               .replace(QLatin1Char('\''), QStringLiteral("''")));
    for (const QString& s : instrucoes(conta)) {
        if (!admin(s, {}, nullptr, false))
            return;
    }
    // Both steps of least privilege, inside the database.
    if (menor_privilegio()) {
        for (const char* ficheiro : {"menor_privilegio.sql", "revogar_senha.sql"}) {
            QString passo = ler_sql(QString::fromLatin1(ficheiro));
            passo.replace(QStringLiteral("@DB@"), base_dados_)
                .replace(QStringLiteral("@USER@"), utilizador_)
                .replace(QStringLiteral("@HOST@"), QStringLiteral("%"));
            for (const QString& s : instrucoes(passo)) {
                if (!admin(s, {}, nullptr, true))
                    return;
            }
        }
    }
    pronta_ = true;
}

CentralTeste::~CentralTeste()
{
    if (base_dados_.isEmpty())
        return;
    admin(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(base_dados_), {}, nullptr, false);
    admin(QStringLiteral("DROP USER IF EXISTS '%1'@'%'").arg(utilizador_), {}, nullptr, false);
    for (const QString& u : std::as_const(maquinas_))
        admin(QStringLiteral("DROP USER IF EXISTS '%1'@'%'").arg(u), {}, nullptr, false);
}

bool CentralTeste::admin(const QString& sql, const QVariantList& valores, QList<QVariantMap>* saida, bool na_base)
{
    static int n = 0;
    const QString nome = QStringLiteral("admin_teste_%1").arg(++n);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), nome);
        db.setHostName(host());
        db.setPort(porta());
        db.setUserName(env("VELMORA_TEST_DB_ADMIN_USER"));
        db.setPassword(env("VELMORA_TEST_DB_ADMIN_PASS"));
        if (na_base)
            db.setDatabaseName(base_dados_);
        if (!db.open()) {
            erro_ = db.lastError().text();
        } else {
            // On a cluster, what a machine just committed through another node.
            QSqlQuery(db).exec(QStringLiteral("SET SESSION wsrep_sync_wait=1"));
            QSqlQuery q(db);
            // Without values as plain text: CREATE TRIGGER and FUNCTION cannot be prepared.
            if (valores.isEmpty()) {
                ok = q.exec(sql);
            } else {
                ok = q.prepare(sql);
                for (const QVariant& v : valores)
                    q.addBindValue(v);
                ok = ok && q.exec();
            }
            if (!ok)
                erro_ = q.lastError().text() + QStringLiteral(" [") + sql + QStringLiteral("]");
            while (ok && saida && q.next()) {
                QVariantMap linha;
                const QSqlRecord rec = q.record();
                for (int i = 0; i < rec.count(); ++i)
                    linha.insert(rec.fieldName(i), q.value(i));
                saida->append(linha);
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(nome);
    if (!ok)
        qWarning("central test database: %s", qPrintable(erro_));
    return ok;
}

bool CentralTeste::executar(const QString& sql, const QVariantList& valores)
{
    return admin(sql, valores, nullptr, true);
}

QList<QVariantMap> CentralTeste::linhas(const QString& sql, const QVariantList& valores)
{
    QList<QVariantMap> r;
    admin(sql, valores, &r, true);
    return r;
}

bool CentralTeste::menor_privilegio() { return qEnvironmentVariableIntValue("VELMORA_TEST_DB_MENOR_PRIVILEGIO") == 1; }

void CentralTeste::limpar()
{
    // Blocked rows cannot be deleted, by anyone, until unblocked.
    executar(QStringLiteral("UPDATE velmora SET bloqueado=0 WHERE bloqueado=1"));
    executar(QStringLiteral("DELETE FROM velmora"));
    executar(QStringLiteral("DELETE FROM acesso"));
    esquecer_tentativas();
}

void CentralTeste::esquecer_tentativas()
{
    if (!menor_privilegio())
        return;
    executar(QStringLiteral("DELETE FROM velmora_tentativas"));
    executar(QStringLiteral("DELETE FROM velmora_tentativas_funcao"));
}

bool CentralTeste::inscrever_maquina(const QString& utilizador, const QString& palavra_passe,
                                     const QString& fingerprint)
{
    QString passo = ler_sql(QStringLiteral("maquina.sql"));
    passo.replace(QStringLiteral("@DB@"), base_dados_)
        .replace(QStringLiteral("@USER@"), utilizador)
        .replace(QStringLiteral("@PASS@"), palavra_passe)
        .replace(QStringLiteral("@HOST@"), QStringLiteral("%"))
        .replace(QStringLiteral("@FINGERPRINT@"), fingerprint);
    maquinas_ << utilizador;
    for (const QString& s : instrucoes(passo)) {
        if (!admin(s, {}, nullptr, true))
            return false;
    }
    return true;
}

// Values are bound by position and must follow the column list, in which the literal 'outra' takes
// no placeholder. A null QVariant is stored as NULL.
void CentralTeste::inserir(const QString& tipo, const QString& nome, int porta, const QString& fingerprint,
                           int bloqueado, const QVariant& ip_local, const QVariant& porta_local)
{
    executar(QStringLiteral("INSERT INTO velmora (tipo, nome, porta, criador, fingerprint, ip_local, porta_local, "
                            "bloqueado) VALUES (?, ?, ?, 'outra', ?, ?, ?, ?)"),
             {tipo, nome, porta, fingerprint, ip_local, porta_local, bloqueado});
}

void CentralTeste::definir_acesso(const QVariant& auth, const QVariant& versao_minima, const QVariant& senha)
{
    executar(QStringLiteral("DELETE FROM acesso"));
    executar(QStringLiteral("INSERT INTO acesso (id, auth, versao_minima, senha) VALUES (1, ?, ?, ?)"),
             {auth, versao_minima, senha});
    esquecer_tentativas();
}

namespace {

// The counters are atomic because the test's thread reads them while this object's thread changes
// them.
class Gotejador : public QObject
{
public:
    std::atomic<int> ligacoes{0};
    std::atomic<int> abertas{0}; // until the client closes its end

    // Has to run on the object's own thread, after moveToThread(): the server, sockets and timers
    // made from here on belong to that thread and get their events from its loop.
    int abrir()
    {
        servidor_ = new QTcpServer(this);
        servidor_->listen(QHostAddress::LocalHost);
        connect(servidor_, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied.
            while (QTcpSocket* s = servidor_->nextPendingConnection()) {
                ++ligacoes;
                ++abertas;
                connect(s, &QTcpSocket::disconnected, this, [this] { --abertas; });
                // As a child of the socket, the timer goes when the socket does.
                auto* t = new QTimer(s);
                // A packet header that announces 100 bytes, then the bytes one
                // by one: the client reads on and on.
                connect(t, &QTimer::timeout, s, [s] { s->write("\x0a", 1); });
                t->start(1000);
                // The length comes first, low byte first: 0x64 is 100. At one byte a second the
                // whole packet would take about 100 s. The explicit size is needed because the
                // zero bytes would end a plain string.
                s->write(QByteArray("\x64\x00\x00\x00", 4));
            }
        });
        return servidor_->serverPort();
    }

private:
    QTcpServer* servidor_ = nullptr;
};

} // namespace

ServidorGotejante::ServidorGotejante()
{
    fio_.fazer([this] {
        auto* g = new Gotejador;
        dentro_ = g;
        porta_ = g->abrir();
    });
}

ServidorGotejante::~ServidorGotejante()
{
    fio_.fazer([this] { delete dentro_; });
}

// dentro_ is declared as a plain QObject because Gotejador is known only in this source file; the
// constructor puts nothing else there. The count includes links already closed.
int ServidorGotejante::ligacoes() const { return static_cast<Gotejador*>(dentro_)->ligacoes.load(); }

int ServidorGotejante::ligacoes_abertas() const { return static_cast<Gotejador*>(dentro_)->abertas.load(); }
