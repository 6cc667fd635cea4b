// Central tunnel registry: the operations on the table of every machine's
// tunnels. Same frame as the access questions: the action's link, bound
// values only, every failure turned into a result for the operator.
#include "base/categorias.h"
#include "db_online/db_online.h"
#include "db_online/ligacao.h"

#include <QVariant>
#include <algorithm>

namespace db_online {

using detalhe::com_tabela;
using detalhe::Ligacao;
using detalhe::Resultado;

namespace {

// Answer of the availability check when there is no MySQL client: nothing was asked, so it comes
// with SemResposta and blocks nothing by itself.
const QString SEM_CLIENTE_VERIFICACAO = QStringLiteral("Cliente MySQL não instalado: verificação online ignorada.");
const QString SEM_CLIENTE_ESCRITA = QStringLiteral("Cliente MySQL não instalado: operação na BD central não efetuada.");

const QString SEM_LIGACAO = QStringLiteral("Sem ligação ao servidor central:\n");
const QString SEM_PORTAS_LIVRES = QStringLiteral("Não há portas livres no servidor de túneis.");

QString sem_ligacao(const Ligacao& l) { return SEM_LIGACAO + l.erro(); }

} // namespace

// The first port from porta_min up that is in neither sorted list.
static int primeira_fora(int porta_min, int porta_max, const QList<int>& centrais, const QList<int>& ocupadas)
{
    // Both lists must be in ascending order, or binary_search may miss a port that is taken. With
    // 8000 and 8002 central and 8001 local, the search from 8000 answers 8003. An empty range,
    // porta_min above porta_max, falls through to porta_min.
    for (int p = porta_min; p <= porta_max; ++p) {
        if (!std::binary_search(centrais.begin(), centrais.end(), p) &&
            !std::binary_search(ocupadas.begin(), ocupadas.end(), p))
            return p;
    }
    return porta_min; // every port of the range is taken
}

// Gives the registered ports of the range in the ascending order primeira_fora needs. An empty
// list means none is registered; nullopt means the question got no answer, and the caller treats
// the two apart.
static std::optional<QList<int>> portas_registadas_ja(const Central& c, int porta_min, int porta_max)
{
    const auto ler = [](Resultado& q) {
        QList<int> r;
        while (q.next())
            r.append(q.value(0).toInt());
        return std::optional<QList<int>>(r);
    };
    return detalhe::consultar(c, com_tabela("SELECT porta FROM `{T}` WHERE porta BETWEEN ? AND ? ORDER BY porta"),
                              {porta_min, porta_max}, ler,
                              [](const std::optional<QString>&) { return std::optional<QList<int>>(); });
}

namespace {

// Each check answers nullopt to go on, or the answer that ends the question.
using Passo = std::optional<Verificacao>;

// A row is the edited tunnel's own only when it is this machine's: another
// machine's row under the same name and port is a conflict like any other.
// The rows that can hold the name, the port and the machine's share of the
// category, asked in one statement: each row tagged by what matched it.
struct Vizinhos
{
    std::optional<std::pair<int, QString>> do_nome;      // porta, fingerprint
    std::optional<std::pair<QString, QString>> da_porta; // nome, fingerprint
    QList<std::pair<QString, int>> da_categoria;         // nome, porta, lowest port first
};

bool ler_vizinhos(Ligacao& l, const QString& fp, const QString& nome, int porta, const QString& tipo, bool limite,
                  Vizinhos& v)
{
    Resultado q;
    if (!l.executar(q,
                    com_tabela("SELECT 'n', porta, nome, fingerprint FROM `{T}` WHERE nome=? "
                               "UNION ALL SELECT 'p', porta, nome, fingerprint FROM `{T}` WHERE porta=? "
                               "UNION ALL SELECT 'l', porta, nome, fingerprint FROM `{T}` "
                               "WHERE ?=1 AND fingerprint=? AND tipo=? ORDER BY 1, 2"),
                    {nome, porta, limite ? 1 : 0, fp, tipo}))
        return false;
    while (q.next()) {
        const QString k = q.value(0).toString();
        if (k == QLatin1String("n") && !v.do_nome)
            v.do_nome = std::pair{q.value(1).toInt(), q.value(3).toString()};
        else if (k == QLatin1String("p") && !v.da_porta)
            v.da_porta = std::pair{q.value(2).toString(), q.value(3).toString()};
        else if (k == QLatin1String("l"))
            v.da_categoria.append({q.value(2).toString(), q.value(1).toInt()});
    }
    return true;
}

Passo nome_livre(const Vizinhos& v, const QString& fp, const QString& nome, std::optional<int> porta_original)
{
    if (v.do_nome) {
        const int dela = v.do_nome->first;
        // One arg() call: a name holding "%1" must come out verbatim.
        if (!porta_original || dela != *porta_original || v.do_nome->second != fp)
            return Verificacao{
                Resposta::Nao,
                QStringLiteral("Nome '%1' já está registado (porta %2).").arg(nome, QString::number(dela))};
    }
    return std::nullopt;
}

Passo porta_livre(Ligacao& l, const Vizinhos& v, const QString& fp, int porta,
                  const std::optional<QString>& nome_original)
{
    if (v.da_porta) {
        const QString dela = v.da_porta->first;
        if (!nome_original || dela != *nome_original || v.da_porta->second != fp) {
            // The port proposed when none is free: say that, not who holds it.
            if (porta >= PORTA_MIN && porta <= PORTA_MAX) {
                Resultado q;
                if (!l.executar(q, com_tabela("SELECT COUNT(*) FROM `{T}` WHERE porta BETWEEN ? AND ?"),
                                {PORTA_MIN, PORTA_MAX}))
                    return Verificacao{Resposta::SemResposta, sem_ligacao(l)};
                if (q.next() && q.value(0).toInt() >= PORTA_MAX - PORTA_MIN + 1)
                    return Verificacao{Resposta::Nao, SEM_PORTAS_LIVRES};
            }
            return Verificacao{Resposta::Nao,
                               QStringLiteral("Porta %1 já está em uso ('%2').").arg(QString::number(porta), dela)};
        }
    }
    return std::nullopt;
}

Passo abaixo_do_limite(const Vizinhos& v, const QString& tipo)
{
    const int limite = base::limite_por_tipo(tipo);
    if (v.da_categoria.size() < limite)
        return std::nullopt;
    if (limite == 1)
        return Verificacao{Resposta::Nao,
                           QStringLiteral("Esta máquina já tem um túnel '%1' registado:\n'%2' na porta %3.")
                               .arg(tipo, v.da_categoria.first().first, QString::number(v.da_categoria.first().second)),
                           true};
    return Verificacao{
        Resposta::Nao,
        QStringLiteral("Esta máquina já atingiu o limite de %1 túneis '%2'.").arg(QString::number(limite), tipo), true};
}

} // namespace

static Verificacao verificar_disponibilidade_ja(const Central& c, const QString& nome, int porta, const QString& tipo,
                                                const std::optional<QString>& nome_original,
                                                std::optional<int> porta_original)
{
    if (!disponivel())
        return {Resposta::SemResposta, SEM_CLIENTE_VERIFICACAO};
    const QString fp = fingerprint();
    Ligacao& l = detalhe::ligacao(c);
    if (!l.aberta())
        return {Resposta::SemResposta, sem_ligacao(l)};
    // The per-machine limit applies to new tunnels only.
    const bool a_adicionar = !nome_original || nome_original->isEmpty();
    const bool limite = !tipo.isEmpty() && a_adicionar;
    Vizinhos v;
    if (!ler_vizinhos(l, fp, nome, porta, tipo, limite, v))
        return {Resposta::SemResposta, sem_ligacao(l)};
    if (Passo r = nome_livre(v, fp, nome, porta_original))
        return *r;
    if (Passo r = porta_livre(l, v, fp, porta, nome_original))
        return *r;
    if (limite) {
        if (Passo r = abaixo_do_limite(v, tipo))
            return *r;
    }
    return {Resposta::Sim, QStringLiteral("OK")};
}

namespace {

const QString ERRO_REGISTAR = QStringLiteral("Erro ao registar na BD central:\n");
const QString ERRO_REMOCAO = QStringLiteral("Erro ao remover da BD central:\n");

// A tunnel's own columns, in TunelCentral's order: the write and the
// synchronisation's read are built from this list and these two functions.
const QStringList COLUNAS = {QStringLiteral("tipo"), QStringLiteral("nome"), QStringLiteral("porta"),
                             QStringLiteral("ip_local"), QStringLiteral("porta_local")};
// The unique keys: an update finds this machine's row by them.
const QStringList CHAVES = {QStringLiteral("nome"), QStringLiteral("porta")};

// Positions must match COLUNAS: lista_insercao derives its placeholders from that list, and
// valores_atualizacao picks values by the same index.
QVariantList valores(const TunelCentral& t) { return {t.tipo, t.nome, t.porta, t.ip_local, t.porta_local}; }

// The reverse of valores, read by position from the current row. It needs a successful next()
// first and a SELECT that lists COLUNAS in order.
TunelCentral lido(const Resultado& q)
{
    return {q.value(0).toString(), q.value(1).toString(), q.value(2).toInt(), q.value(3).toString(),
            q.value(4).toInt()};
}

// For failures before COMMIT is sent: the link closes without a commit, so nothing is kept and the
// outcome is a definite Falhou.
Escrita falhou(const QString& inicio, const Ligacao& l) { return {false, inicio + l.erro(), Desfecho::Falhou}; }

// A row with bloqueado set is neither updated nor deleted from here. The outcome has its own
// value, so the caller can tell it from a failure or a clash.
Escrita bloqueada(const QString& nome, int porta)
{
    return {
        false,
        QStringLiteral("A linha de '%1' (porta %2) na BD central está bloqueada pelo administrador e fica como está.")
            .arg(nome, QString::number(porta)),
        Desfecho::Bloqueado};
}

// A row holding the name or the port, read with its lock so that no other
// machine can take either before this transaction ends.
struct Ocupante
{
    QString nome;
    int porta = 0;
    QString fingerprint;
    // Set means that the row must stay as it is, even for the machine that owns it.
    bool bloqueado = false;
};

// The row's nome, porta, fingerprint and bloqueado, from column primeira on.
Ocupante ocupante_de(const Resultado& q, int primeira)
{
    return {q.value(primeira).toString(), q.value(primeira + 1).toInt(), q.value(primeira + 2).toString(),
            q.value(primeira + 3).toInt() == 1};
}

// False when the query failed; ocupante empty when no row matched.
bool ler_ocupante(Ligacao& l, const char* coluna, const QVariant& valor, std::optional<Ocupante>& ocupante)
{
    Resultado q;
    const QString sql = com_tabela("SELECT nome, porta, fingerprint, bloqueado FROM `{T}` WHERE %1=? FOR UPDATE")
                            .arg(QLatin1String(coluna));
    if (!l.executar(q, sql, {valor}))
        return false;
    ocupante.reset();
    if (q.next())
        ocupante = ocupante_de(q, 0);
    return true;
}

// The block, then the rows holding the name and the port, each read with
// its lock on its own unique key, in one statement; the block a plain read,
// as on its own. False when the query failed.
bool ler_de_uma_vez(Ligacao& l, const QString& fp, const QString& nome, int porta, bool& bloqueada,
                    std::optional<Ocupante>& do_nome, std::optional<Ocupante>& da_porta)
{
    Resultado q;
    if (!l.executar(q,
                    com_tabela("(SELECT 'b', nome, porta, fingerprint, bloqueado FROM `{T}` "
                               "WHERE fingerprint=? AND bloqueado=1 LIMIT 1) "
                               "UNION ALL (SELECT 'n', nome, porta, fingerprint, bloqueado FROM `{T}` "
                               "WHERE nome=? FOR UPDATE) "
                               "UNION ALL (SELECT 'p', nome, porta, fingerprint, bloqueado FROM `{T}` "
                               "WHERE porta=? FOR UPDATE)"),
                    {fp, nome, porta}))
        return false;
    bloqueada = false;
    do_nome.reset();
    da_porta.reset();
    while (q.next()) {
        const QString k = q.value(0).toString();
        const Ocupante o = ocupante_de(q, 1);
        if (k == QLatin1String("b"))
            bloqueada = true;
        else if (k == QLatin1String("n") && !do_nome)
            do_nome = o;
        else if (k == QLatin1String("p") && !da_porta)
            da_porta = o;
    }
    return true;
}

// The statements' column lists, from COLUNAS: the tunnel's columns and the
// machine's own after them.
QString lista_insercao()
{
    // Seven columns give seven placeholders: the five of COLUNAS, then criador and fingerprint.
    // The values must be bound in that order.
    const QStringList colunas = COLUNAS + QStringList{QStringLiteral("criador"), QStringLiteral("fingerprint")};
    return QStringLiteral("INSERT INTO `{T}` (%1) VALUES (%2)")
        .arg(colunas.join(QStringLiteral(", ")),
             QStringList(colunas.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
}

// Every column but the keys, then the creator; the row is found by its keys
// and this machine's fingerprint.
QString lista_atualizacao()
{
    // The result sets tipo, ip_local, porta_local and criador from placeholders, then takes three
    // more for the WHERE: nome, porta and fingerprint. The keys stay out of the SET part because
    // they are what finds the row.
    QStringList atualizar;
    for (const QString& c : COLUNAS) {
        if (!CHAVES.contains(c))
            atualizar << QStringLiteral("%1=?").arg(c);
    }
    // The date takes no placeholder, so it adds nothing to the list of values to bind.
    atualizar << QStringLiteral("criador=?") << QStringLiteral("datacriacao=CURRENT_TIMESTAMP");
    return QStringLiteral("UPDATE `{T}` SET %1 WHERE nome=? AND porta=? AND fingerprint=? AND bloqueado=0")
        .arg(atualizar.join(QStringLiteral(", ")));
}

// Applies the filter of lista_atualizacao to the values, so the two stay in step when COLUNAS
// changes. For the present list it gives tipo, ip_local and porta_local.
QVariantList valores_atualizacao(const TunelCentral& t)
{
    QVariantList r;
    const QVariantList todos = valores(t);
    for (qsizetype i = 0; i < COLUNAS.size(); ++i) {
        if (!CHAVES.contains(COLUNAS[i]))
            r << todos[i];
    }
    return r;
}

// Only a row of this machine that no administrator blocked ever goes.
bool apagar_nossa(Ligacao& l, Resultado& q, int porta, const QString& fp)
{
    return l.executar(q, com_tabela("DELETE FROM `{T}` WHERE porta=? AND fingerprint=? AND bloqueado=0"), {porta, fp});
}

const QString REGISTADO = QStringLiteral("Registado na BD central.");
const QString REMOVIDO = QStringLiteral("Removido da BD central.");

Escrita registar_em(Ligacao& l, const QString& fp, const TunelCentral& t, const Anterior& antes)
{
    Resultado q;
    std::optional<Ocupante> o;
    const QString& nome = t.nome;
    const int porta = t.porta;
    // The block is asked inside the write: a blocked machine registers
    // nothing, also when the question before it got no answer.
    std::optional<std::optional<Ocupante>> da_porta; // read with the name, when it was
    if (!antes.porta || *antes.porta == porta) {
        bool maquina_bloqueada = false;
        if (!ler_de_uma_vez(l, fp, nome, porta, maquina_bloqueada, o, da_porta.emplace()))
            return falhou(ERRO_REGISTAR, l);
        if (maquina_bloqueada)
            return {false, MAQUINA_BLOQUEADA, Desfecho::Bloqueado};
    } else {
        if (!l.executar(q, com_tabela("SELECT 1 FROM `{T}` WHERE fingerprint=? AND bloqueado=1 LIMIT 1"), {fp}))
            return falhou(ERRO_REGISTAR, l);
        if (q.next())
            return {false, MAQUINA_BLOQUEADA, Desfecho::Bloqueado};
        if (!ler_ocupante(l, "porta", *antes.porta, o))
            return falhou(ERRO_REMOCAO, l);
        // Named: only the tunnel's own old row goes, not another tunnel of
        // this machine that took the port since.
        if (o && o->fingerprint == fp && (!antes.nome || o->nome == *antes.nome)) {
            if (o->bloqueado)
                return bloqueada(o->nome, o->porta);
            if (!apagar_nossa(l, q, *antes.porta, fp))
                return falhou(ERRO_REMOCAO, l);
        }
        if (!ler_ocupante(l, "nome", nome, o))
            return falhou(ERRO_REGISTAR, l);
        // The tunnel's own old row, found by its name where the read by its
        // old port did not see it: the row this move replaces, not another's claim.
        if (o && o->porta == *antes.porta && o->fingerprint == fp && (!antes.nome || o->nome == *antes.nome)) {
            if (o->bloqueado)
                return bloqueada(o->nome, o->porta);
            if (!apagar_nossa(l, q, *antes.porta, fp))
                return falhou(ERRO_REMOCAO, l);
            o.reset();
        }
    }
    // Only a row of this machine under the same name and port is ours to update.
    const bool nosso = o && o->fingerprint == fp && o->porta == porta;
    if (o && !nosso)
        return {false, QStringLiteral("Nome '%1' já está registado (porta %2).").arg(nome, QString::number(o->porta)),
                Desfecho::Recusado};
    if (o && o->bloqueado)
        return bloqueada(o->nome, o->porta);
    if (!nosso) {
        if (da_porta)
            o = *da_porta;
        else if (!ler_ocupante(l, "porta", porta, o))
            return falhou(ERRO_REGISTAR, l);
        // The port under another name: ours only when it is the row this one replaces.
        if (o && (o->fingerprint != fp || !antes.nome || o->nome != *antes.nome))
            return {false, QStringLiteral("Porta %1 já está em uso ('%2').").arg(QString::number(porta), o->nome),
                    Desfecho::Recusado};
        if (o && o->bloqueado)
            return bloqueada(o->nome, o->porta);
        if (o && !apagar_nossa(l, q, porta, fp))
            return falhou(ERRO_REMOCAO, l);
    }
    const QString criador = nome_da_maquina();
    const bool ok = nosso ? l.executar(q, com_tabela(lista_atualizacao().toUtf8().constData()),
                                       valores_atualizacao(t) + QVariantList{criador, nome, porta, fp})
                          : l.executar(q, com_tabela(lista_insercao().toUtf8().constData()),
                                       valores(t) + QVariantList{criador, fp});
    if (!ok)
        return falhou(ERRO_REGISTAR, l);
    return {true, REGISTADO, Desfecho::Feito};
}

Escrita registar_ja(const Central& c, const TunelCentral& t, const Anterior& antes)
{
    if (!disponivel())
        return {false, SEM_CLIENTE_ESCRITA, Desfecho::Falhou};
    const QString fp = fingerprint();
    return detalhe::transacao(c, ERRO_REGISTAR, [&](Ligacao& l) { return registar_em(l, fp, t, antes); });
}

// Past the deadline the write may still land: unknown, not failed.
Escrita registar(const Central& central, const TunelCentral& t, const Anterior& antes)
{
    // The lambda takes copies of the settings, the tunnel and antes, because a given-up operation
    // can still be running after this call has returned and its references have ended.
    return detalhe::com_prazo(
        central, [c = central, t, antes] { return registar_ja(c, t, antes); },
        [] {
            // The same answer is given while the server counts as silent, when the operation was
            // not started at all.
            return Escrita{false, ERRO_REGISTAR + detalhe::texto_prazo(), Desfecho::Desconhecido};
        });
}

} // namespace

// With an empty Anterior there is no row to replace, so a port already held under another name is
// refused, even when the row is this machine's.
Escrita Central::registar_tunel(const TunelCentral& t) const { return registar(*this, t, {}); }

// The port in antes finds the row to remove on a move, and the name in antes allows the
// replacement on a rename.
Escrita Central::substituir_tunel(const Anterior& antes, const TunelCentral& t) const
{
    return registar(*this, t, antes);
}

static Escrita remover_em(Ligacao& l, const QString& fp, int porta, const std::optional<QString>& nome)
{
    std::optional<Ocupante> o;
    if (!ler_ocupante(l, "porta", porta, o))
        return falhou(ERRO_REMOCAO, l);
    // Another machine's row, another tunnel's, or none: nothing of ours is there.
    if (!o || o->fingerprint != fp || (nome && o->nome != *nome))
        return {true, REMOVIDO, Desfecho::Feito};
    if (o->bloqueado)
        return bloqueada(o->nome, porta);
    Resultado q;
    if (!apagar_nossa(l, q, porta, fp))
        return falhou(ERRO_REMOCAO, l);
    return {true, REMOVIDO, Desfecho::Feito};
}

static Escrita remover_tunel_ja(const Central& c, int porta, const std::optional<QString>& nome)
{
    if (!disponivel())
        return {false, SEM_CLIENTE_ESCRITA, Desfecho::Falhou};
    const QString fp = fingerprint();
    // This machine's row, not blocked, in one statement; compared byte for
    // byte as remover_em() compares them. Anything else (no such row,
    // another's, blocked) is told apart under the transaction's lock.
    QString sql = QStringLiteral("DELETE FROM `{T}` WHERE porta=? AND CAST(fingerprint AS BINARY)=CAST(? AS BINARY) "
                                 "AND bloqueado=0");
    QVariantList v{porta, fp};
    if (nome) {
        sql += QStringLiteral(" AND CAST(nome AS BINARY)=CAST(? AS BINARY)");
        v << *nome;
    }
    return detalhe::escrita_directa(c, ERRO_REMOCAO, com_tabela(sql.toUtf8().constData()), v,
                                    {true, REMOVIDO, Desfecho::Feito},
                                    [&](Ligacao& l) { return remover_em(l, fp, porta, nome); });
}

// Fetches the tunnels registered under this machine's fingerprint, ordered by type and port, and
// rebuilds them with lido from the columns of COLUNAS.
static Sincronizacao sincronizar_portas_ja(const Central& c)
{
    const auto ler = [](Resultado& q) {
        QList<TunelCentral> linhas;
        while (q.next())
            linhas.append(lido(q));
        return Sincronizacao{Resposta::Sim, linhas, QStringLiteral("OK")};
    };
    return detalhe::consultar(
        c,
        com_tabela(QStringLiteral("SELECT %1 FROM `{T}` WHERE fingerprint=? ORDER BY tipo, porta")
                       .arg(COLUNAS.join(QStringLiteral(", ")))
                       .toUtf8()
                       .constData()),
        {fingerprint()}, ler, [](const std::optional<QString>& erro) {
            // An empty erro means there is no MySQL client; otherwise it carries the text of the
            // failed link or statement. The list is empty either way, and the Resposta is what
            // tells this from a machine without tunnels.
            return Sincronizacao{Resposta::SemResposta, {}, erro ? SEM_LIGACAO + *erro : SEM_CLIENTE_ESCRITA};
        });
}

// Covers the rows of all machines. The fields are filled by position, so the SELECT and the append
// must change together; a failure looks like an empty table to the caller.
static QList<LinhaCentral> listar_tuneis_ja(const Central& c)
{
    const auto ler = [](Resultado& q) {
        QList<LinhaCentral> r;
        while (q.next())
            r.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toInt(), q.value(3).toString(),
                      q.value(4).toString(), q.value(5).toDateTime()});
        return r;
    };
    return detalhe::consultar(
        c, com_tabela("SELECT tipo, nome, porta, criador, fingerprint, datacriacao FROM `{T}` ORDER BY porta"), {}, ler,
        [](const std::optional<QString>&) { return QList<LinhaCentral>(); });
}

// Every operation as the callers see it: bounded by the deadline.

int Central::proxima_porta_livre(int porta_min, int porta_max, const QList<int>& ocupadas) const
{
    // A passed deadline and a failed query both end as nullopt, so the fallback below covers them
    // alike.
    const std::optional<QList<int>> centrais = detalhe::com_prazo(
        *this, [c = *this, porta_min, porta_max] { return portas_registadas_ja(c, porta_min, porta_max); },
        [] { return std::optional<QList<int>>(); });
    // The caller's list may come in any order and is const, so a copy is sorted for the binary
    // search.
    QList<int> locais = ocupadas;
    std::sort(locais.begin(), locais.end());
    // Without the central answer the local ports still count: from 8000 with 8000 busy locally,
    // 8001 is offered, though it may be registered centrally. The later check or write settles
    // that.
    if (!centrais)
        return primeira_fora(porta_min, porta_max, {}, locais);
    return primeira_fora(porta_min, porta_max, *centrais, locais);
}

Verificacao Central::verificar_disponibilidade(const QString& nome, int porta, const QString& tipo,
                                               const std::optional<QString>& nome_original,
                                               std::optional<int> porta_original) const
{
    // The thread works on its own copies of the arguments, which hold even if it outlives this
    // call.
    return detalhe::com_prazo(
        *this,
        [c = *this, nome, porta, tipo, nome_original, porta_original] {
            return verificar_disponibilidade_ja(c, nome, porta, tipo, nome_original, porta_original);
        },
        [] {
            return Verificacao{Resposta::SemResposta, SEM_LIGACAO + detalhe::texto_prazo()};
        });
}

Escrita Central::remover_tunel(int porta, const std::optional<QString>& nome) const
{
    return detalhe::com_prazo(
        *this, [c = *this, porta, nome] { return remover_tunel_ja(c, porta, nome); },
        [] {
            return Escrita{false, ERRO_REMOCAO + detalhe::texto_prazo(), Desfecho::Desconhecido};
        });
}

Sincronizacao Central::sincronizar_portas() const
{
    return detalhe::com_prazo(
        *this, [c = *this] { return sincronizar_portas_ja(c); },
        [] {
            return Sincronizacao{Resposta::SemResposta, {}, SEM_LIGACAO + detalhe::texto_prazo()};
        });
}

QList<LinhaCentral> Central::listar_tuneis() const
{
    // No answer in time gives an empty list, just as a failed read does.
    return detalhe::com_prazo(
        *this, [c = *this] { return listar_tuneis_ja(c); }, [] { return QList<LinhaCentral>(); });
}

} // namespace db_online
