#include "db_online/silencio.h"

#include "db_online/ligacao.h"

#include <QCoreApplication>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace db_online::detalhe {

namespace {

using Relogio = std::chrono::steady_clock;

std::atomic<bool> terminar{false};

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
    Estado* pergunta_da_sonda = nullptr; // while the probe's link is open
    QString recusa;
    EstadoCentral estado;
    // Apart from guarda: an observer may ask estado_de() while told.
    std::mutex guarda_observadores;
    std::map<int, std::function<void()>> observadores;
    int proximo_observador = 0;
    // The kept link, and when it was parked; the keeper closes it once idle.
    std::unique_ptr<Ligacao> guardada;
    Relogio::time_point guardada_em;
    bool zelador_a_correr = false;
    std::thread zelador;

    // The probe and the keeper must not touch the database layer once the
    // program is ending: they are told to stop, the probe's link given up,
    // and waited for; the kept link is closed.
    void parar()
    {
        std::unique_ptr<Ligacao> fechar;
        {
            const std::lock_guard<std::mutex> g(guarda);
            a_fechar = true;
            fechar = std::move(guardada);
            if (pergunta_da_sonda) {
                int fase = A_CORRER;
                pergunta_da_sonda->fase.compare_exchange_strong(fase, ABANDONADA);
                cortar(*pergunta_da_sonda);
            }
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
    // Given up at once when the program ends, whatever the server does.
    Estado estado;
    {
        const std::lock_guard<std::mutex> g(m.guarda);
        if (m.a_fechar)
            return false;
        m.pergunta_da_sonda = &estado;
    }
    marcar_thread(&estado);
    bool sim = false;
    {
        Ligacao l(m.definicoes, &m);
        Resultado q;
        sim = l.aberta() && l.executar(q, QStringLiteral("SELECT 1"));
    }
    marcar_thread(nullptr);
    const std::lock_guard<std::mutex> g(m.guarda);
    m.pergunta_da_sonda = nullptr;
    return sim;
}

void avisar(Memoria& m)
{
    const std::lock_guard<std::mutex> g(m.guarda_observadores);
    for (auto& [id, f] : m.observadores)
        f();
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
        // The link itself told that it answers.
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
    if (terminar.load())
        return true;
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
    e.estado.tipo = EstadoCentral::Tipo::SemResposta;
    e.estado.motivo = QStringLiteral("não respondeu a tempo");
    e.estado.detalhe.clear();
    e.estado.desde = QDateTime::currentDateTime();
    e.estado.silencio_ate =
        e.estado.desde.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(tempos().silencio).count());
    if (e.sonda_a_correr || e.a_fechar) {
        g.unlock();
        avisar(e);
        return;
    }
    // The last probe has returned: it is joined at once.
    std::thread anterior = std::move(e.sonda);
    e.sonda_a_correr = true;
    e.sonda = std::thread(sondar, std::ref(e));
    g.unlock();
    avisar(e);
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

void aprender(Memoria& m, EstadoCentral::Tipo tipo, const QString& motivo, const QString& detalhe)
{
    {
        const std::lock_guard<std::mutex> g(m.guarda);
        if (m.estado.tipo == tipo && m.estado.motivo == motivo && m.estado.detalhe == detalhe)
            return;
        m.estado.tipo = tipo;
        m.estado.motivo = motivo;
        m.estado.detalhe = detalhe;
        m.estado.desde = QDateTime::currentDateTime();
        m.estado.silencio_ate = QDateTime();
    }
    avisar(m);
}

EstadoCentral estado_de(Memoria& m)
{
    const std::lock_guard<std::mutex> g(m.guarda);
    return m.estado;
}

int observar(Memoria& m, std::function<void()> f)
{
    const std::lock_guard<std::mutex> g(m.guarda_observadores);
    const int id = ++m.proximo_observador;
    m.observadores.emplace(id, std::move(f));
    return id;
}

void deixar_de_observar(Memoria& m, int id)
{
    const std::lock_guard<std::mutex> g(m.guarda_observadores);
    m.observadores.erase(id);
}

bool a_terminar() { return terminar.load(); }

void parar_sondas()
{
    terminar = true;
    memorias().parar();
}

} // namespace db_online::detalhe
