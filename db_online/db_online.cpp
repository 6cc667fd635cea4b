#include "db_online/db_online.h"

#include "base/definicoes.h"
#include "db_online/ligacao.h"

#include <QCryptographicHash>
#include <QSysInfo>
#include <QVariant>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace db_online {

using detalhe::com_tabela;
using detalhe::Ligacao;

Central::Central() : Central(base::DefinicoesCentral()) {}

Central::Central(const base::DefinicoesCentral& definicoes)
    : definicoes_(definicoes), memoria_(&detalhe::memoria_de(definicoes))
{
}

void Central::esquecer_silencio() const { detalhe::esquecer_silencio(*this); }

int operacoes_pendentes() { return detalhe::abandonadas(); }

bool disponivel() { return detalhe::cliente_pronto(); }

QString Central::recusa_segura() const { return detalhe::ultima_recusa(*memoria_); }

EstadoCentral Central::estado() const { return detalhe::estado_de(*memoria_); }

int Central::observar(std::function<void()> f) const { return detalhe::observar(*memoria_, std::move(f)); }

void Central::deixar_de_observar(int id) const { detalhe::deixar_de_observar(*memoria_, id); }

namespace {

QString guid_da_maquina()
{
#ifdef Q_OS_WIN
    // The 64-bit view, so that a 32-bit build reads the same value.
    const QSettings chave(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography"),
                          QSettings::Registry64Format);
    return chave.value(QStringLiteral("MachineGuid")).toString();
#else
    return QString();
#endif
}

} // namespace

QString nome_da_maquina()
{
#ifdef VELMORA_DESENVOLVIMENTO
    // Another machine of the tests, in a process of its own.
    const QString outra = qEnvironmentVariable("VELMORA_MAQUINA");
    if (!outra.isEmpty())
        return outra;
#endif
    return QSysInfo::machineHostName();
}

QString fingerprint()
{
#ifdef VELMORA_DESENVOLVIMENTO
    if (!qEnvironmentVariable("VELMORA_MAQUINA").isEmpty())
        return fingerprint_de(QString(), nome_da_maquina());
#endif
    return fingerprint_de(guid_da_maquina(), nome_da_maquina());
}

QString fingerprint_de(const QString& guid_maquina, const QString& host)
{
    // A GUID of 32 hexadecimal digits and 4 dashes loses the dashes and keeps its first 25 digits.
    // Rows are looked up by this text, so another cut would no longer match those already stored.
    const QString guid = QString(guid_maquina).remove(QLatin1Char('-'));
    if (!guid.isEmpty())
        return guid.left(25);
    // Without a GUID the host name stands in: the 32 hexadecimal digits of its MD5, cut to the
    // same 25. Renaming the host then changes the fingerprint.
    const QByteArray md5 = QCryptographicHash::hash(host.toUtf8(), QCryptographicHash::Md5).toHex();
    return QString::fromLatin1(md5.left(25));
}

static Resposta verificar_bloqueio_ja(const Central& c)
{
    return detalhe::consultar(
        c, com_tabela("SELECT 1 FROM `{T}` WHERE fingerprint=? AND bloqueado=1 LIMIT 1"), {fingerprint()},
        [](detalhe::Resultado& q) { return q.next() ? Resposta::Sim : Resposta::Nao; },
        [](const std::optional<QString>&) { return Resposta::SemResposta; });
}

namespace {

struct BloqueioEToken
{
    Resposta bloqueio = Resposta::SemResposta;
    std::optional<QString> token; // nullopt: not read
};

// The block and, in the same statement, the token the action's file will
// want; the block alone where the token cannot be read.
BloqueioEToken bloqueio_e_token_ja(const Central& c)
{
    if (!disponivel())
        return {};
    detalhe::Ligacao& l = detalhe::ligacao(c);
    if (!l.aberta())
        return {};
    detalhe::Resultado q;
    if (l.executar(q,
                   com_tabela("SELECT EXISTS(SELECT 1 FROM `{T}` WHERE fingerprint=? AND bloqueado=1), "
                              "(SELECT auth FROM `acesso` WHERE id=1 LIMIT 1)"),
                   {fingerprint()}) &&
        q.next())
        return {q.value(0).toInt() == 1 ? Resposta::Sim : Resposta::Nao, q.value(1).toString().trimmed()};
    if (!l.aberta() || detalhe::ligacao_em_falta(l.codigo()))
        return {};
    l.esperado(); // no access to the token, or no such table: an answer
    return {verificar_bloqueio_ja(c), std::nullopt};
}

} // namespace

Resposta Central::verificar_bloqueio() const
{
    // Asked once per action: the later steps go on from the first answer.
    detalhe::EstadoAccao* accao = detalhe::accao_de(*memoria_);
    if (!accao)
        return detalhe::com_prazo(
            *this, [c = *this] { return verificar_bloqueio_ja(c); }, [] { return Resposta::SemResposta; });
    if (accao->bloqueio)
        return *accao->bloqueio;
    const BloqueioEToken b = detalhe::com_prazo(
        *this, [c = *this] { return bloqueio_e_token_ja(c); }, [] { return BloqueioEToken{}; });
    accao->bloqueio = b.bloqueio;
    if (b.token && !accao->token)
        accao->token = b.token;
    return b.bloqueio;
}

namespace {

// One column of the single `acesso` row.
struct LeituraAcesso
{
    bool respondeu = false; // false: no client, no link or the query failed
    QVariant valor;         // null when there is no row or the column is null
};

LeituraAcesso ler_acesso_ja(const Central& c, const char* coluna)
{
    return detalhe::consultar(
        c, QStringLiteral("SELECT %1 FROM `acesso` WHERE id=1 LIMIT 1").arg(QLatin1String(coluna)), {},
        [](detalhe::Resultado& q) {
            // respondeu is true even without a row, which lets verificar_versao tell a minimum
            // that is not set from a server that did not answer.
            return LeituraAcesso{true, q.next() ? q.value(0) : QVariant()};
        },
        [](const std::optional<QString>&) { return LeituraAcesso{}; });
}

LeituraAcesso ler_acesso(const Central& central, const char* coluna)
{
    // coluna is captured as a bare pointer, so the text must outlive the caller; a string literal
    // does.
    return detalhe::com_prazo(
        central, [c = central, coluna] { return ler_acesso_ja(c, coluna); }, [] { return LeituraAcesso{}; });
}

} // namespace

QString Central::obter_auth_servidor() const
{
    detalhe::EstadoAccao* accao = detalhe::accao_de(*memoria_);
    if (accao && accao->token)
        return *accao->token;
    const LeituraAcesso l = ler_acesso(*this, "auth");
    const QString token = l.valor.toString().trimmed();
    if (accao && l.respondeu)
        accao->token = token;
    return token;
}

QList<qint64> versao_em_numeros(const QString& versao)
{
    QList<qint64> r;
    const QStringList partes = QString(versao).replace(QLatin1Char(','), QLatin1Char('.')).split(QLatin1Char('.'));
    for (const QString& parte : partes) {
        bool ok = false;
        const qint64 n = parte.trimmed().toLongLong(&ok, 10);
        // One bad part discards the whole version: "7.x", an empty text or a number too large for
        // qint64 gives (0), which sorts below a version starting with 1 or more.
        if (!ok)
            return {0};
        r.append(n);
    }
    return r;
}

int comparar_versoes(const QString& a, const QString& b)
{
    const QList<qint64> x = versao_em_numeros(a);
    const QList<qint64> y = versao_em_numeros(b);
    for (qsizetype i = 0; i < qMin(x.size(), y.size()); ++i) {
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    }
    if (x.size() == y.size())
        return 0;
    // With equal leading parts the shorter list is the lower: 1.2 comes before 1.2.0, while 7.012
    // and 7.12 are equal.
    return x.size() < y.size() ? -1 : 1;
}

ResultadoVersao Central::verificar_versao(const QString& versao_app) const
{
    const LeituraAcesso v = ler_acesso(*this, "versao_minima");
    if (!v.respondeu)
        return {Resposta::SemResposta, QString()};
    const QString minima = v.valor.toString().trimmed();
    if (minima.isEmpty())
        return {Resposta::Sim, QString()};
    if (comparar_versoes(versao_app, minima) >= 0)
        return {Resposta::Sim, minima};
    detalhe::aprender(
        *memoria_, EstadoCentral::Tipo::Recusa, QStringLiteral("esta versão"),
        QStringLiteral("Esta versão do Velmora (%1) já não é aceite; a mínima é %2.").arg(versao_app, minima));
    return {Resposta::Nao, minima};
}

namespace {

constexpr unsigned int ROTINA_EM_FALTA = 1305; // ER_SP_DOES_NOT_EXIST
constexpr unsigned int ROTINA_VEDADA = 1370;   // ER_PROCACCESS_DENIED_ERROR

// The link's failure: no answer when the link is missing, else the server's no.
ResultadoSenha falha_senha(const Ligacao& l)
{
    if (detalhe::ligacao_em_falta(l.codigo()))
        return {};
    return {Resposta::Nao, false, 0, l.erro()};
}

ResultadoSenha da_resposta(const QVariant& v)
{
    if (v.isNull())
        return {Resposta::SemResposta, false, 0, {}}; // no password configured
    return {v.toInt() == 1 ? Resposta::Sim : Resposta::Nao, false, 0, {}};
}

ResultadoSenha conferir_senha_ja(const Central& c, const QString& senha)
{
    if (!disponivel())
        return {};
    Ligacao& l = detalhe::ligacao(c);
    if (!l.aberta())
        return falha_senha(l);
    detalhe::Resultado q;
    const QString digitada = senha.trimmed();
    // Checked by the server where it can: the account then needs no access
    // to the password itself. The procedure takes one guess a statement and
    // counts them; 2 says too many, with the seconds to wait. Its OUT values
    // come back with the statement's own answer.
    if (l.executar(q, QStringLiteral("CALL senha_correcta(?, ?, ?)"), {digitada, QVariant(), QVariant()})) {
        if (!q.next())
            return {};
        if (!q.value(0).isNull() && q.value(0).toInt() == 2)
            return {Resposta::Nao, false, qMax(1, q.value(1).toInt()), {}};
        return da_resposta(q.value(0));
    }
    // No such procedure, or none this account may run (the server does not
    // tell them apart): an older central database, with the function.
    if (l.codigo() != ROTINA_EM_FALTA && l.codigo() != ROTINA_VEDADA)
        return falha_senha(l);
    // An answer, not a fault: the link stays fit for the next question.
    l.esperado();
    const auto comparar = [&digitada](const QVariant& v) {
        const QString guardada = v.toString().trimmed();
        if (guardada.isEmpty())
            return ResultadoSenha{Resposta::SemResposta, false, 0, {}}; // no password configured
        return ResultadoSenha{digitada == guardada ? Resposta::Sim : Resposta::Nao, false, 0, {}};
    };
    // Whether the account sees a function it could run, and the password it
    // would read without one, in one question: a routine it sees nothing of
    // is one it may not run, so the function's attempt is spared. Where it
    // may not read the password, the steps below run as they are.
    if (l.executar(q, QStringLiteral("SELECT EXISTS(SELECT 1 FROM information_schema.ROUTINES WHERE "
                                     "ROUTINE_SCHEMA=DATABASE() AND ROUTINE_NAME='senha_correcta' AND "
                                     "ROUTINE_TYPE='FUNCTION'), (SELECT senha FROM `acesso` WHERE id=1 LIMIT 1)"))) {
        if (q.next() && q.value(0).toInt() == 0)
            return comparar(q.value(1));
    } else if (detalhe::ligacao_em_falta(l.codigo())) {
        return falha_senha(l);
    } else {
        l.esperado();
    }
    if (l.executar(q, QStringLiteral("SELECT senha_correcta(?)"), {digitada}))
        return q.next() ? da_resposta(q.value(0)) : ResultadoSenha{};
    if (l.codigo() != ROTINA_EM_FALTA && l.codigo() != ROTINA_VEDADA)
        return falha_senha(l);
    l.esperado();
    // Older still: the password read and compared here, as before.
    if (!l.executar(q, QStringLiteral("SELECT senha FROM `acesso` WHERE id=1 LIMIT 1")))
        return falha_senha(l);
    return comparar(q.next() ? q.value(0) : QVariant());
}

} // namespace

ResultadoSenha Central::conferir_senha(const QString& senha) const
{
    return detalhe::com_prazo(
        *this, [c = *this, senha] { return conferir_senha_ja(c, senha); }, [] { return ResultadoSenha{}; });
}

} // namespace db_online
