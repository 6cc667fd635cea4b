#pragma once

#include "db_local/db_local.h"
#include "db_online/db_online.h"
#include "service/servico.h"

#include <QList>
#include <QString>
#include <QTime>
#include <optional>

// The rules a page applies before it lets an operation start, as pure
// functions: each answers what stops it, in the operator's words, or
// nothing. The page only shows the box.
namespace tuneis {

struct Impedimento
{
    QString titulo;
    QString texto;
    bool operator==(const Impedimento&) const = default;
};

// A change to the tunnels rewrites the file the service reads: it needs the
// service known not to run. A running one refuses it, and so does a state sc did
// not tell (a start or stop still pending, an error).
std::optional<Impedimento> impedimento_alteracao(servico::EstadoServico estado);

// This program's version against the central minimum; no answer lets it pass.
std::optional<Impedimento> impedimento_versao(const db_online::ResultadoVersao& v, const QString& versao);

// What the operator is told when the central password check could not be
// asked and the operation goes on anyway.
inline const QString SENHA_NAO_VERIFICADA = QStringLiteral("Senha não verificada: a BD central não respondeu.");

// The password gate's answer to the central check: the operation goes on
// (segue), and aviso, when set, is what the operator reads either way.
struct DecisaoSenha
{
    bool segue = false;
    std::optional<Impedimento> aviso;
    bool operator==(const DecisaoSenha&) const = default;
};
// agora: the time of the answer, for when the next check counts again.
DecisaoSenha decisao_senha(const db_online::ResultadoSenha& r, const QTime& agora);

// What the tunnel dialog accepts, and so all a synchronisation imports: a
// company and a device address, within the registry's sizes and without
// control characters; a known category; the category's device port unless
// the operator picks it; the name the rule derives. guardado: the tunnel an
// edit starts from, whose stored values stay acceptable while unchanged.
std::optional<Impedimento> impedimento_tunel(const db_local::Tunel& t,
                                             const std::optional<db_local::Tunel>& guardado = std::nullopt);

// A machine's tunnels belong to one company: that of the first, once there
// is one; empty while there is none.
QString empresa_fixa(const QList<db_local::Tunel>& locais);

} // namespace tuneis
