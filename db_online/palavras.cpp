#include "db_online/palavras.h"

#include <QLatin1String>
#include <errmsg.h>
#include <initializer_list>

namespace db_online::detalhe {

namespace {

// {host}, {porta} and {s} stand for the server, its port and the seconds
// waited; a step that ended by its own time-out has words of its own.
struct Palavras
{
    unsigned int codigo;
    const char* texto;
    const char* sem_resposta; // when the step ran out of time; null: as texto
};

constexpr auto SEM_RESPOSTA =
    "O servidor central {host} (porta {porta}) não respondeu em {s} s. Verifique a rede desta "
    "máquina, a firewall e [central] host e porta.";
constexpr auto CORTADA = "A ligação ao servidor central {host} foi cortada a meio. Tente de novo; se voltar a "
                         "acontecer, verifique a rede.";
constexpr auto NAO_MYSQL = "O que responde em {host}, porta {porta}, não é um servidor MariaDB/MySQL. Verifique "
                           "[central] host e porta.";

// The client's own errors, and the server's answers to the link itself.
constexpr Palavras TABELA[] = {
    {CR_CONNECTION_ERROR,
     "O servidor central {host} recusou a ligação na porta {porta}: nada escuta lá. Verifique [central] host e porta, "
     "e se o servidor da BD está a correr.",
     SEM_RESPOSTA},
    {CR_CONN_HOST_ERROR,
     "O servidor central {host} recusou a ligação na porta {porta}: nada escuta lá. Verifique [central] host e porta, "
     "e se o servidor da BD está a correr.",
     SEM_RESPOSTA},
    {CR_UNKNOWN_HOST, "O nome {host} não foi encontrado. Verifique [central] host e o DNS desta máquina.", nullptr},
    {CR_SERVER_LOST, CORTADA, SEM_RESPOSTA},
    {CR_SERVER_LOST_EXTENDED, CORTADA, SEM_RESPOSTA},
    {CR_SERVER_GONE_ERROR, CORTADA, SEM_RESPOSTA},
    {CR_SERVER_HANDSHAKE_ERR, NAO_MYSQL, nullptr},
    {CR_MALFORMED_PACKET, NAO_MYSQL, nullptr},
    {1040, // ER_CON_COUNT_ERROR
     "O servidor central {host} não aceita mais ligações agora. Tente de novo dentro de momentos.", nullptr},
    {1045, // ER_ACCESS_DENIED_ERROR
     "O servidor central {host} recusou a conta: utilizador ou palavra-passe errados, ou a conta não pode entrar a "
     "partir desta máquina. Verifique [central] utilizador e palavra_passe.",
     nullptr},
    {1047, // ER_UNKNOWN_COM_ERROR: a cluster node not yet part of the cluster
     "O servidor central {host} não está pronto (nó do cluster fora de serviço ou a sincronizar).", nullptr},
    {1049, // ER_BAD_DB_ERROR
     "A base de dados configurada não existe no servidor central {host}. Verifique [central] base_dados.", nullptr},
    // What the server refuses a statement; {texto} is its own text, kept for
    // an administrator.
    {1644, "{texto}", nullptr}, // SIGNAL: the central database's own rules, in its own words
    {1203,                      // ER_TOO_MANY_USER_CONNECTIONS
     "A conta desta máquina já tem abertas todas as ligações que o servidor central {host} lhe permite. Feche outros "
     "Velmora com a mesma conta, ou tente de novo dentro de momentos.",
     nullptr},
    {1226, // ER_USER_LIMIT_REACHED
     "A conta desta máquina já tem abertas todas as ligações que o servidor central {host} lhe permite. Feche outros "
     "Velmora com a mesma conta, ou tente de novo dentro de momentos.",
     nullptr},
    {1044, // ER_DBACCESS_DENIED_ERROR
     "A conta desta máquina não tem acesso à base de dados configurada no servidor central {host} ({texto}).", nullptr},
    {1142, // ER_TABLEACCESS_DENIED_ERROR
     "A conta desta máquina não tem permissão na BD central para esta operação ({texto}).", nullptr},
    {1143, // ER_COLUMNACCESS_DENIED_ERROR
     "A conta desta máquina não tem permissão na BD central para esta operação ({texto}).", nullptr},
    {1370, // ER_PROCACCESS_DENIED_ERROR
     "A conta desta máquina não tem permissão na BD central para esta operação ({texto}).", nullptr},
    {1062, "O nome ou a porta já está registado na BD central ({texto}).", nullptr}, // ER_DUP_ENTRY
    {1406, "Um valor é longo demais para a BD central ({texto}).", nullptr},         // ER_DATA_TOO_LONG
    {1205,                                                                           // ER_LOCK_WAIT_TIMEOUT
     "Outra ligação tem esta linha da BD central presa. Tente de novo dentro de momentos ({texto}).", nullptr},
    {1146, "A BD central não tem as tabelas que o Velmora usa ({texto}).", nullptr}, // ER_NO_SUCH_TABLE
    {1054, "A BD central não tem as colunas que o Velmora usa ({texto}).", nullptr}, // ER_BAD_FIELD_ERROR
};

// TLS refusals as the client words them (OpenSSL, then Schannel), tried in
// this order; {host} stands for the server.
struct Motivo
{
    std::initializer_list<const char*> contem;
    const char* texto;
};

const Motivo MOTIVOS_TLS[] = {
    {{"does not support"},
     "o servidor não oferece ligação segura. Peça ao administrador que ligue o TLS no servidor da BD, e verifique "
     "[central] host e porta."},
    {{"fingerprint"},
     "a impressão digital do certificado não confere. Verifique [central] impressao_digital (o certificado do servidor "
     "pode ter sido renovado)."},
    {{"validation of ssl server certificate", "principal name", "hostname mismatch", "ip address mismatch"},
     "o certificado não é de {host}. Verifique [central] host: tem de ser um nome ou endereço que o certificado "
     "inclui."},
    {{"has expired"},
     "o certificado do servidor expirou. Peça ao administrador um certificado novo, e verifique a data desta "
     "máquina."},
    {{"not yet valid"}, "o certificado do servidor ainda não é válido. Verifique a data e a hora desta máquina."},
    {{"self-signed", "local issuer", "verify failed", "unable to get issuer", "not trusted", "untrusted root"},
     "o certificado não foi emitido pela autoridade configurada. Verifique [central] ca."},
};

QString preencher(const char* modelo, const Falha& f)
{
    return QString::fromUtf8(modelo)
        .replace(QLatin1String("{s}"), QString::number(f.segundos))
        .replace(QLatin1String("{porta}"), QString::number(f.porta))
        .replace(QLatin1String("{host}"), f.host)
        .replace(QLatin1String("{texto}"), f.texto);
}

} // namespace

QString motivo_tls(const QString& texto, const QString& host)
{
    const QString minusculas = texto.toLower();
    for (const Motivo& m : MOTIVOS_TLS) {
        for (const char* parte : m.contem) {
            if (minusculas.contains(QLatin1String(parte)))
                return QString::fromUtf8(m.texto).replace(QLatin1String("{host}"), host);
        }
    }
    QString motivo = texto;
    motivo.remove(QLatin1String("TLS/SSL error: "));
    return QStringLiteral("a negociação segura com %1 falhou (%2).").arg(host, motivo);
}

QString palavras(const Falha& f)
{
    for (const Palavras& p : TABELA) {
        if (p.codigo == f.codigo)
            return preencher(f.esgotou && p.sem_resposta ? p.sem_resposta : p.texto, f);
    }
    // Another error of the client itself: still said to be about the link.
    if (f.codigo >= CR_MIN_ERROR && f.codigo <= CR_MAX_ERROR)
        return QStringLiteral("O cliente MySQL falhou com o servidor central %1 (%2).").arg(f.host, f.texto);
    return f.texto;
}

} // namespace db_online::detalhe
