#pragma once

#include "db_online/db_online.h"
#include "db_online/silencio.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

struct st_mysql;

// The frame every central operation runs in: one link of its own, on
// MariaDB Connector/C, closed when the call's scope ends.
namespace db_online::detalhe {

// The rows of one statement, read whole before the next statement runs.
class Resultado
{
public:
    bool next();
    QVariant value(int coluna) const;
    QVariant value(const QString& coluna) const;

private:
    friend class Ligacao;
    QStringList colunas_;
    QList<QVariantList> linhas_;
    qsizetype atual_ = -1;
};

class Ligacao
{
public:
    // Opens at once; see aberta() and erro(). A refusal by the TLS checks is
    // noted in memoria, when given.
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
    // Reads that see every commit the cluster has made, once per link; a
    // server without that setting (error 1193) reads as it always does.
    bool ver_ultimas();
    // The last statement failed because another transaction got there
    // first: rolled back for a conflict (1213, also at COMMIT), or a row it
    // read as absent was there at its write (1062). Nothing of it is kept.
    bool conflito() const;

    // The session's TLS cipher; empty on a plain link.
    QString cifra() const;

private:
    bool falhou();
    // TLS options from the settings; false (and erro()) when they cannot hold.
    bool segura(const base::DefinicoesCentral& c);
    bool recusar(const QString& motivo);
    void anotar(const QString& recusa);

    st_mysql* m_ = nullptr;
    QString erro_;
    unsigned int codigo_ = 0;
    bool aberta_ = false;
    bool ultimas_ = false;
    QByteArray ca_, impressao_; // kept while the handle may read them
    Memoria* memoria_ = nullptr;
};

// One read: the link opened, the statement run with its values, the rows
// handed to ler. falha answers instead, with nullopt when there is no MySQL
// client, or with the client's words when the link or the statement failed.
template <class Ler, class Falha>
auto consultar(const Central& c, const QString& sql, const QVariantList& valores, Ler&& ler, Falha&& falha)
    -> decltype(ler(std::declval<Resultado&>()))
{
    if (!disponivel())
        return falha(std::optional<QString>());
    Ligacao l(c);
    if (!l.aberta())
        return falha(std::optional<QString>(l.erro()));
    Resultado q;
    if (!l.executar(q, sql, valores))
        return falha(std::optional<QString>(l.erro()));
    return ler(q);
}

// Connector/C initialised for this process.
bool cliente_pronto();

// Statement text with the central table's name in place of {T}.
QString com_tabela(const char* sql);

// The whole of one central operation, whatever the server does (silent,
// trickling a byte a second, stalling after connecting): the link's
// time-out plus a margin.
inline constexpr std::chrono::milliseconds PRAZO{(TEMPO_LIMITE + 1) * 1000};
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
};

// Operations given up at their deadline whose threads have not ended yet
// (only a name lookup that does not return can hold one).
int abandonadas();
// Why an operation ended at its deadline, in the operator's words.
QString texto_prazo();
void contar_abandonada(int delta);
// The operation running on this thread was given up: it must not commit.
bool abandonada();
void marcar_thread(Estado* estado);
// Ends the blocking waits of a given-up operation's link where they do not
// go through the program's poll (Windows reads).
void cortar(Estado& estado);

// Runs f, one whole central operation with its own link, on a thread of its
// own and waits for it until PRAZO. Past it, sem_resposta() is the answer:
// the operation is given up, its link's waits end at once, and the thread is
// joined. A commit already sent is waited for instead, so that nothing is
// kept after the caller was told it was not. While the server counts as
// silent the question is not asked at all.
template <class F, class G> auto com_prazo(const Central& c, F&& f, G&& sem_resposta) -> decltype(f())
{
    using R = decltype(f());
    Memoria& memoria = c.memoria();
    if (em_silencio(memoria))
        return sem_resposta();
    const auto inicio = std::chrono::steady_clock::now();
    struct Partilha
    {
        std::mutex m;
        std::condition_variable cv;
        std::optional<R> valor;
        Estado estado;
        bool solta = false; // detached: its end is counted
    };
    auto e = std::make_shared<Partilha>();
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
    if (e->cv.wait_for(g, PRAZO, pronto)) {
        g.unlock();
        fio.join();
        // Ended by the client's own time-out: as silent as a passed deadline.
        // A socket time-out may end a little before its nominal length.
        if (std::chrono::steady_clock::now() - inicio >= std::chrono::seconds(TEMPO_LIMITE) - FOLGA_TEMPO_LIMITE)
            marcar_silencio(memoria);
        return std::move(*e->valor);
    }
    marcar_silencio(memoria);
    int fase = A_CORRER;
    if (!e->estado.fase.compare_exchange_strong(fase, ABANDONADA)) {
        // Past the point of no return: the commit's own answer is the result.
        e->cv.wait(g, pronto);
        g.unlock();
        fio.join();
        return std::move(*e->valor);
    }
    cortar(e->estado);
    // Its waits end within a poll slice; a name lookup may not.
    if (e->cv.wait_for(g, std::chrono::seconds(2), pronto)) {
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

// How often a transaction lost to another one runs in all.
inline constexpr int TENTATIVAS = 4;

// One transaction: a link of its own whose reads see the cluster's latest
// commits, the transaction begun, then corpo(link), which ends it. When a
// conflict with another transaction undid it, it runs again whole on a new
// link, a bounded number of times while half the deadline is left; the new
// attempt reads what the other one committed. falha answers when no link
// opens or the transaction cannot begin.
template <class Corpo, class Falha>
auto em_transaccao(const Central& c, Corpo&& corpo, Falha&& falha) -> decltype(corpo(std::declval<Ligacao&>()))
{
    using Relogio = std::chrono::steady_clock;
    const auto limite = Relogio::now() + PRAZO / 2;
    for (int tentativa = 1;; ++tentativa) {
        Ligacao l(c);
        if (!l.aberta() || !l.ver_ultimas() || !l.iniciar_transacao())
            return falha(l);
        auto r = corpo(l);
        if (!l.conflito() || tentativa >= TENTATIVAS || abandonada() || Relogio::now() >= limite)
            return r;
    }
}

} // namespace db_online::detalhe
