#pragma once

#include "db_local/db_local.h"

#include <QByteArray>
#include <QList>
#include <QString>

// frpc's configuration file, VelmoraCT.toml, derived whole from the local store.
namespace tuneis {

// Writes the file; true when the tunnel blocks were written, false when the
// machine is blocked and only the header was. Throws db_local::ErroBD when the
// store cannot be read and base::ErroFicheiro when the file cannot be written
// or no tunnel server is set; the previous file then stays as it was.
bool gerar_toml();

// The token of the file as it now stands on disk, or empty text.
QString token_actual();

// The file's bytes: UTF-8 without BOM, CR LF, one block per tunnel.
QByteArray montar_toml(const QString& servidor, const QString& token, const QList<db_local::Tunel>& tuneis);

// A TOML basic string, quotes included. Every "{" is written as \u007B: frpc
// runs the file through a Go template before parsing it, and "{{" would be
// taken as a template action.
QString texto_toml(const QString& valor);

// The token value of an auth.token line, after its "=".
QString ler_valor_token(const QString& valor);

} // namespace tuneis
