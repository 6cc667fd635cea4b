#pragma once

#include "base/definicoes.h"
#include "db_local/db_local.h"
#include "tuneis/contexto.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// frpc's configuration file, VelmoraCT.toml, derived whole from the local store.
namespace tuneis {

struct EscritaToml
{
    bool bloqueado = false; // the machine is blocked: only the header was written
    QStringList omitidos;   // stored tunnels left out: a port that is no TCP port
};

// Writes the file. Throws db_local::ErroBD when the store cannot be read and
// base::ErroFicheiro when the file cannot be written or no tunnel server is
// set; the previous file then stays as it was. With bloqueado given, the central block is not asked again;
// with token given (the registry's, as the caller read it), nor is the token.
EscritaToml gerar_toml(const Contexto& c, std::optional<bool> bloqueado = std::nullopt,
                       const std::optional<QString>& token = std::nullopt);

// The tunnels whose remote and device ports are TCP ports; the others are
// named in omitidos, so that no wrapped or zero port reaches frpc.
QList<db_local::Tunel> tuneis_validos(const QList<db_local::Tunel>& tuneis, QStringList& omitidos);

// The token of the file as it now stands on disk, or empty text.
QString token_atual(const base::Pastas& pastas);

// The file's bytes: UTF-8 without BOM, CR LF, one block per tunnel.
QByteArray montar_toml(const QString& servidor, const QString& token, const QList<db_local::Tunel>& tuneis);

// A TOML basic string, quotes included. frpc runs the file through Go's
// html/template before parsing it: a "{" right after a "{" is written as
// \u007B, so that no "{{" reaches it, and every "<" as \u003C; a single "{"
// stays as it is.
QString texto_toml(const QString& valor);

// The token value of an auth.token line, after its "=".
QString ler_valor_token(const QString& valor);

} // namespace tuneis
