#include "db_online/silencio.h"

#include "db_online/ligacao.h"

#include <QCoreApplication>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace db_online::detalhe {

namespace {

using Relogio = std::chrono::steady_clock;

constexpr std::chrono::seconds INTERVALO_SONDA{1};

struct EstadoSilencio
{
    std::mutex guarda;
    std::condition_variable acordar;
    bool silencio = false;
    Relogio::time_point fim;
    // Bumped by every change of the state, so that an answer to the probe
    // under earlier settings does not end a later silence.
    unsigned geracao = 0;
    bool sonda_a_correr = false;
    bool a_fechar = false;
    std::thread sonda;

    // The probe must not touch the database layer once the program is
    // ending: it is told to stop, and waited for (at most one link time-out).
    void parar()
    {
        {
            const std::lock_guard<std::mutex> g(guarda);
            a_fechar = true;
        }
        acordar.notify_all();
        if (sonda.joinable())
            sonda.join();
    }
    ~EstadoSilencio() { parar(); }
};

EstadoSilencio& estado()
{
    static EstadoSilencio e;
    return e;
}

bool responde()
{
    Ligacao l;
    if (!l.aberta())
        return false;
    Resultado q;
    return l.executar(q, QStringLiteral("SELECT 1"));
}

void sondar()
{
    EstadoSilencio& e = estado();
    for (;;) {
        unsigned antes = 0;
        {
            std::unique_lock<std::mutex> g(e.guarda);
            e.acordar.wait_for(g, INTERVALO_SONDA, [&] { return e.a_fechar; });
            if (e.a_fechar || !e.silencio || Relogio::now() >= e.fim) {
                e.sonda_a_correr = false;
                return;
            }
            antes = e.geracao;
        }
        if (!responde())
            continue;
        const std::lock_guard<std::mutex> g(e.guarda);
        if (e.geracao == antes) {
            e.silencio = false;
            ++e.geracao;
        }
    }
}

} // namespace

bool em_silencio()
{
    EstadoSilencio& e = estado();
    const std::lock_guard<std::mutex> g(e.guarda);
    if (e.silencio && Relogio::now() >= e.fim) {
        e.silencio = false;
        ++e.geracao;
    }
    return e.silencio;
}

void marcar_silencio()
{
    EstadoSilencio& e = estado();
    std::unique_lock<std::mutex> g(e.guarda);
    if (!e.silencio)
        ++e.geracao;
    e.silencio = true;
    e.fim = Relogio::now() + SILENCIO;
    if (e.sonda_a_correr || e.a_fechar)
        return;
    // The last probe has returned: it is joined at once.
    std::thread anterior = std::move(e.sonda);
    e.sonda_a_correr = true;
    e.sonda = std::thread(sondar);
    g.unlock();
    if (anterior.joinable())
        anterior.join();
    static const bool registado = [] {
        // Before the application's objects go, not at static destruction.
        if (QCoreApplication::instance())
            qAddPostRoutine([] { estado().parar(); });
        return true;
    }();
    Q_UNUSED(registado);
}

void esquecer_silencio()
{
    EstadoSilencio& e = estado();
    const std::lock_guard<std::mutex> g(e.guarda);
    e.silencio = false;
    ++e.geracao;
}

} // namespace db_online::detalhe
