#pragma once

#include "base/trabalho.h"
#include "db_online/db_online.h"
#include "db_online/silencio.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

struct st_mysql;
struct st_mysql_stmt;

// The frame every central operation runs in: the link of its action, on
// MariaDB Connector/C, owned by one thread at a time.
namespace db_online::detalhe {

// The rows of one statement, read whole before the next statement runs.
class Resultado
{
public:
    bool next();
    QVariant value(int coluna) const;
    QVariant value(const QString& coluna) const;
    // The rows a write changed.
    unsigned long long afetadas() const { return afetadas_; }

private:
    friend class Ligacao;
    unsigned long long afetadas_ = 0;
    QStringList colunas_;
    QList<QVariantList> linhas_;
    qsizetype atual_ = -1;
};

// One entry of [central] host: a server and its port.
struct Destino
{
    QString host;
    int porta = 0;
};

// The entries of [central] host, comma-separated ("a, b:3307, [::1]:3308"),
// each with [central] porta where it names none; nullopt, with why in erro,
// when an entry cannot be read.
std::optional<QList<Destino>> destinos(const base::DefinicoesCentral& c, QString* erro);

class Ligacao
{
public:
    // Opens at once; see aberta() and erro(). With several hosts, each is
    // tried in turn within the operation's deadline, moving on where nothing
    // was sent that could be applied (refused, no answer, a cluster node not
    // ready). A refusal by the TLS checks is noted in memoria, when given.
    // Its reads see every commit of the cluster (wsrep_sync_wait, set with
    // the session's time-outs); a server without it reads as it always does.
    Ligacao(const base::DefinicoesCentral& c, Memoria* memoria);
    explicit Ligacao(const Central& c) : Ligacao(c.definicoes(), &c.memoria()) {}
    ~Ligacao();
    Ligacao(const Ligacao&) = delete;
    Ligacao& operator=(const Ligacao&) = delete;

    bool aberta() const { return aberta_; }
    // The MySQL client's own text for the last failure.
    const QString& erro() const { return erro_; }
    // The server's or client's error number of the last failure; 0 if none.
    unsigned int codigo() const { return codigo_; }

    // Prepares, binds every value and runs; the rows land in q. False (and
    // erro()) on failure.
    bool executar(Resultado& q, const QString& sql, const QVariantList& valores = {});
    bool iniciar_transacao();
    bool confirmar();
    // The last statement failed because another transaction got there
    // first: rolled back for a conflict (1213, also at COMMIT), or a row it
    // read as absent was there at its write (1062). Nothing of it is kept.
    bool conflito() const;

    // The session's TLS cipher; empty on a plain link.
    QString cifra() const;

    // The last failure was the server's expected answer to a read outside a
    // transaction (a function an older database lacks): the link stays fit.
    void esperado()
    {
        if (!em_transacao_)
            estragada_ = false;
    }
    // Fit for another action: open, no failure, no transaction left open.
    bool saudavel() const { return aberta_ && !estragada_ && !em_transacao_; }
    // Taken from the kept ones: a first statement that finds it dropped by
    // the server is sent again on a new link, where nothing could have been
    // applied.
    void reutilizar()
    {
        reutilizada_ = true;
        respondeu_ = false;
    }
    // False when the server has closed it, or said anything unasked, while it
    // was kept: it is not used again.
    bool viva() const;
    std::optional<unsigned long long> socket() const;
    // With several hosts, the memory of the one this link is to.
    Memoria* do_host() const { return do_host_; }

private:
    // What opening it taught of the server, into its memory.
    void aprender_ligacao();
    void ligar();
    bool falhou();
    // The words for the client's last failure on this link (erro()).
    void anotar_falha(unsigned int codigo, const QString& texto);
    void comecar_passo();
    // One link to one host, within quota when given; false (and erro())
    // when it failed.
    bool ligar_a(const Destino& d, std::optional<std::chrono::milliseconds> quota);
    // A cluster node that is not ready counts as not there; a server without
    // the variable is ready.
    bool pronto();
    // A reused link the server had dropped, before anything was sent on it:
    // opened again, for a statement that changes nothing.
    bool religar(bool sem_efeito);
    bool executar_uma(Resultado& q, const QString& sql, const QVariantList& valores);
    // TLS options from the settings; false (and erro()) when they cannot hold.
    bool segura(const base::DefinicoesCentral& c);
    bool recusar(const QString& motivo);
    void anotar(const QString& recusa);
    void fechar();

    base::DefinicoesCentral definicoes_;
    st_mysql* m_ = nullptr;
    QString erro_;
    unsigned int codigo_ = 0;
    bool aberta_ = false;
    bool estragada_ = false;
    bool em_transacao_ = false;
    bool reutilizada_ = false;
    bool respondeu_ = false;    // a statement got its answer since it was taken
    QByteArray ca_, impressao_; // kept while the handle may read them
    Memoria* memoria_ = nullptr;
    Destino destino_;                             // the host of the link, or of its last attempt
    Memoria* do_host_ = nullptr;                  // that host's own memory, with several hosts
    std::chrono::steady_clock::time_point passo_; // when the current step began
    bool direta_ = false;                         // the server prepares and runs in one round trip
    // The statements prepared on this link, by their text; the program has
    // a few, a bound keeps a surprise from growing the server's share.
    static constexpr size_t MAX_INSTRUCOES = 32;
    std::vector<std::pair<QByteArray, st_mysql_stmt*>> instrucoes_;
};

// The link of the operation running on this thread: the action's own, or a
// kept one, or opened now. Every central statement runs on it.
Ligacao& ligacao(const Central& c);

// How often a transaction lost to another one runs in all, and what must be
// left of the operation's deadline for another attempt.
inline constexpr int TENTATIVAS = 4;
inline constexpr std::chrono::milliseconds RESERVA_TENTATIVA{1000};

// One central write in one transaction on the operation's link: the body
// runs after START TRANSACTION, its reads seeing the cluster's latest
// commits; an answer with ok is committed (Desconhecido when the commit's
// answer is lost, with inicio before the client's words). Any other answer
// commits nothing: the link is closed with the transaction open, and the
// server rolls it back. A conflict with another transaction (on a statement
// or at COMMIT) is an answer, the transaction undone: it runs again whole on
// a new link, TENTATIVAS times at most, within the operation's deadline,
// and the new attempt reads what the other one committed. feitas: the
// attempts the caller already lost that way.
Escrita transacao(const Central& c, const QString& inicio, const std::function<Escrita(Ligacao&)>& corpo,
                  int feitas = 0);

// A guarded write that is its own commit (autocommit), for the common case:
// an answer that it changed a row is feita. It is sent only while the
// operation is not given up, and once sent it counts as a commit: a lost
// answer is unknown (Desconhecido), the caller waits for it past the
// deadline. Where it changed nothing, or lost to another transaction,
// nothing was applied: transacao(c, inicio, corpo) runs instead and tells
// why under its locks.
Escrita escrita_directa(const Central& c, const QString& inicio, const QString& sql, const QVariantList& valores,
                        const Escrita& feita, const std::function<Escrita(Ligacao&)>& corpo);

// One read: the link opened, the statement run with its values, the rows
// handed to ler. falha answers instead, with nullopt when there is no MySQL
// client, or with the client's words when the link or the statement failed.
template <class Ler, class Falha>
auto consultar(const Central& c, const QString& sql, const QVariantList& valores, Ler&& ler, Falha&& falha)
    -> decltype(ler(std::declval<Resultado&>()))
{
    if (!disponivel())
        return falha(std::optional<QString>());
    Ligacao& l = ligacao(c);
    if (!l.aberta())
        return falha(std::optional<QString>(l.erro()));
    Resultado q;
    if (!l.executar(q, sql, valores))
        return falha(std::optional<QString>(l.erro()));
    return ler(q);
}

// Whether a failure is a missing link (never reached, lost, timed out)
// rather than an answer of the server.
bool ligacao_em_falta(unsigned int codigo);

// Connector/C initialised for this process.
bool cliente_pronto();

// Statement text with the central table's name in place of {T}.
QString com_tabela(const char* sql);

// How early a client time-out may end and still count as one.
inline constexpr std::chrono::milliseconds FOLGA_TEMPO_LIMITE{250};

// Where one operation stands, shared by its thread and its caller.
enum Fase : int
{
    A_CORRER,
    ABANDONADA,  // the caller gave up: every wait of its link ends at once
    A_CONFIRMAR, // the commit is on its way: its answer decides
};
struct Estado
{
    std::atomic<int> fase{A_CORRER};
    // The link's socket while it is open, for the caller to cut (cortar()).
    std::mutex m;
    std::optional<unsigned long long> socket;
    // The link the operation runs on; handed back to the caller when it ends
    // in time, else closed with the operation.
    std::unique_ptr<Ligacao> ligacao;
    // The operation's deadline: the hosts share what is left of it.
    std::chrono::steady_clock::time_point fim{};
    // With several hosts: the memory of the one the link is waiting for.
    Memoria* em_espera = nullptr;
};

// While the central database counts as silent; with several hosts, while
// every one of them does.
bool em_silencio(const Central& c);
// An operation got no answer: by its deadline (prazo), else by the client's
// own time-out. With several hosts only the host it waited for counts as
// silent, and a host that timed out was already marked by its link.
void marcar_silencio(const Central& c, Estado& e, bool prazo);
void esquecer_silencio(const Central& c);

// What an Accao holds.
struct EstadoAccao
{
    Memoria* memoria = nullptr; // null: one inside another, which adds nothing
    std::chrono::steady_clock::time_point fim;
    std::unique_ptr<Ligacao> ligacao;
    // The questions asked once per action.
    std::optional<Resposta> bloqueio;
    std::optional<QString> token;
    EstadoAccao* anterior = nullptr;
};
// The action on this thread asking the server of memoria, or null.
EstadoAccao* accao_de(Memoria& memoria);
// The link for the next operation: the action's, or a kept one, or none yet.
std::unique_ptr<Ligacao> tomar_ligacao(EstadoAccao* accao, Memoria& memoria);
// A link whose operation ended in time: back to its action, or kept, or
// closed when it is not fit for another.
void devolver_ligacao(EstadoAccao* accao, Memoria& memoria, std::unique_ptr<Ligacao> l);

// Operations given up at their deadline whose threads have not ended yet
// (only a name lookup that does not return can hold one).
int abandonadas();
// Why the last operation on this thread got no answer, in the operator's
// words, with the time it really waited.
QString texto_prazo();
// esperou: how long it waited; none when it was not asked, the server
// counting as silent since silencio_desde.
void notar_sem_resposta(std::optional<std::chrono::milliseconds> esperou, const QDateTime& silencio_desde = {});
void contar_abandonada(int delta);
// The operation running on this thread was given up: it must not commit.
bool abandonada();
// The operator cancelled the action running on this thread (base::Desistencia):
// its central waits end as at the program's end.
bool desistida();
void marcar_thread(Estado* estado);
// Ends the blocking waits of a given-up operation's link where they do not
// go through the program's poll (Windows reads).
void cortar(Estado& estado);

// Runs f, one whole central operation on the action's link (ligacao()), on a
// thread of its own and waits for it until the action's deadline (or
// tempos().prazo from now, without an action). Past it, sem_resposta() is the
// answer: the operation is given up, its link's waits end at once and the
// link is closed, and the thread is joined. A commit already sent is waited
// for instead, so that nothing is kept after the caller was told it was not.
// While the server counts as silent the question is not asked at all.
template <class F, class G> auto com_prazo(const Central& c, F&& f, G&& sem_resposta) -> decltype(f())
{
    using R = decltype(f());
    Memoria& memoria = c.memoria();
    if (em_silencio(c)) {
        notar_sem_resposta(std::nullopt, estado_de(memoria).desde);
        return sem_resposta();
    }
    EstadoAccao* accao = accao_de(memoria);
    const Tempos t = tempos();
    const auto inicio = std::chrono::steady_clock::now();
    const auto fim = accao ? accao->fim : inicio + t.prazo;
    const auto esperou = [&] {
        // The whole action's wait, when this question ends it.
        const auto desde = accao ? accao->fim - t.prazo : inicio;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - desde);
    };
    // The action's deadline is spent: its later questions are not asked.
    // A question that is an action of its own has its own deadline.
    if (!accao)
        base::marcar_fim_da_accao(fim);
    if (inicio >= fim) {
        notar_sem_resposta(esperou());
        return sem_resposta();
    }
    if (desistida())
        return sem_resposta();
    struct Partilha
    {
        std::mutex m;
        std::condition_variable cv;
        std::optional<R> valor;
        Estado estado;
        bool solta = false; // detached: its end is counted
    };
    auto e = std::make_shared<Partilha>();
    e->estado.fim = fim;
    e->estado.ligacao = tomar_ligacao(accao, memoria);
    if (e->estado.ligacao) {
        e->estado.socket = e->estado.ligacao->socket();
        e->estado.em_espera = e->estado.ligacao->do_host();
    }
    std::thread fio([e, f = std::forward<F>(f)]() mutable {
        marcar_thread(&e->estado);
        R r = f();
        marcar_thread(nullptr);
        std::lock_guard<std::mutex> g(e->m);
        if (e->solta)
            contar_abandonada(-1);
        e->valor.emplace(std::move(r));
        e->cv.notify_all();
    });
    std::unique_lock<std::mutex> g(e->m);
    const auto pronto = [&] { return e->valor.has_value(); };
    // Given up from outside: the program is ending (abandonar_esperas()).
    const auto no_fim = [&] { return e->estado.fase.load() == ABANDONADA; };
    // In slices, so that the program's end and the operator's cancel are
    // seen where the link's reads do not end at once when cut (Windows).
    while (!pronto() && !no_fim() && !desistida() && std::chrono::steady_clock::now() < fim)
        e->cv.wait_until(g, std::min(fim, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    const bool a_terminar = no_fim() && !pronto();
    // Cancelled: given up like at the deadline, but nothing was learnt of
    // the server.
    const bool cancelada = !a_terminar && !pronto() && desistida();
    if (pronto()) {
        g.unlock();
        fio.join();
        // Ended by the client's own time-out: as silent as a passed deadline.
        // A socket time-out may end a little before its nominal length.
        if (std::chrono::steady_clock::now() - inicio >= t.limite - FOLGA_TEMPO_LIMITE)
            marcar_silencio(c, e->estado, false);
        devolver_ligacao(accao, memoria, std::move(e->estado.ligacao));
        return std::move(*e->valor);
    }
    if (!a_terminar && !cancelada) {
        marcar_silencio(c, e->estado, true);
        notar_sem_resposta(esperou());
    }
    int fase = A_CORRER;
    if (!a_terminar && !e->estado.fase.compare_exchange_strong(fase, ABANDONADA)) {
        // Past the point of no return: the commit's own answer is the result,
        // and the link, past its deadline, is not used again.
        e->cv.wait(g, pronto);
        g.unlock();
        fio.join();
        e->estado.ligacao.reset();
        return std::move(*e->valor);
    }
    cortar(e->estado);
    // Its waits end within a poll slice; a name lookup may not.
    if (e->cv.wait_for(g, a_terminar || cancelada ? std::chrono::milliseconds(200) : std::chrono::milliseconds(2000),
                       pronto)) {
        g.unlock();
        fio.join();
    } else {
        e->solta = true;
        contar_abandonada(1);
        // Still held: with mingw's thread library a thread that ends while
        // detach() runs corrupts the library's records.
        fio.detach();
        g.unlock();
    }
    return sem_resposta();
}

} // namespace db_online::detalhe
