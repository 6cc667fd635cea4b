#pragma once

#include <QString>

// The operator's words for what went wrong on a central link: what happened
// and what to check, never the client library's own text alone.
namespace db_online::detalhe {

// What one failed step knew.
struct Falha
{
    unsigned int codigo = 0; // the client's or the server's error number
    QString texto;           // the client's own text for it
    QString host;            // the server the step was talking to
    int porta = 0;
    int segundos = 0;     // how long the step waited, rounded
    bool esgotou = false; // it ended by its own time-out
};

// The one place that turns a failure into the operator's words. Errors the
// table does not know keep the server's own text.
QString palavras(const Falha& f);

// Why the TLS checks refused a link (what follows "Ligação segura à BD
// central recusada: ").
QString motivo_tls(const QString& texto, const QString& host);

} // namespace db_online::detalhe
