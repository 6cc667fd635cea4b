#pragma once

#include "base/definicoes.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The only path to the central MySQL database. No operation throws: each
// answers with a result, also when the server cannot be reached or the
// MySQL client is missing. The questions of one action share one link
// (see Accao).
namespace db_online {

inline constexpr auto TABELA = "velmora";
inline constexpr int TEMPO_LIMITE = 5; // seconds, for connect, read and write

// Every bound of the central questions, read from here alone, so that tests
// may shorten them (definir_tempos); the program keeps the defaults.
struct Tempos
{
    std::chrono::seconds limite{TEMPO_LIMITE}; // a link's connect, read and write time-out
    // One whole action, whatever the server does: the link time-out and a margin.
    std::chrono::milliseconds prazo{(TEMPO_LIMITE + 1) * 1000};
    std::chrono::milliseconds silencio{30000};       // a silent server is not asked meanwhile
    std::chrono::milliseconds intervalo_sonda{1000}; // how often the silent server is asked again
    // A kept link idle this long is closed: well below the session's
    // wait_timeout (2 * limite), so that the server never drops one first.
    std::chrono::milliseconds repouso{4000};
};
Tempos tempos();
void definir_tempos(const Tempos& t);

// Tri-state answer of the central checks.
enum class Resposta
{
    Sim,
    Nao,
    SemResposta, // not reachable, or the query failed
};

bool disponivel();
// Operations given up at their deadline whose threads are still running.
int operacoes_pendentes();
QString fingerprint();
// The host name this machine registers its rows under (column criador).
QString nome_da_maquina();
// fingerprint() from what it reads: the registry's MachineGuid (empty when
// there is none) and the host name.
QString fingerprint_de(const QString& guid_maquina, const QString& host);

struct ResultadoVersao
{
    Resposta resposta = Resposta::SemResposta;
    QString minima;
};

// The operator password check. No answer only when no password is
// configured or the server could not be reached (sem_ligacao); an error of
// the server is a no, with its words.
struct ResultadoSenha
{
    Resposta resposta = Resposta::SemResposta;
    bool sem_ligacao = true; // no answer because no link was had within the deadline
    int espera = 0;          // a no for too many checks: seconds until the next one counts
    QString erro;            // a no because the server refused the check, in the operator's words
};

// The longest password the central check takes.
inline constexpr int SENHA_MAX = 255;

// Version text as integers ("7.012" -> 7, 12); (0) when a part is not a number.
QList<qint64> versao_em_numeros(const QString& versao);
// Negative, zero or positive, as a is below, equal to or above b.
int comparar_versoes(const QString& a, const QString& b);

// --- Central tunnel registry -------------------------------------------------

inline constexpr int PORTA_MIN = 27021;
inline constexpr int PORTA_MAX = 27999;

struct Verificacao
{
    Resposta resposta = Resposta::SemResposta;
    QString mensagem;
    bool limite = false; // a no because the machine holds its share of the category
};

// A registration refused because the administrator blocked this machine.
inline const QString MAQUINA_BLOQUEADA = QStringLiteral("Esta maquina esta sem acesso, contacte o administrador!");

// What a central write came to.
enum class Desfecho
{
    Feito,
    Recusado,     // another machine holds the name or the port: nothing written
    Bloqueado,    // the row, or the machine, is blocked by the administrator: left as it is
    Falhou,       // nothing was written (no link, or it broke before COMMIT)
    Desconhecido, // COMMIT went out and its answer was lost, or the deadline passed
};

struct Escrita
{
    bool ok = false; // Feito
    QString mensagem;
    Desfecho desfecho = Desfecho::Falhou;
};

// One central row of this machine: what the writes take and the
// synchronisation reads back. Its columns are listed once, in tuneis_centrais.cpp.
struct TunelCentral
{
    QString tipo{}; // category; empty when null
    QString nome{};
    int porta = 0;
    QString ip_local{};  // empty when null
    int porta_local = 0; // 0 when null
};

struct Sincronizacao
{
    Resposta resposta = Resposta::SemResposta; // never Nao
    QList<TunelCentral> linhas;
    QString mensagem;
};

// The row replaced: under porta (named nome, when given), or named nome
// under the new row's port.
struct Anterior
{
    std::optional<int> porta;
    std::optional<QString> nome;
};

struct LinhaCentral
{
    QString tipo;
    QString nome;
    int porta = 0;
    QString criador;
    QString fingerprint;
    QDateTime datacriacao;
};

// What the process last learned of one central database, from the links
// of its operations and of the probe.
struct EstadoCentral
{
    enum class Tipo
    {
        Desconhecido, // nothing asked yet
        Responde,
        SemResposta, // no link: silent, or nothing listens
        Recusa,      // it answered no: TLS, account or version
    };
    Tipo tipo = Tipo::Desconhecido;
    QString motivo;  // SemResposta and Recusa: what, in a few words
    QString detalhe; // and the whole of what the link said
    QDateTime desde;
    // SemResposta after a question went unanswered: until then the next
    // questions get no answer at once while the probe asks in the background.
    QDateTime silencio_ate;
};

// At the program's end: every central wait still running is given up (a
// commit already sent is waited for), later questions get no answer at
// once, and the probes stop.
void abandonar_esperas();

namespace detalhe {
struct Memoria;
struct EstadoAccao;
} // namespace detalhe

// One central database as velmora.ini names it ([central]). A value: copies
// ask the same server, and may run side by side on any thread. Each
// operation runs on the link of its action (Accao), bounded by its deadline.
class Central
{
public:
    Central();
    explicit Central(const base::DefinicoesCentral& definicoes);

    const base::DefinicoesCentral& definicoes() const { return definicoes_; }

    // Why the last link was refused by its TLS checks, in the operator's words
    // ("Ligação segura à BD central recusada: ..."); empty when it was not.
    QString recusa_segura() const;
    // A server taken for silent is asked again at the next question.
    void esquecer_silencio() const;

    EstadoCentral estado() const;
    // f runs after every change of estado(), on the thread that learned it;
    // once deixar_de_observar() has returned it runs no more.
    int observar(std::function<void()> f) const;
    void deixar_de_observar(int id) const;

    Resposta verificar_bloqueio() const;
    QString obter_auth_servidor() const;
    ResultadoVersao verificar_versao(const QString& versao_app) const;
    ResultadoSenha conferir_senha(const QString& senha) const;
    Resposta verificar_senha(const QString& senha) const { return conferir_senha(senha).resposta; }

    // The lowest port of the range that neither the registry nor ocupadas
    // holds, asked in one question; porta_min, or the first port outside
    // ocupadas, when the registry cannot answer.
    int proxima_porta_livre(int porta_min = PORTA_MIN, int porta_max = PORTA_MAX,
                            const QList<int>& ocupadas = {}) const;
    Verificacao verificar_disponibilidade(const QString& nome, int porta, const QString& tipo = QString(),
                                          const std::optional<QString>& nome_original = std::nullopt,
                                          std::optional<int> porta_original = std::nullopt) const;
    // Inserts this machine's row; a row of this machine with the same name and
    // port is updated instead. A name or port another machine holds is refused
    // (Recusado, with the words of the availability check); so is a blocked row.
    Escrita registar_tunel(const TunelCentral& t) const;
    // The row this machine had (under porta_antiga, or named nome_antigo under
    // the same port) replaced by the new one, in one transaction: on failure
    // the registry stays as it was.
    Escrita substituir_tunel(const Anterior& antes, const TunelCentral& t) const;
    // Deletes this machine's row under that port (only under that name, when
    // one is given), unless it is blocked.
    Escrita remover_tunel(int porta, const std::optional<QString>& nome = std::nullopt) const;
    Sincronizacao sincronizar_portas() const;
    QList<LinhaCentral> listar_tuneis() const;

    // The frame's own: what the process knows of this server.
    detalhe::Memoria& memoria() const { return *memoria_; }

private:
    base::DefinicoesCentral definicoes_;
    detalhe::Memoria* memoria_; // one per settings, for the whole process
};

// One operator action (an add, a removal, a sync, the start-up...) on the
// thread that runs it: while it lives, every question to the same central
// database on this thread shares one link and one deadline, each question
// getting what is left of it, and asks the block and the token once. At its
// end a healthy link is kept a few seconds for the next action, on any
// thread; a link with an error, an open, failed or unknown transaction, or
// given up at the deadline is closed instead. Without one, each call is an
// action of its own. One inside another on the same thread adds nothing.
class Accao
{
public:
    explicit Accao(const Central& c);
    ~Accao();
    Accao(const Accao&) = delete;
    Accao& operator=(const Accao&) = delete;

private:
    std::unique_ptr<detalhe::EstadoAccao> e_;
};

} // namespace db_online
