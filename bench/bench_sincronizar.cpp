// The first synchronisation into an empty store, with the whole port range
// under this machine's fingerprint, through the fault proxy: on loopback,
// and with every answer held back to make a 20 ms round trip, with the link
// kept from one action to the next or without.
#include "apoio/base_teste.h"
#include "apoio/central_teste.h"
#include "apoio/proxy_falhas.h"
#include "apoio/tuneis_teste.h"
#include "db_local/db_local.h"
#include "db_online/db_online.h"
#include "tuneis/operacoes.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>

namespace {

// 979 rows of this machine: one of each category but HKV, the rest HKV
// cameras; the limits let nine of them through.
bool encher(CentralTeste& central)
{
    const QString eu = db_online::fingerprint();
    const QStringList unicos = {QStringLiteral("CM"), QStringLiteral("CM_Web"), QStringLiteral("RT"),
                                QStringLiteral("RT_Web")};
    QStringList valores;
    for (int p = db_online::PORTA_MIN; p <= db_online::PORTA_MAX; ++p) {
        const int i = p - db_online::PORTA_MIN;
        const QString tipo = i < unicos.size() ? unicos[i] : QStringLiteral("HKV");
        const QString ip = QStringLiteral("192.168.1.%1").arg(i);
        const QString nome =
            QStringLiteral("ACME_") + tipo + (tipo == QLatin1String("HKV") ? QStringLiteral("_%1").arg(i) : QString());
        valores << QStringLiteral("('%1', '%2', %3, '%4', '%5', 0)").arg(tipo, nome).arg(p).arg(eu, ip);
    }
    return central.executar(
        QStringLiteral("INSERT INTO velmora (tipo, nome, porta, fingerprint, ip_local, porta_local) VALUES ") +
        valores.join(QLatin1Char(',')));
}

void primeira_sincronizacao(benchmark::State& estado, int atraso_ms, bool fria = false)
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char nome[] = "bench_velmora";
        static char* argv[] = {nome, nullptr};
        static QCoreApplication app(argc, argv);
    }
    CentralTeste central;
    if (!central.pronta() || !encher(central)) {
        estado.SkipWithError(qPrintable(central.erro()));
        return;
    }
    central.definir_acesso(QStringLiteral("token-central"), QStringLiteral("7.000"), QStringLiteral("s"));
    ProxyFalhas proxy(central.host(), central.porta());
    BaseTeste::Central c = BaseTeste::central_de(central);
    c.porta = proxy.porta();
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), c);
    proxy.falhar(ProxyFalhas::Falha::Atrasar, 0, atraso_ms);
    // Cold: no link kept from one action to the next, as after the operator
    // took longer than that to choose, and for a click after a pause.
    const db_online::Tempos antes = db_online::tempos();
    if (fria) {
        db_online::Tempos t = antes;
        t.repouso = std::chrono::milliseconds(0);
        db_online::definir_tempos(t);
    }
    qsizetype importados = 0;
    for (auto _ : estado) {
        estado.PauseTiming();
        QFile::remove(teste::loja().caminho());
        teste::loja().inicializar();
        estado.ResumeTiming();
        // The page's two worker steps, the operator answering at once.
        const tuneis::ExameSincronizacao e = tuneis::examinar_sincronizacao(teste::contexto(), {});
        const tuneis::RelatorioSincronizacao r = tuneis::concluir_sincronizacao(teste::contexto(), e, e.por_importar);
        importados = r.importados.size();
    }
    db_online::definir_tempos(antes);
    estado.counters["importados"] = double(importados);
    if (importados != 9)
        estado.SkipWithError("the limits should let nine tunnels through");
}

} // namespace

static void primeira_sincronizacao_979_linhas(benchmark::State& estado) { primeira_sincronizacao(estado, 0); }
BENCHMARK(primeira_sincronizacao_979_linhas)->Unit(benchmark::kMillisecond)->UseRealTime();

static void primeira_sincronizacao_979_linhas_20ms(benchmark::State& estado) { primeira_sincronizacao(estado, 20); }
BENCHMARK(primeira_sincronizacao_979_linhas_20ms)->Unit(benchmark::kMillisecond)->UseRealTime();

static void primeira_sincronizacao_979_linhas_20ms_fria(benchmark::State& estado)
{
    primeira_sincronizacao(estado, 20, true);
}
BENCHMARK(primeira_sincronizacao_979_linhas_20ms_fria)->Unit(benchmark::kMillisecond)->UseRealTime();
