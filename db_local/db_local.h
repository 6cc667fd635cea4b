#pragma once

#include "base/erros.h"

#include <QList>
#include <QString>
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

class ErroBD : public base::Erro
{
public:
    using base::Erro::Erro;
    QString descricao() const override;
};

QString caminho(); // Velmora.db in the base folder
QString SERVIDOR_POR_OMISSAO();

void inicializar();
QList<Tunel> listar_tuneis();
Servidor obter_servidor();
void guardar_servidor(const QString& server_addr, int server_port, const QString& token);
void adicionar_tunel(const Tunel& t);
// False when no tunnel is named nome_original (nothing changed).
bool atualizar_tunel(const QString& nome_original, const Tunel& t);
std::optional<int> remover_tunel(const QString& nome);
bool atualizar_porta(const QString& nome, int nova_porta);
bool porta_existe(int porta);
bool nome_existe(const QString& nome);

} // namespace db_local
