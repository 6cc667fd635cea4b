#include "db_online/silencio.h"

#include "db_online/ligacao.h"

#include <QCoreApplication>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace db_online::detalhe {

namespace {

using Relogio = std::chrono::steady_clock;

constexpr std::chrono::seconds INTERVALO_SONDA{1};

} // namespace

struct Memoria
{
    base::DefinicoesCentral definicoes; // what the probe asks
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
    QString recusa;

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
    ~Memoria() { parar(); }
};

namespace {

// Every setting, the password too: any of them may change the answer.
QString chave(const base::DefinicoesCentral& c)
{
    return QStringList{c.host, QString::number(c.porta), c.utilizador, c.palavra_passe, c.base_dados,
                       c.ca,   c.impressao_digital}
        .join(QChar(0));
}

struct Memorias
{
    std::mutex guarda;
    std::map<QString, std::unique_ptr<Memoria>> todas;

    // Each probe is waited for without the lock held: a probe that looks up
    // a memory meanwhile would wait for it for ever. Memories are never
    // removed, so the pointers stay good.
    void parar()
    {
        std::vector<Memoria*> lista;
        {
            const std::lock_guard<std::mutex> g(guarda);
            for (auto& [k, m] : todas)
                lista.push_back(m.get());
        }
        for (Memoria* m : lista)
            m->parar();
    }
};

Memorias& memorias()
{
    static Memorias m;
    return m;
}

bool responde(Memoria& m)
{
    Ligacao l(m.definicoes, &m);
    if (!l.aberta())
        return false;
    Resultado q;
    return l.executar(q, QStringLiteral("SELECT 1"));
}

void sondar(Memoria& e)
{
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
        if (!responde(e))
            continue;
        const std::lock_guard<std::mutex> g(e.guarda);
        if (e.geracao == antes) {
            e.silencio = false;
            ++e.geracao;
        }
    }
}

} // namespace

Memoria& memoria_de(const base::DefinicoesCentral& c)
{
    Memorias& ms = memorias();
    const std::lock_guard<std::mutex> g(ms.guarda);
    std::unique_ptr<Memoria>& m = ms.todas[chave(c)];
    if (!m) {
        m = std::make_unique<Memoria>();
        m->definicoes = c;
    }
    return *m;
}

bool em_silencio(Memoria& e)
{
    const std::lock_guard<std::mutex> g(e.guarda);
    if (e.silencio && Relogio::now() >= e.fim) {
        e.silencio = false;
        ++e.geracao;
    }
    return e.silencio;
}

void marcar_silencio(Memoria& e)
{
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
    e.sonda = std::thread(sondar, std::ref(e));
    g.unlock();
    if (anterior.joinable())
        anterior.join();
    static const bool registado = [] {
        // Before the application's objects go, not at static destruction.
        if (QCoreApplication::instance())
            qAddPostRoutine([] { memorias().parar(); });
        return true;
    }();
    Q_UNUSED(registado);
}

void esquecer_silencio(Memoria& e)
{
    const std::lock_guard<std::mutex> g(e.guarda);
    e.silencio = false;
    ++e.geracao;
}

void anotar_recusa(Memoria& m, const QString& texto)
{
    const std::lock_guard<std::mutex> g(m.guarda);
    m.recusa = texto;
}

QString ultima_recusa(Memoria& m)
{
    const std::lock_guard<std::mutex> g(m.guarda);
    return m.recusa;
}

} // namespace db_online::detalhe
