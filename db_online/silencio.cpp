#include "db_online/silencio.h"

#include "db_online/ligacao.h"

#include <QSqlQuery>
#include <mutex>
#include <thread>

namespace db_online::detalhe {

namespace {

using Relogio = std::chrono::steady_clock;

std::mutex guarda;
bool silencio = false;
Relogio::time_point fim;
// Bumped by every change of the state, so that an answer to the probe
// under earlier settings does not end a later silence.
unsigned geracao = 0;
bool sonda_a_correr = false;

constexpr std::chrono::seconds INTERVALO_SONDA{1};

bool responde()
{
    Ligacao l;
    if (!l.aberta())
        return false;
    QSqlQuery q(l.db());
    return l.executar(q, QStringLiteral("SELECT 1"));
}

void sondar()
{
    for (;;) {
        std::this_thread::sleep_for(INTERVALO_SONDA);
        unsigned antes = 0;
        {
            const std::lock_guard<std::mutex> g(guarda);
            if (!silencio || Relogio::now() >= fim) {
                sonda_a_correr = false;
                return;
            }
            antes = geracao;
        }
        if (!responde())
            continue;
        const std::lock_guard<std::mutex> g(guarda);
        if (geracao == antes) {
            silencio = false;
            ++geracao;
        }
    }
}

} // namespace

bool em_silencio()
{
    const std::lock_guard<std::mutex> g(guarda);
    if (silencio && Relogio::now() >= fim) {
        silencio = false;
        ++geracao;
    }
    return silencio;
}

void marcar_silencio()
{
    const std::lock_guard<std::mutex> g(guarda);
    if (!silencio)
        ++geracao;
    silencio = true;
    fim = Relogio::now() + SILENCIO;
    if (sonda_a_correr)
        return;
    sonda_a_correr = true;
    std::thread(sondar).detach();
}

void esquecer_silencio()
{
    const std::lock_guard<std::mutex> g(guarda);
    silencio = false;
    ++geracao;
}

} // namespace db_online::detalhe
