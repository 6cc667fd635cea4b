// The operator's actions over a network: the central questions of
// "Adicionar" from the click to the registered tunnel (the password and the
// dialog answered at once), of "Remover", and of the start-up, through the
// fault proxy holding every answer back 20 ms (a 20 ms round trip). Each
// begins without a kept link, as after the operator's pause.
#include "apoio/base_teste.h"
#include "apoio/central_teste.h"
#include "apoio/proxy_falhas.h"
#include "db_local/db_local.h"
#include "db_online/db_online.h"
#include "tuneis/arranque.h"
#include "tuneis/operacoes.h"

#include <QCoreApplication>
#include <QThread>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

enum class Accao
{
    Adicionar,
    Remover,
    Arranque,
};

enum class Seguranca
{
    Nenhuma,
    Autoridade, // [central] ca
    Impressao,  // [central] impressao_digital alone
};

// The benchmark names below say 20ms; change both together.
constexpr int ATRASO_MS = 20;

// The same tunnel in every call, so the removal that opens medir also finds one left behind by a
// call that stopped early.
db_local::Tunel tunel_bench()
{
    return {QStringLiteral("ACME_BENCH_CM"), 27990, QStringLiteral("tcp"), QStringLiteral("CM"), QStringLiteral("ACME"),
            QStringLiteral("10.0.0.2"),      8000};
}

// The gate of a password-protected operation: the minimum version, then the password.
void portao(const tuneis::Contexto& ctx)
{
    // Both answers are dropped: here only the time spent asking counts.
    ctx.central().verificar_versao(QString::fromLatin1(base::APP_VERSION));
    ctx.central().verificar_senha(QStringLiteral("bench"));
}

// Prepares a base folder whose central server is reached through the proxy, checks that it
// answers, then times one action per iteration. Whatever an iteration must set up or undo runs
// with the clock paused.
void medir(benchmark::State& estado, Accao accao, Seguranca seguranca)
{
    // The proxy's thread runs Qt's event loop, which wants an application.
    static int argc = 1;
    // Static because QCoreApplication keeps references to argc and argv for as long as it lives.
    static char nome[] = "bench_velmora";
    static char* argv[] = {nome, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance())
        app = std::make_unique<QCoreApplication>(argc, argv);
    // Declared out here, before the proxy, so that it is destroyed after the proxy that forwards
    // to it.
    std::unique_ptr<CentralTeste> simples;
    BaseTeste::Central c;
    if (seguranca == Seguranca::Nenhuma) {
        simples = std::make_unique<CentralTeste>();
        if (!simples->pronta()) {
            estado.SkipWithError(qPrintable(simples->erro()));
            return;
        }
        c = BaseTeste::central_de(*simples);
    } else {
        // The TLS cases take their server from environment variables instead of making one.
        c = {qEnvironmentVariable("VELMORA_TEST_DB_HOST"), qEnvironmentVariableIntValue("VELMORA_TEST_TLS_PORT"),
             QStringLiteral("velmora_tls"), QStringLiteral("tls-local"), QStringLiteral("velmora_tls")};
    }
    // Built with the real address before c is overwritten with the proxy's own; the settings
    // written below then lead every link through it.
    ProxyFalhas proxy(c.host, c.porta);
    c.host = QStringLiteral("127.0.0.1");
    c.porta = proxy.porta();
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), c);
    if (seguranca != Seguranca::Nenhuma) {
        QString ini = QString::fromUtf8(base.ler(QStringLiteral("velmora.ini")));
        // Appended at the end of the file, so the key falls in whichever section comes last; that
        // has to be [central].
        ini += seguranca == Seguranca::Autoridade
                   ? QStringLiteral("\nca=%1\n").arg(qEnvironmentVariable("VELMORA_TEST_TLS_CA"))
                   : QStringLiteral("\nimpressao_digital=%1\n").arg(qEnvironmentVariable("VELMORA_TEST_TLS_FP"));
        base.escrever(QStringLiteral("velmora.ini"), ini.toUtf8());
        BaseTeste::recarregar();
    }
    const tuneis::Contexto ctx = teste::contexto();
    ctx.loja().inicializar();
    const db_local::Tunel t = tunel_bench();
    // Clears what an earlier call may have left; finding nothing is normal, so the report is
    // ignored.
    tuneis::remover(ctx, t);
    // Asked before any delay is set: a server that gives another answer, or none, ends the run
    // here instead of producing meaningless times.
    if (ctx.central().verificar_bloqueio() != db_online::Resposta::Nao) {
        estado.SkipWithError(qPrintable(QStringLiteral("no answer: ") + ctx.central().recusa_segura()));
        return;
    }
    // Only from here on, so that the preparation above is not slowed.
    proxy.falhar(ProxyFalhas::Falha::Atrasar, 0, ATRASO_MS);
    const auto sem_ligacao = [&] {
        proxy.cortar();
        // Waits until the proxy counts no open link, so that the timed part has to connect again.
        while (proxy.abertas() > 0)
            QThread::msleep(1);
    };
    for (auto _ : estado) {
        estado.PauseTiming();
        // There must be a tunnel to remove. Adding it uses the central server too, so it comes
        // before sem_ligacao, which drops the link it leaves.
        if (accao == Accao::Remover)
            tuneis::adicionar(ctx, t);
        sem_ligacao();
        estado.ResumeTiming();
        switch (accao) {
        case Accao::Adicionar: {
            portao(ctx);
            tuneis::propor_adicao(ctx);
            const tuneis::RelatorioAlteracao r = tuneis::adicionar(ctx, t);
            // A refused or unconfirmed registration did not do the whole work, so its time must
            // not count. Returning skips the final removal; the one at the start of the next call
            // makes up for it.
            if (r.recusa != tuneis::Recusa::Nenhuma || !r.falhas_centrais.isEmpty() || !r.por_confirmar.isEmpty()) {
                estado.SkipWithError(qPrintable(r.mensagem + r.falhas_centrais.join('\n')));
                return;
            }
            break;
        }
        case Accao::Remover: {
            portao(ctx);
            const tuneis::RelatorioAlteracao r = tuneis::remover(ctx, t);
            if (!r.falhas_centrais.isEmpty() || !r.por_confirmar.isEmpty()) {
                estado.SkipWithError(qPrintable(r.falhas_centrais.join('\n')));
                return;
            }
            break;
        }
        // Start-up passes no password gate; DoNotOptimize keeps the unused result from being
        // optimised away.
        case Accao::Arranque: benchmark::DoNotOptimize(tuneis::preparar_arranque(ctx)); break;
        }
        estado.PauseTiming();
        // The next iteration must find the tunnel absent. Remover has already taken it away and
        // Arranque adds none.
        if (accao == Accao::Adicionar)
            tuneis::remover(ctx, t);
        // The clock must run again here, because the next iteration begins by pausing it.
        estado.ResumeTiming();
    }
    proxy.falhar(ProxyFalhas::Falha::Nenhuma);
    tuneis::remover(ctx, t);
}

} // namespace

// Real time, because the thread mostly waits for delayed answers, which processor time would leave
// out.
#define VELMORA_ACCAO(nome, accao, seguranca)                                                                          \
    static void nome(benchmark::State& estado) { medir(estado, accao, seguranca); }                                    \
    BENCHMARK(nome)->Unit(benchmark::kMillisecond)->UseRealTime()

VELMORA_ACCAO(accao_adicionar_20ms, Accao::Adicionar, Seguranca::Nenhuma);
VELMORA_ACCAO(accao_adicionar_20ms_tls_ca, Accao::Adicionar, Seguranca::Autoridade);
VELMORA_ACCAO(accao_adicionar_20ms_tls_impressao, Accao::Adicionar, Seguranca::Impressao);
VELMORA_ACCAO(accao_remover_20ms, Accao::Remover, Seguranca::Nenhuma);
VELMORA_ACCAO(accao_remover_20ms_tls_ca, Accao::Remover, Seguranca::Autoridade);
VELMORA_ACCAO(accao_remover_20ms_tls_impressao, Accao::Remover, Seguranca::Impressao);
VELMORA_ACCAO(accao_arranque_20ms, Accao::Arranque, Seguranca::Nenhuma);
VELMORA_ACCAO(accao_arranque_20ms_tls_ca, Accao::Arranque, Seguranca::Autoridade);
VELMORA_ACCAO(accao_arranque_20ms_tls_impressao, Accao::Arranque, Seguranca::Impressao);
