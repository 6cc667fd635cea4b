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
    // The kept link, and when it was parked; the keeper closes it once idle.
    std::unique_ptr<Ligacao> guardada;
    Relogio::time_point guardada_em;
    bool zelador_a_correr = false;
    std::thread zelador;

    // The probe and the keeper must not touch the database layer once the
    // program is ending: they are told to stop, and waited for (at most one
    // link time-out); the kept link is closed.
    void parar()
    {
        std::unique_ptr<Ligacao> fechar;
        {
            const std::lock_guard<std::mutex> g(guarda);
            a_fechar = true;
            fechar = std::move(guardada);
        }
        acordar.notify_all();
        if (sonda.joinable())
            sonda.join();
        if (zelador.joinable())
            zelador.join();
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

// Before the application's objects go, not at static destruction.
void parar_no_fim()
{
    static const bool registado = [] {
        if (QCoreApplication::instance())
            qAddPostRoutine([] { memorias().parar(); });
        return true;
    }();
    Q_UNUSED(registado);
}

// Closes the kept link once it has been idle for tempos().repouso.
void zelar(Memoria& e)
{
    std::unique_lock<std::mutex> g(e.guarda);
    while (e.guardada && !e.a_fechar) {
        const auto ate = e.guardada_em + tempos().repouso;
        if (Relogio::now() < ate) {
            e.acordar.wait_until(g, ate);
            continue;
        }
        std::unique_ptr<Ligacao> fechar = std::move(e.guardada);
        g.unlock();
        fechar.reset();
        g.lock();
    }
    e.zelador_a_correr = false;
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
            e.acordar.wait_for(g, tempos().intervalo_sonda, [&] { return e.a_fechar; });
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
    e.fim = Relogio::now() + tempos().silencio;
    if (e.sonda_a_correr || e.a_fechar)
        return;
    // The last probe has returned: it is joined at once.
    std::thread anterior = std::move(e.sonda);
    e.sonda_a_correr = true;
    e.sonda = std::thread(sondar, std::ref(e));
    g.unlock();
    if (anterior.joinable())
        anterior.join();
    parar_no_fim();
}

void esquecer_silencio(Memoria& e)
{
    const std::lock_guard<std::mutex> g(e.guarda);
    e.silencio = false;
    ++e.geracao;
}

std::unique_ptr<Ligacao> tomar_guardada(Memoria& e)
{
    std::unique_ptr<Ligacao> l;
    {
        const std::lock_guard<std::mutex> g(e.guarda);
        if (!e.guardada || Relogio::now() >= e.guardada_em + tempos().repouso)
            return nullptr; // the keeper closes an expired one
        l = std::move(e.guardada);
    }
    if (!l->viva())
        return nullptr;
    l->reutilizar();
    return l;
}

void guardar_ligacao(Memoria& e, std::unique_ptr<Ligacao> l)
{
    std::unique_lock<std::mutex> g(e.guarda);
    if (e.a_fechar)
        return;
    // One kept link per server: the older one is closed.
    std::swap(e.guardada, l);
    e.guardada_em = Relogio::now();
    std::thread anterior;
    if (!e.zelador_a_correr) {
        anterior = std::move(e.zelador);
        e.zelador_a_correr = true;
        e.zelador = std::thread(zelar, std::ref(e));
    }
    g.unlock();
    l.reset();
    if (anterior.joinable())
        anterior.join();
    parar_no_fim();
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
