#include "db_online/silencio.h"

#include "db_online/ligacao.h"

#include <QCoreApplication>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace db_online::detalhe {

namespace {

using Relogio = std::chrono::steady_clock;

constexpr std::chrono::seconds INTERVALO_SONDA{1};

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

    // The probe must not touch the database layer once the program is
    // ending: it is told to stop, its link given up, and waited for.
    void parar()
    {
        {
            const std::lock_guard<std::mutex> g(guarda);
            a_fechar = true;
            if (pergunta_da_sonda) {
                int fase = A_CORRER;
                pergunta_da_sonda->fase.compare_exchange_strong(fase, ABANDONADA);
                cortar(*pergunta_da_sonda);
            }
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

    void parar()
    {
        const std::lock_guard<std::mutex> g(guarda);
        for (auto& [k, m] : todas)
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
    e.fim = Relogio::now() + SILENCIO;
    e.estado.tipo = EstadoCentral::Tipo::SemResposta;
    e.estado.motivo = QStringLiteral("não respondeu a tempo.");
    e.estado.desde = QDateTime::currentDateTime();
    e.estado.silencio_ate = e.estado.desde.addSecs(SILENCIO.count());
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

void aprender(Memoria& m, EstadoCentral::Tipo tipo, const QString& motivo)
{
    {
        const std::lock_guard<std::mutex> g(m.guarda);
        if (m.estado.tipo == tipo && m.estado.motivo == motivo)
            return;
        m.estado.tipo = tipo;
        m.estado.motivo = motivo;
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
