#pragma once

#include "base/trabalho.h"
#include "db_local/db_local.h"
#include "db_online/db_online.h"
#include "tuneis/contexto.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>

// The changes to the machine's tunnels, kept in step across the local store,
// the central registry and VelmoraCT.toml: each lands in all three or, as
// far as the registry lets it, in none. No widget here: the tunnels page
// asks the operator, then calls these and tells what the report says.
namespace tuneis {

// The service and VelmoraCT.toml: a service command and a tunnel change
// exclude each other, whichever page starts them. GUI thread only.
base::Guarda& guarda();
inline const QString OCUPADO_SERVICO = QStringLiteral("Um comando do serviço ainda está a correr.");
inline const QString OCUPADO_TUNEIS = QStringLiteral("Uma alteração dos túneis ainda está a correr.");

inline const QString TEXTO_BLOQUEIO = db_online::MAQUINA_BLOQUEADA;

enum class Recusa
{
    Nenhuma,
    Bloqueado,  // the central database has blocked this machine
    Duplicado,  // name or port taken centrally
    Limite,     // the machine already holds its share of the category
    SemLigacao, // the central question got no answer
    Invalido,   // a value the registry cannot hold
    NaoExiste,  // the tunnel to edit is no longer in the store
};

// Following up earlier central writes (every operation does it first):
// what the registry now confirmed, and the tunnels it refused because
// another machine holds their name or port (still followed up).
struct RelatorioAcerto
{
    QStringList acertados;
    QStringList nao_registados;
};

// What a change of the tunnels and a synchronisation both tell.
struct RelatorioComum : RelatorioAcerto
{
    Recusa recusa = Recusa::Nenhuma; // refused before anything changed
    QString mensagem;                // the refusal's words
    bool cancelada = false;          // by the operator, before anything changed
    std::exception_ptr erro;         // the store failed

    // The file: written, or what kept it from being written.
    bool escrito = false;
    bool bloqueado = false;
    QStringList omitidos;
    std::exception_ptr erro_ficheiro;
};

// What adding, editing or removing a tunnel did.
struct RelatorioAlteracao : RelatorioComum
{
    // Central writes that failed. After an add or an edit the local change
    // was undone; after a removal it was kept, and the removal is followed
    // up at the next contact.
    QStringList falhas_centrais;
    // Central writes whose answer was lost: the local change was kept and
    // the registry is brought in step at the next contact.
    QStringList por_confirmar;
    // Central rows left as they are because the administrator blocked them.
    QStringList bloqueadas;
    // What had changed was put back, wholly (desfeito) or but for what
    // por_desfazer names, in the operator's words.
    bool desfeito = false;
    QStringList por_desfazer;

    bool desfez() const { return desfeito || !por_desfazer.isEmpty(); }
};

// What a synchronisation did.
struct RelatorioSincronizacao : RelatorioComum
{
    QStringList importados;
    QStringList atualizados; // "nome: antiga → nova", the arrow between non-breaking spaces
    QStringList rejeitados;  // central rows not imported, with the reason
    int em_acerto = 0;       // central rows left alone: a change of ours to them is pending

    bool mudou() const { return !importados.isEmpty() || !atualizados.isEmpty(); }
};

// The remote port to offer for a new tunnel: the registry's lowest free port
// that no local tunnel uses either, in one central question.
struct Proposta
{
    bool bloqueado = false;
    int porta = 0;
};
Proposta propor_adicao(const Contexto& c);

// The central availability check first, then the store, the registry and the file.
RelatorioAlteracao adicionar(const Contexto& c, const db_local::Tunel& novo);
RelatorioAlteracao editar(const Contexto& c, const db_local::Tunel& antigo, const db_local::Tunel& novo);
RelatorioAlteracao remover(const Contexto& c, const db_local::Tunel& tunel);

// A synchronisation adopts the registry's ports for this machine's tunnels
// and imports those the store lacks, in three steps: the registry read and
// each of its rows checked against what this machine could have registered
// (a worker); the operator's choice of the tunnels to import, since an
// import exposes devices of this network (the GUI thread); then the store
// changed in one transaction and the file written once (a worker).
struct ExameSincronizacao
{
    // A refusal, or the rows refused with why and the follow-ups; erro when
    // the store could not be read (then nothing else).
    RelatorioSincronizacao relatorio;
    QList<db_local::Adocao> portas;      // known tunnels whose port the registry changed
    QList<db_local::Tunel> por_importar; // for the operator to confirm, by remote port
    std::optional<bool> bloqueado;       // the block's answer, for the file's writer
    std::optional<QString> token;        // and the tunnel server's token, when something may change
};
// locais: the list the operator sees.
ExameSincronizacao examinar_sincronizacao(const Contexto& c, const QList<db_local::Tunel>& locais);
// escolhidos: those of e.por_importar the operator confirmed.
RelatorioSincronizacao concluir_sincronizacao(const Contexto& c, const ExameSincronizacao& e,
                                              const QList<db_local::Tunel>& escolhidos);
// The three in a row, escolher answering for the operator.
using Escolha = std::function<QList<db_local::Tunel>(const QList<db_local::Tunel>&)>;
RelatorioSincronizacao sincronizar(const Contexto& c, const QList<db_local::Tunel>& locais, const Escolha& escolher);

// Replays the central writes still pending (start-up; every operation does
// it first). Idempotent: what the registry already holds is left as it is.
// Throws what the store throws.
RelatorioAcerto acertar_pendentes(const Contexto& c);

} // namespace tuneis
