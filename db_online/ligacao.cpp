#include "db_online/ligacao.h"

#include "base/definicoes.h"
#include "base/sql_comum.h"
#include "db_online/db_online.h"

#include <QSqlError>
#include <atomic>

namespace db_online::detalhe {

using base::sql::texto_erro;

Ligacao::Ligacao() : nome_(base::sql::nome_unico("velmora_central"))
{
    QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), nome_);
    if (HOST().isEmpty()) {
        // An empty host would make the client try a local socket instead.
        erro_ = QStringLiteral("Servidor central não configurado (velmora.ini, [central] host).");
        return;
    }
    d.setHostName(HOST());
    d.setPort(PORT());
    d.setUserName(USER());
    d.setPassword(PASS());
    d.setDatabaseName(DB());
    d.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1;MYSQL_OPT_READ_TIMEOUT=%1;"
                                       "MYSQL_OPT_WRITE_TIMEOUT=%1")
                            .arg(TIMEOUT));
    aberta_ = d.open();
    if (!aberta_)
        erro_ = texto_erro(d.lastError());
}

Ligacao::~Ligacao()
{
    {
        QSqlDatabase d = db();
        d.close();
    }
    QSqlDatabase::removeDatabase(nome_);
}

QSqlDatabase Ligacao::db() const { return QSqlDatabase::database(nome_, false); }

bool Ligacao::executar(QSqlQuery& q, const QString& sql, const QVariantList& valores)
{
    // Nothing to bind: the plain text protocol. With the MariaDB client of
    // the Windows build, date and time columns of a prepared statement come
    // back as invalid QDateTime values.
    if (valores.isEmpty()) {
        if (q.exec(sql))
            return true;
        erro_ = texto_erro(q.lastError());
        return false;
    }
    if (!q.prepare(sql)) {
        erro_ = texto_erro(q.lastError());
        return false;
    }
    base::sql::vincular(q, valores);
    if (!q.exec()) {
        erro_ = texto_erro(q.lastError());
        return false;
    }
    return true;
}

bool Ligacao::iniciar_transacao()
{
    QSqlDatabase d = db();
    if (d.transaction())
        return true;
    erro_ = texto_erro(d.lastError());
    return false;
}

bool Ligacao::confirmar()
{
    // Given up at the deadline: the caller has been told nothing was kept.
    if (abandonada()) {
        erro_ = QStringLiteral("A operação foi abandonada por falta de resposta.");
        return false;
    }
    QSqlDatabase d = db();
    if (d.commit())
        return true;
    erro_ = texto_erro(d.lastError());
    return false;
}

namespace {
std::atomic<int> n_abandonadas{0};

thread_local const std::atomic<bool>* desistencia = nullptr;
} // namespace

int abandonadas() { return n_abandonadas.load(); }

QString texto_prazo()
{
    return QStringLiteral("O servidor central não respondeu em %1 s.")
        .arg(std::chrono::duration_cast<std::chrono::seconds>(PRAZO).count());
}

bool abandonada() { return desistencia && desistencia->load(); }

void marcar_thread(const std::atomic<bool>* desistiu) { desistencia = desistiu; }

void contar_abandonada(int delta) { n_abandonadas += delta; }

QString com_tabela(const char* sql)
{
    return QString::fromUtf8(sql).replace(QStringLiteral("{T}"), QLatin1String(TABLE));
}

} // namespace db_online::detalhe
