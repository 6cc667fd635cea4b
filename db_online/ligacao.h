#pragma once

#include "db_online/db_online.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

// The frame every central operation runs in: one link of its own, with a
// connection name unique to the call, removed when the call's scope ends.
namespace db_online::detalhe {

class Ligacao
{
public:
    Ligacao(); // opens at once; see aberta() and erro()
    ~Ligacao();
    Ligacao(const Ligacao&) = delete;
    Ligacao& operator=(const Ligacao&) = delete;

    bool aberta() const { return aberta_; }
    // The MySQL client's own text for the last failure.
    const QString& erro() const { return erro_; }
    QSqlDatabase db() const;

    // Prepares, binds every value and runs (without values: runs the text
    // as it is); false (and erro()) on failure.
    bool executar(QSqlQuery& q, const QString& sql, const QVariantList& valores = {});
    bool iniciar_transacao();
    bool confirmar();

private:
    QString nome_;
    QString erro_;
    bool aberta_ = false;
};

// One read: the link opened, the statement run with its values, the rows
// handed to ler. falha answers instead, with nullopt when there is no MySQL
// client, or with the client's words when the link or the statement failed.
template <class Ler, class Falha>
auto consultar(const QString& sql, const QVariantList& valores, Ler&& ler, Falha&& falha)
    -> decltype(ler(std::declval<QSqlQuery&>()))
{
    if (!disponivel())
        return falha(std::optional<QString>());
    Ligacao l;
    if (!l.aberta())
        return falha(std::optional<QString>(l.erro()));
    QSqlQuery q(l.db());
    q.setForwardOnly(true);
    if (!l.executar(q, sql, valores))
        return falha(std::optional<QString>(l.erro()));
    return ler(q);
}

// Statement text with the central table's name in place of {T}.
QString com_tabela(const char* sql);

// The whole of one central operation, whatever the server does (silent,
// trickling a byte a second, stalling after connecting): the link's
// time-out plus a margin.
inline constexpr std::chrono::milliseconds PRAZO{(TIMEOUT + 1) * 1000};

// Operations given up at their deadline whose threads have not ended yet.
int abandonadas();
// Why an operation ended at its deadline, in the operator's words.
QString texto_prazo();
void contar_abandonada(int delta);
// The operation running on this thread was given up: it must not commit.
bool abandonada();
void marcar_thread(const std::atomic<bool>* desistiu);

// Runs f, one whole central operation with its own link, on a thread of its
// own and waits for it until PRAZO. Past it, sem_resposta() is the answer and
// the thread is left to end by itself (the client's time-outs end it once
// the server stops); its late result is dropped. The link is opened and
// closed in that thread.
template <class F, class G> auto com_prazo(F&& f, G&& sem_resposta) -> decltype(f())
{
    using R = decltype(f());
    struct Estado
    {
        std::mutex m;
        std::condition_variable cv;
        std::optional<R> valor;
        std::atomic<bool> abandonada{false};
    };
    auto e = std::make_shared<Estado>();
    // Held until the wait: the thread cannot end before it is let go. With
    // mingw's thread library a thread that ends while detach() runs (an
    // operation that fails at once) corrupts the library's records.
    std::unique_lock<std::mutex> espera(e->m);
    std::thread([e, f = std::forward<F>(f)]() mutable {
        marcar_thread(&e->abandonada);
        R r = f();
        marcar_thread(nullptr);
        std::lock_guard<std::mutex> g(e->m);
        if (e->abandonada) {
            contar_abandonada(-1);
            return;
        }
        e->valor.emplace(std::move(r));
        e->cv.notify_all();
    }).detach();
    if (!e->cv.wait_for(espera, PRAZO, [&] { return e->valor.has_value(); })) {
        e->abandonada = true;
        contar_abandonada(1);
        return sem_resposta();
    }
    return std::move(*e->valor);
}

} // namespace db_online::detalhe
