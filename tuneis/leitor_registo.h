#pragma once

#include "tuneis/registo_frpc.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <atomic>

// Reads the end of frpc's two logs (frpc_out.log, frpc_err.log) and then
// what is added to them, from the end and never the whole file, and survives
// the wrapper rotating them (frpc_out-<timestamp>.log), a truncation, a
// deletion or a log that is not there yet. Each file is open only while it
// is read, so that frpc can write it and the wrapper rename it. Not thread
// safe: one thread at a time.
namespace tuneis::registo {

struct LinhaLida
{
    QString texto; // without colour codes, credentials masked
    Nivel nivel = Nivel::Nenhum;
    QString tunel; // the tunnel it is about, empty for the others
    bool operator==(const LinhaLida&) const = default;
};

struct Lote
{
    bool inicial = false;    // the whole view, not an addition
    bool ha_registo = false; // a log file is there
    QList<LinhaLida> linhas; // oldest first
};

struct LinhaOrdenada;

class LeitorRegisto
{
public:
    static constexpr int MAX_LINHAS = 2000;

    explicit LeitorRegisto(const QString& dir_logs, int max_linhas = MAX_LINHAS);

    // First call: the last max_linhas lines of both logs together, oldest
    // first, reaching back into the newest rotated file when the current one
    // holds fewer. Later calls: the lines written since, and only those.
    Lote ler();

    // Once, after the first ler(): searches back through the output log and
    // its rotated files for the service's last start and folds the states
    // from there. Later calls of ler() fold what they read. True when the
    // states changed.
    bool procurar_estado();
    const Estados& estados() const { return estados_; }

    // From any thread: a search in progress stops where it is.
    void cancelar() { cancelado_ = true; }

    // How far back procurar_estado() reads at most.
    static constexpr qint64 ORCAMENTO_ESTADO = qint64(64) << 20;

private:
    struct Seguido
    {
        QString nome;          // "frpc_out"
        QByteArray assinatura; // the file's first bytes: a new file starts otherwise
        qint64 lido = 0;       // up to the end of the last whole line read
        bool existe = false;
        QString ultima_hora;
    };
    QString caminho(const Seguido& s) const;
    QStringList rodados(const Seguido& s) const; // newest first
    QList<LinhaOrdenada> inicio(Seguido& s);
    QList<LinhaOrdenada> novas(Seguido& s);

    QString dir_;
    int max_linhas_;
    bool iniciado_ = false;
    Seguido out_;
    Seguido err_;
    Estados estados_;
    QSet<QString> tuneis_; // every name the lines read so far told whole
    std::atomic<bool> cancelado_ = false;
};

} // namespace tuneis::registo
