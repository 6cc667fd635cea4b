#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

// The machine's own record of its tunnels: Velmora.db in the base folder.
// Every operation opens its own link, runs as one transaction and closes the
// link; a failure rolls back and throws ErroBD with SQLite's own message.
namespace db_local {

// One row of `tuneis`.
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

class ErroBD : public std::runtime_error
{
public:
    ErroBD(const QString& ficheiro, const QString& mensagem);
    const QString& ficheiro() const { return ficheiro_; }
    const QString& mensagem() const { return mensagem_; } // SQLite's text
private:
    QString ficheiro_;
    QString mensagem_;
};

QString caminho(); // Velmora.db in the base folder
QString SERVIDOR_POR_OMISSAO();

void inicializar();
QList<Tunel> listar_tuneis();
Servidor obter_servidor();
void guardar_servidor(const QString& server_addr, int server_port, const QString& token);
void adicionar_tunel(const QString& nome, int porta, const QString& tipo, const QString& categoria,
                     const QString& empresa, const QString& ip_local, int porta_local);
void atualizar_tunel(const QString& nome_original, const QString& nome, int porta, const QString& tipo,
                     const QString& categoria, const QString& empresa, const QString& ip_local, int porta_local);
std::optional<int> remover_tunel(const QString& nome);
bool atualizar_porta(const QString& nome, int nova_porta);
bool porta_existe(int porta);
bool nome_existe(const QString& nome);

} // namespace db_local
