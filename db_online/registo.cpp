// Central tunnel registry: the operations on the table of every machine's
// tunnels. Same frame as the access questions: one link per call, bound
// values only, every failure turned into a result for the operator.
#include "base/categorias.h"
#include "db_online/db_online.h"
#include "db_online/ligacao.h"

#include <QSysInfo>
#include <QVariant>

namespace db_online {

using detalhe::com_tabela;
using detalhe::Ligacao;
using detalhe::Resultado;

namespace {

// Answer of the availability check when there is no MySQL client: it says the check was skipped,
// so it goes with SemResposta and not with a refusal.
const QString SEM_CLIENTE_VERIFICACAO = QStringLiteral("Cliente MySQL não instalado: verificação online ignorada.");
const QString SEM_CLIENTE_ESCRITA = QStringLiteral("Cliente MySQL não instalado: operação na BD central não efetuada.");

// Ends in a line break because a second text follows it: the client's own words, or the
// deadline's.
const QString SEM_LIGACAO = QStringLiteral("Sem ligação ao servidor central:\n");

// Reads the link's last failure, so it belongs right after the call that failed, before another
// statement runs on the same link.
QString sem_ligacao(const Ligacao& l) { return SEM_LIGACAO + l.erro(); }

} // namespace

// Reads the registered ports of the range and walks them to the first gap. Nothing is reserved:
// the port is a suggestion, and another machine may register it before the caller does.
static int proxima_porta_livre_ja(int porta_min, int porta_max)
{
    const auto primeira_livre = [porta_min](Resultado& q) {
        // The ports come in ascending order: the first gap is the answer.
        int livre = porta_min;
        // With porta_min 8000 and rows 8000, 8001 and 8003, livre goes to 8001, then 8002, and the
        // row 8003 stops the walk with 8002 as the answer. With no rows livre stays at porta_min.
        while (q.next()) {
            const int p = q.value(0).toInt();
            // A row above livre means livre itself has no row, and the ascending order rules out
            // meeting it later.
            if (p > livre)
                break;
            // A port below livre, such as a repeated one, changes nothing and the walk goes on.
            if (p == livre)
                ++livre;
        }
        return livre;
    };
    // The failure handler ignores its argument: no client, no link and a failed statement all end
    // in porta_min, so the caller still has a port to offer.
    const int livre = detalhe::consultar(
        com_tabela("SELECT porta FROM `{T}` WHERE porta BETWEEN ? AND ? ORDER BY porta"), {porta_min, porta_max},
        primeira_livre, [porta_min](const std::optional<QString>&) { return porta_min; });
    // For 8000 to 8002 all registered, livre ends at 8003, outside the range, and the caller gets
    // 8000. The result alone does not tell a free port from a full range.
    return livre > porta_max ? porta_min : livre; // every port of the range is taken
}

namespace {

// Each check answers nullopt to go on, or the answer that ends the question.
using Passo = std::optional<Verificacao>;

// A row that holds the name is a clash unless it sits on porta_original, the port of the tunnel
// being edited: then the row is that tunnel itself. Without porta_original any row found is a
// clash.
Passo nome_livre(Ligacao& l, Resultado& q, const QString& nome, std::optional<int> porta_original)
{
    // A failed query is no knowledge about the name, so it answers SemResposta and never Nao.
    if (!l.executar(q, com_tabela("SELECT porta FROM `{T}` WHERE nome=? LIMIT 1"), {nome}))
        return Verificacao{Resposta::SemResposta, sem_ligacao(l)};
    if (q.next()) {
        const int dela = q.value(0).toInt();
        // One arg() call: a name holding "%1" must come out verbatim.
        if (!porta_original || dela != *porta_original)
            return Verificacao{
                Resposta::Nao,
                QStringLiteral("Nome '%1' já está registado (porta %2).").arg(nome, QString::number(dela))};
    }
    return std::nullopt;
}

// The mirror of nome_livre: the row is found by port and recognised by its original name. Editing
// 'web' on 8000 without changes passes both, since the name leads to port 8000 and the port leads
// to 'web'.
Passo porta_livre(Ligacao& l, Resultado& q, int porta, const std::optional<QString>& nome_original)
{
    if (!l.executar(q, com_tabela("SELECT nome FROM `{T}` WHERE porta=? LIMIT 1"), {porta}))
        return Verificacao{Resposta::SemResposta, sem_ligacao(l)};
    if (q.next()) {
        const QString dela = q.value(0).toString();
        // The comparison is exact, letter case included: 'Web' and 'web' count as two tunnels
        // here.
        if (!nome_original || dela != *nome_original)
            return Verificacao{Resposta::Nao,
                               QStringLiteral("Porta %1 já está em uso ('%2').").arg(QString::number(porta), dela)};
    }
    return std::nullopt;
}

// Counts this machine's rows of one type against the type's limit. The rows are fetched, not just
// counted in SQL, because the refusal for a limit of one names the tunnel that is in the way.
Passo abaixo_do_limite(Ligacao& l, Resultado& q, const QString& fp, const QString& tipo)
{
    if (!l.executar(q, com_tabela("SELECT nome, porta FROM `{T}` WHERE fingerprint=? AND tipo=? ORDER BY porta"),
                    {fp, tipo}))
        return Verificacao{Resposta::SemResposta, sem_ligacao(l)};
    const int limite = base::limite_por_tipo(tipo);
    int n = 0;
    QString primeiro_nome;
    int primeira_porta = 0;
    while (q.next()) {
        // The rows come by ascending port, so the one kept for the message is the tunnel on the
        // lowest port.
        if (n == 0) {
            primeiro_nome = q.value(0).toString();
            primeira_porta = q.value(1).toInt();
        }
        ++n;
    }
    // There must be room for one more: with a limit of 3, two rows pass and three are refused.
    if (n < limite)
        return std::nullopt;
    // Here n is at least 1, so the first name and port have been filled in. Other limits get the
    // general text, which needs neither.
    if (limite == 1)
        return Verificacao{Resposta::Nao,
                           QStringLiteral("Esta máquina já tem um túnel '%1' registado:\n'%2' na porta %3.")
                               .arg(tipo, primeiro_nome, QString::number(primeira_porta))};
    return Verificacao{
        Resposta::Nao,
        QStringLiteral("Esta máquina já atingiu o limite de %1 túneis '%2'.").arg(QString::number(limite), tipo)};
}

} // namespace

// Runs the checks over one link in the order name, port, limit, and the first that has an answer
// ends the question. No transaction is open, so a Sim describes the table at that moment and holds
// nothing for a later write.
static Verificacao verificar_disponibilidade_ja(const QString& nome, int porta, const QString& tipo,
                                                const std::optional<QString>& nome_original,
                                                std::optional<int> porta_original)
{
    if (!disponivel())
        return {Resposta::SemResposta, SEM_CLIENTE_VERIFICACAO};
    const QString fp = fingerprint();
    Ligacao l;
    if (!l.aberta())
        return {Resposta::SemResposta, sem_ligacao(l)};
    Resultado q;
    // The test asks whether the step holds an answer, not whether that answer is favourable: a
    // value here is a clash or a failed query.
    if (Passo r = nome_livre(l, q, nome, porta_original))
        return *r;
    if (Passo r = porta_livre(l, q, porta, nome_original))
        return *r;
    // The per-machine limit applies to new tunnels only.
    const bool a_adicionar = !nome_original || nome_original->isEmpty();
    // An edited tunnel already has its row, so counting it would refuse any edit on a machine at
    // its limit. An empty tipo skips the limit as well.
    if (!tipo.isEmpty() && a_adicionar) {
        if (Passo r = abaixo_do_limite(l, q, fp, tipo))
            return *r;
    }
    return {Resposta::Sim, QStringLiteral("OK")};
}

namespace {

// Both openings end in a line break, and the reason is appended by whoever reports the failure.
const QString ERRO_REGISTO = QStringLiteral("Erro ao registar na BD central:\n");
const QString ERRO_REMOCAO = QStringLiteral("Erro ao remover da BD central:\n");

// A tunnel's own columns, in TunelCentral's order: the write and the
// synchronisation's read are built from this list and these two functions.
const QStringList COLUNAS = {QStringLiteral("tipo"), QStringLiteral("nome"), QStringLiteral("porta"),
                             QStringLiteral("ip_local"), QStringLiteral("porta_local")};
// The unique keys: an insert that meets one updates the rest of the row.
const QStringList CHAVES = {QStringLiteral("nome"), QStringLiteral("porta")};

// Values are bound by position, so this order must stay that of COLUNAS; swapping two here would
// write them into each other's columns.
QVariantList valores(const TunelCentral& t) { return {t.tipo, t.nome, t.porta, t.ip_local, t.porta_local}; }

// Reads the current row by position, so next() must have returned true first and the SELECT must
// list COLUNAS in their own order.
TunelCentral lido(const Resultado& q)
{
    return {q.value(0).toString(), q.value(1).toString(), q.value(2).toInt(), q.value(3).toString(),
            q.value(4).toInt()};
}

// Inserts the row, or updates the one holding its name or port, on an open
// transaction; after porta_antiga's row (if any) is gone. Empty text, or the
// start of the failure's message.
QString escrever_linha(Ligacao& l, const TunelCentral& t, std::optional<int> porta_antiga)
{
    Resultado q;
    // The old row goes first because it may hold the same name. Moving 'web' from 8000 to 8001
    // with the old row in place, the insert would meet it by name and update it, and the update
    // leaves the port alone.
    if (porta_antiga && !l.executar(q, com_tabela("DELETE FROM `{T}` WHERE porta=?"), {*porta_antiga}))
        return ERRO_REMOCAO;
    // The machine's own columns after the tunnel's.
    const QStringList colunas = COLUNAS + QStringList{QStringLiteral("criador"), QStringLiteral("fingerprint")};
    // Yields "tipo=VALUES(tipo)" and the like for the columns outside CHAVES; arg() fills both %1
    // marks with the same column name.
    QStringList actualizar;
    for (const QString& c : colunas) {
        if (!CHAVES.contains(c))
            actualizar << QStringLiteral("%1=VALUES(%1)").arg(c);
    }
    // Added apart from colunas because the server supplies its value and no placeholder is bound
    // for it.
    actualizar << QStringLiteral("datacriacao=CURRENT_TIMESTAMP");
    const QString sql = QStringLiteral("INSERT INTO `{T}` (%1) VALUES (%2) ON DUPLICATE KEY UPDATE %3")
                            .arg(colunas.join(QStringLiteral(", ")),
                                 QStringList(colunas.size(), QStringLiteral("?")).join(QStringLiteral(", ")),
                                 actualizar.join(QStringLiteral(", ")));
    // The bound values follow colunas: the tunnel's five, then the host name and the fingerprint,
    // seven for seven placeholders. The temporary from toUtf8() lives until the end of the whole
    // expression, so the pointer holds during com_tabela.
    const bool ok = l.executar(q, com_tabela(sql.toUtf8().constData()),
                               valores(t) + QVariantList{QSysInfo::machineHostName(), fingerprint()});
    // Just the opening of the message goes back; the caller adds l.erro() while the link still
    // holds it.
    return ok ? QString() : ERRO_REGISTO;
}

// Deletion and insertion share one transaction, so a failed insertion also leaves the old row in
// place.
Escrita registar_ja(const TunelCentral& t, std::optional<int> porta_antiga)
{
    if (!disponivel())
        return {false, SEM_CLIENTE_ESCRITA};
    Ligacao l;
    // Without a commit the link closes and nothing is kept.
    if (!l.aberta() || !l.iniciar_transacao())
        return {false, ERRO_REGISTO + l.erro()};
    const QString falha = escrever_linha(l, t, porta_antiga);
    if (!falha.isEmpty())
        return {false, falha + l.erro()};
    if (!l.confirmar())
        return {false, ERRO_REGISTO + l.erro()};
    return {true, QStringLiteral("Registado na BD central.")};
}

// The operation captures its arguments by value because a given-up one may still be running on its
// own thread after this call has returned.
Escrita registar(const TunelCentral& t, std::optional<int> porta_antiga)
{
    return detalhe::com_prazo([=] { return registar_ja(t, porta_antiga); },
                              [] {
                                  return Escrita{false, ERRO_REGISTO + detalhe::texto_prazo()};
                              });
}

} // namespace

Escrita registar_tunel(const TunelCentral& t) { return registar(t, std::nullopt); }

// The old row is deleted and the new one written as one change, or neither is kept.
Escrita substituir_tunel(int porta_antiga, const TunelCentral& t) { return registar(t, porta_antiga); }

static Escrita remover_tunel_ja(int porta)
{
    if (!disponivel())
        return {false, SEM_CLIENTE_ESCRITA};
    Ligacao l;
    // Holds the link by reference and reads its error when called, so the same lambda serves the
    // open, the statement and the commit.
    const auto falha = [&l] { return Escrita{false, ERRO_REMOCAO + l.erro()}; };
    if (!l.aberta() || !l.iniciar_transacao())
        return falha();
    Resultado q;
    // A DELETE that matches no row is no error in SQL, so removing a port that has no row also
    // ends as removed.
    if (!l.executar(q, com_tabela("DELETE FROM `{T}` WHERE porta=?"), {porta}))
        return falha();
    if (!l.confirmar())
        return falha();
    return {true, QStringLiteral("Removido da BD central.")};
}

// Reads back this machine's tunnels, picked by its fingerprint. The column list is joined from
// COLUNAS so that lido finds each value at its position.
static Sincronizacao sincronizar_portas_ja()
{
    const auto ler = [](Resultado& q) {
        QList<TunelCentral> linhas;
        while (q.next())
            linhas.append(lido(q));
        return Sincronizacao{Resposta::Sim, linhas, QStringLiteral("OK")};
    };
    return detalhe::consultar(
        com_tabela(QStringLiteral("SELECT %1 FROM `{T}` WHERE fingerprint=? ORDER BY tipo, porta")
                       .arg(COLUNAS.join(QStringLiteral(", ")))
                       .toUtf8()
                       .constData()),
        {fingerprint()}, ler, [](const std::optional<QString>& erro) {
            // Without a value in erro there is no MySQL client; with one, it is the client's own
            // text. The list is empty in both cases, so the caller must look at the Resposta
            // before taking it to mean no tunnels.
            return Sincronizacao{Resposta::SemResposta, {}, erro ? SEM_LIGACAO + *erro : SEM_CLIENTE_ESCRITA};
        });
}

// Lists the table for all machines by ascending port. A failure gives the same empty list as an
// empty table.
static QList<RegistoCentral> listar_tuneis_ja()
{
    const auto ler = [](Resultado& q) {
        QList<RegistoCentral> r;
        // The positions follow the SELECT below; a column added or moved there must be moved here
        // too.
        while (q.next())
            r.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toInt(), q.value(3).toString(),
                      q.value(4).toString(), q.value(5).toDateTime()});
        return r;
    };
    return detalhe::consultar(
        com_tabela("SELECT tipo, nome, porta, criador, fingerprint, datacriacao FROM `{T}` ORDER BY porta"), {}, ler,
        [](const std::optional<QString>&) { return QList<RegistoCentral>(); });
}

// Every operation as the callers see it: bounded by the deadline.

int proxima_porta_livre(int porta_min, int porta_max)
{
    // A passed deadline gives porta_min, the same answer as a failed query.
    return detalhe::com_prazo([=] { return proxima_porta_livre_ja(porta_min, porta_max); }, [=] { return porta_min; });
}

Verificacao verificar_disponibilidade(const QString& nome, int porta, const QString& tipo,
                                      const std::optional<QString>& nome_original, std::optional<int> porta_original)
{
    return detalhe::com_prazo(
        [=] { return verificar_disponibilidade_ja(nome, porta, tipo, nome_original, porta_original); },
        [] {
            // The deadline's text takes the place of the link's own error, which belongs to the
            // operation's thread.
            return Verificacao{Resposta::SemResposta, SEM_LIGACAO + detalhe::texto_prazo()};
        });
}

Escrita remover_tunel(int porta)
{
    return detalhe::com_prazo([=] { return remover_tunel_ja(porta); },
                              [] {
                                  return Escrita{false, ERRO_REMOCAO + detalhe::texto_prazo()};
                              });
}

Sincronizacao sincronizar_portas()
{
    return detalhe::com_prazo([] { return sincronizar_portas_ja(); },
                              [] {
                                  return Sincronizacao{Resposta::SemResposta, {}, SEM_LIGACAO + detalhe::texto_prazo()};
                              });
}

QList<RegistoCentral> listar_tuneis()
{
    return detalhe::com_prazo([] { return listar_tuneis_ja(); }, [] { return QList<RegistoCentral>(); });
}

} // namespace db_online
