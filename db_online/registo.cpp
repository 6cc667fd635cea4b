// Central tunnel registry: the operations on the table of every machine's
// tunnels. Same frame as the access questions: one link per call, bound
// values only, every failure turned into a result for the operator.
#include "db_online/db_online.h"
#include "db_online/ligacao.h"

#include <QSqlQuery>
#include <QSysInfo>
#include <QVariant>

namespace db_online {

using detalhe::com_tabela;
using detalhe::Ligacao;

namespace {

const QString SEM_CLIENTE_VERIFICACAO = QStringLiteral("Cliente MySQL não instalado: verificação online ignorada.");
const QString SEM_CLIENTE_ESCRITA = QStringLiteral("Cliente MySQL não instalado: operação na BD central não efetuada.");

QString sem_ligacao(const Ligacao& l) { return QStringLiteral("Sem ligação ao servidor central:\n") + l.erro(); }

} // namespace

int proxima_porta_livre(int porta_min, int porta_max)
{
    if (!disponivel())
        return porta_min;
    Ligacao l;
    if (!l.aberta())
        return porta_min;
    QSqlQuery q(l.db());
    q.setForwardOnly(true);
    if (!l.executar(q, com_tabela("SELECT porta FROM `{T}` WHERE porta BETWEEN ? AND ? ORDER BY porta"),
                    {porta_min, porta_max}))
        return porta_min;
    // The ports come in ascending order: the first gap is the answer.
    int livre = porta_min;
    while (q.next()) {
        const int p = q.value(0).toInt();
        if (p > livre)
            break;
        if (p == livre) {
            if (livre == porta_max)
                return porta_min; // every port of the range is taken
            ++livre;
        }
    }
    return livre;
}

Verificacao verificar_disponibilidade(const QString& nome, int porta, const QString& tipo,
                                      const std::optional<QString>& nome_original, std::optional<int> porta_original)
{
    if (!disponivel())
        return {Resposta::SemResposta, SEM_CLIENTE_VERIFICACAO};
    const QString fp = fingerprint();
    Ligacao l;
    if (!l.aberta())
        return {Resposta::SemResposta, sem_ligacao(l)};
    QSqlQuery q(l.db());
    q.setForwardOnly(true);

    if (!l.executar(q, com_tabela("SELECT porta FROM `{T}` WHERE nome=? LIMIT 1"), {nome}))
        return {Resposta::SemResposta, sem_ligacao(l)};
    if (q.next()) {
        const int dela = q.value(0).toInt();
        // One arg() call: a name holding "%1" must come out verbatim.
        if (!porta_original || dela != *porta_original)
            return {Resposta::Nao,
                    QStringLiteral("Nome '%1' já está registado (porta %2).").arg(nome, QString::number(dela))};
    }

    if (!l.executar(q, com_tabela("SELECT nome FROM `{T}` WHERE porta=? LIMIT 1"), {porta}))
        return {Resposta::SemResposta, sem_ligacao(l)};
    if (q.next()) {
        const QString dela = q.value(0).toString();
        if (!nome_original || dela != *nome_original)
            return {Resposta::Nao, QStringLiteral("Porta %1 já está em uso ('%2').").arg(QString::number(porta), dela)};
    }

    const bool a_adicionar = !nome_original || nome_original->isEmpty();
    if (!tipo.isEmpty() && a_adicionar) {
        if (!l.executar(q, com_tabela("SELECT nome, porta FROM `{T}` WHERE fingerprint=? AND tipo=? ORDER BY porta"),
                        {fp, tipo}))
            return {Resposta::SemResposta, sem_ligacao(l)};
        const int limite = tipo == QLatin1String("HKV") ? 5 : 1;
        int n = 0;
        QString primeiro_nome;
        int primeira_porta = 0;
        while (q.next()) {
            if (n == 0) {
                primeiro_nome = q.value(0).toString();
                primeira_porta = q.value(1).toInt();
            }
            ++n;
        }
        if (n >= limite) {
            if (limite == 1)
                return {Resposta::Nao, QStringLiteral("Esta máquina já tem um túnel '%1' registado:\n'%2' na porta %3.")
                                           .arg(tipo, primeiro_nome, QString::number(primeira_porta))};
            return {Resposta::Nao, QStringLiteral("Esta máquina já atingiu o limite de %1 túneis '%2'.")
                                       .arg(QString::number(limite), tipo)};
        }
    }
    return {Resposta::Sim, QStringLiteral("OK")};
}

Escrita registar_tunel(const QString& nome, int porta, const QString& tipo, const QString& ip_local, int porta_local)
{
    if (!disponivel())
        return {false, SEM_CLIENTE_ESCRITA};
    const QString criador = QSysInfo::machineHostName();
    const QString fp = fingerprint();
    Ligacao l;
    const auto falha = [&l] { return Escrita{false, QStringLiteral("Erro ao registar na BD central:\n") + l.erro()}; };
    if (!l.aberta() || !l.iniciar_transacao())
        return falha();
    QSqlQuery q(l.db());
    if (!l.executar(q,
                    com_tabela("INSERT INTO `{T}` (tipo, nome, porta, criador, fingerprint, ip_local, porta_local) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?) ON DUPLICATE KEY UPDATE tipo=VALUES(tipo), "
                               "criador=VALUES(criador), fingerprint=VALUES(fingerprint), "
                               "ip_local=VALUES(ip_local), porta_local=VALUES(porta_local), "
                               "datacriacao=CURRENT_TIMESTAMP"),
                    {tipo, nome, porta, criador, fp, ip_local, porta_local}))
        return falha(); // the link closes without a commit: nothing is kept
    if (!l.confirmar())
        return falha();
    return {true, QStringLiteral("Registado na BD central.")};
}

Escrita remover_tunel(int porta)
{
    if (!disponivel())
        return {false, SEM_CLIENTE_ESCRITA};
    Ligacao l;
    const auto falha = [&l] { return Escrita{false, QStringLiteral("Erro ao remover da BD central:\n") + l.erro()}; };
    if (!l.aberta() || !l.iniciar_transacao())
        return falha();
    QSqlQuery q(l.db());
    if (!l.executar(q, com_tabela("DELETE FROM `{T}` WHERE porta=?"), {porta}))
        return falha();
    if (!l.confirmar())
        return falha();
    return {true, QStringLiteral("Removido da BD central.")};
}

Sincronizacao sincronizar_portas()
{
    if (!disponivel())
        return {Resposta::SemResposta, {}, SEM_CLIENTE_ESCRITA};
    const QString fp = fingerprint();
    Ligacao l;
    if (!l.aberta())
        return {Resposta::SemResposta, {}, sem_ligacao(l)};
    QSqlQuery q(l.db());
    q.setForwardOnly(true);
    if (!l.executar(q,
                    com_tabela("SELECT tipo, nome, porta, ip_local, porta_local FROM `{T}` WHERE fingerprint=? "
                               "ORDER BY tipo, porta"),
                    {fp}))
        return {Resposta::SemResposta, {}, sem_ligacao(l)};
    QList<TunelCentral> linhas;
    while (q.next()) {
        TunelCentral t;
        t.tipo = q.value(0).toString();
        t.nome = q.value(1).toString();
        t.porta = q.value(2).toInt();
        t.ip_local = q.value(3).toString();
        t.porta_local = q.value(4).toInt();
        linhas.append(t);
    }
    return {Resposta::Sim, linhas, QStringLiteral("OK")};
}

QList<RegistoCentral> listar_tuneis()
{
    if (!disponivel())
        return {};
    Ligacao l;
    if (!l.aberta())
        return {};
    QSqlQuery q(l.db());
    q.setForwardOnly(true);
    if (!l.executar(q, com_tabela("SELECT tipo, nome, porta, criador, fingerprint, datacriacao FROM `{T}` "
                                  "ORDER BY porta")))
        return {};
    QList<RegistoCentral> r;
    while (q.next()) {
        RegistoCentral c;
        c.tipo = q.value(0).toString();
        c.nome = q.value(1).toString();
        c.porta = q.value(2).toInt();
        c.criador = q.value(3).toString();
        c.fingerprint = q.value(4).toString();
        c.datacriacao = q.value(5).toDateTime();
        r.append(c);
    }
    return r;
}

} // namespace db_online
