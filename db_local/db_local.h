#pragma once

#include "base/erros.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

// The machine's own record of its tunnels: Velmora.db in the base folder.
// Every operation opens its own link, runs as one transaction and closes the
// link; a failure rolls back and throws ErroBD with SQLite's own message.
namespace db_local {

// One row of `tuneis`. A stored port that is no number or does not fit an
// int reads as 0, never as a wrapped value.
struct Tunel
{
    QString nome;
    int porta = 0;
    QString tipo = QStringLiteral("tcp");
    QString categoria;
    QString empresa;
    QString ip_local = QStringLiteral("127.0.0.1");
    int porta_local = 80;

    bool operator==(const Tunel&) const = default;
};

struct Servidor
{
    QString server_addr;
    int server_port = 7000;
    QString token;

    bool operator==(const Servidor&) const = default;
};

// A central row by its keys. An empty name stands for this machine's row
// under the port whatever its name (entries kept before names were).
struct Chave
{
    QString nome;
    int porta = 0;

    bool operator==(const Chave&) const = default;
};

// What the central registry must become for one tunnel, written down before
// the central write and cleared once the registry confirms it, so that a
// lost answer is followed up instead of forgotten. One entry per tunnel:
// a later change of the same tunnel is merged into it.
struct Pendente
{
    enum class Accao
    {
        Registar, // this machine's row for the tunnel below
        Remover,  // no row of this machine for the tunnel
    };
    qint64 id = 0; // the entry; 0 until it is stored
    Accao accao = Accao::Registar;
    // Registar: the row the registry must hold. Remover: the row to remove.
    int porta = 0;
    QString nome;
    QString categoria;
    QString ip_local;
    int porta_local = 0;
    // Other rows of this machine the registry may still hold for the
    // tunnel (its old name and port): replaced or removed by the replay.
    QList<Chave> anteriores;
    QString conflito; // why the registry last refused it, or empty

    bool operator==(const Pendente&) const = default;
};

// A known tunnel whose remote port a synchronisation adopts.
struct Adocao
{
    QString nome;
    int porta = 0;
    bool operator==(const Adocao&) const = default;
};

// Why one change of a synchronisation was left out: the store, as it stood
// in the transaction, would not take it.
enum class Choque
{
    Nenhum,
    Nome,         // another tunnel has that name
    Porta,        // another tunnel has that remote port
    Desaparecido, // the tunnel whose port was to change is gone
};

struct Sincronizada
{
    QList<Choque> portas; // one per adoption, in its order
    QList<int> antigas;   // the port each adoption found (0 when gone)
    QList<Choque> novos;  // one per new tunnel
};

class ErroBD : public base::Erro
{
public:
    using base::Erro::Erro;
    QString descricao() const override;
};

// One installation's store: where it lives and the seed of its `servidor`
// table. A value: copies name the same file and may run side by side.
class Loja
{
public:
    Loja() = default;
    Loja(const QString& ficheiro, const QString& servidor_por_omissao);

    const QString& caminho() const { return ficheiro_; } // Velmora.db in the base folder

    void inicializar() const;
    QList<Tunel> listar_tuneis() const;
    Servidor obter_servidor() const;
    void guardar_servidor(const QString& server_addr, int server_port, const QString& token) const;
    void adicionar_tunel(const Tunel& t) const;
    // False when no tunnel is named nome_original (nothing changed).
    bool atualizar_tunel(const QString& nome_original, const Tunel& t) const;
    std::optional<int> remover_tunel(const QString& nome) const;
    bool atualizar_porta(const QString& nome, int nova_porta) const;
    // Ports adopted, then tunnels added, in one transaction: each clash is
    // left out and told, the rest lands together or, on a failure, nothing.
    Sincronizada sincronizar(const QList<Adocao>& portas, const QList<Tunel>& novos) const;
    bool porta_existe(int porta) const;
    bool nome_existe(const QString& nome) const;

    // A new entry when p.id is 0; else that entry replaced, or put back under
    // its id when it was cleared meanwhile. Answers the entry's id.
    qint64 guardar_pendente(const Pendente& p) const;
    // The registration pending for the local tunnel of that name, if any.
    std::optional<Pendente> pendente_de(const QString& nome) const;
    // Removals first, then by remote port.
    QList<Pendente> listar_pendentes() const;
    void limpar_pendente(qint64 id) const;
    // The registry refused it: kept, with the reason, until it is registered.
    void marcar_conflito(qint64 id, const QString& conflito) const;

    // The layout inicializar brings a file to (PRAGMA user_version).
    static constexpr int VERSAO = 2;

private:
    bool existe(const QString& sql, const QVariant& valor) const;
    QList<Pendente> pendentes(const QString& onde, const QVariantList& valores) const;

    QString ficheiro_;
    QString servidor_por_omissao_;
};

} // namespace db_local
