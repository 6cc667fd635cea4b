// Central registry calls against a full table on loopback; each call opens
// and closes its own link, as the program does.
#include "apoio/base_teste.h"
#include "apoio/central_teste.h"
#include "db_online/db_online.h"

#include <QStringList>
#include <benchmark/benchmark.h>

namespace {

// Has to differ from this machine's own fingerprint, or the rows meant for another machine would
// count as ours.
const QString OUTRA = QStringLiteral("fp_de_outra_maquina_0001");

// Every port of the range but the last: the walk goes to the end. The first
// `meus_hkv` rows are this machine's "HKV" tunnels.
bool encher(CentralTeste& central, int meus_hkv)
{
    const QString meu = db_online::fingerprint();
    QStringList valores;
    for (int p = db_online::PORTA_MIN; p < db_online::PORTA_MAX; ++p) {
        // The offset from PORTA_MIN decides the owner: with meus_hkv at 4, offsets 0 to 3 are ours
        // and offset 4 is the other machine's; with 0, none is ours.
        const bool minha = p - db_online::PORTA_MIN < meus_hkv;
        // arg(p) fills both %2 marks, so the name is `t` followed by the port and is as unique as
        // the port.
        valores << QStringLiteral("('%1', 't%2', %2, '%3')")
                       .arg(minha ? QStringLiteral("HKV") : QStringLiteral("CM"))
                       .arg(p)
                       .arg(minha ? meu : OUTRA);
    }
    // One INSERT carries all the rows instead of a round trip for each. On false the callers skip
    // with central.erro().
    return central.executar(QStringLiteral("INSERT INTO velmora (tipo, nome, porta, fingerprint) VALUES ") +
                            valores.join(QLatin1Char(',')));
}

} // namespace

static void proxima_porta_livre_978_ocupadas(benchmark::State& estado)
{
    CentralTeste central;
    if (!central.pronta() || !encher(central, 0)) {
        estado.SkipWithError(qPrintable(central.erro()));
        return;
    }
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_de(central));
    // Asked once untimed: an earlier port would mean that the table is not full, and the loop
    // would time a shorter walk.
    if (teste::central().proxima_porta_livre() != db_online::PORTA_MAX) {
        estado.SkipWithError("proxima_porta_livre did not find the last port");
        return;
    }
    for (auto _ : estado)
        benchmark::DoNotOptimize(teste::central().proxima_porta_livre());
}
BENCHMARK(proxima_porta_livre_978_ocupadas)->Unit(benchmark::kMillisecond);

// All three steps run: free name, free port, and this machine at 4 of its 5 "HKV".
static void verificar_disponibilidade_tres_passos(benchmark::State& estado)
{
    CentralTeste central;
    // Four rows stay one under the limit of five, so the last step still has room to say yes.
    if (!central.pronta() || !encher(central, 4)) {
        estado.SkipWithError(qPrintable(central.erro()));
        return;
    }
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_de(central));
    // Shared by the check and the timed loop, so that both ask the same thing. The name differs
    // from the `t<port>` names, and PORTA_MAX is the port encher leaves free.
    const auto verificar = [] {
        return teste::central().verificar_disponibilidade(QStringLiteral("EMP_HKV_99"), db_online::PORTA_MAX,
                                                          QStringLiteral("HKV"));
    };
    // A refusal could come from an early step, so any answer but Sim stops the benchmark before
    // the timing.
    if (verificar().resposta != db_online::Resposta::Sim) {
        estado.SkipWithError(qPrintable(verificar().mensagem));
        return;
    }
    for (auto _ : estado)
        benchmark::DoNotOptimize(verificar());
}
BENCHMARK(verificar_disponibilidade_tres_passos)->Unit(benchmark::kMillisecond);

// The four access questions to a server that refuses the link: each answers
// without waiting for a time-out.
static void quatro_perguntas_servidor_recusa(benchmark::State& estado)
{
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_recusada());
    // One iteration asks all four questions, so the time shown is their sum.
    for (auto _ : estado) {
        benchmark::DoNotOptimize(teste::central().verificar_bloqueio());
        benchmark::DoNotOptimize(teste::central().obter_auth_servidor());
        benchmark::DoNotOptimize(teste::central().verificar_versao(QStringLiteral("7.012")));
        benchmark::DoNotOptimize(teste::central().verificar_senha(QStringLiteral("x")));
    }
}
BENCHMARK(quatro_perguntas_servidor_recusa)->Unit(benchmark::kMillisecond);

namespace {

// One access question, with a new link each time as the program asks it.
void uma_pergunta(benchmark::State& estado, const BaseTeste::Central& c, const QString& ca, const QString& impressao)
{
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), c);
    // The new section is added to what escrever_ini wrote, so the read has to follow it and the
    // rewrite keeps its text.
    QString ini = QString::fromUtf8(base.ler(QStringLiteral("velmora.ini")));
    // The two-argument arg fills both marks in one pass, so a % in the path is left alone. An
    // empty argument leaves its key without a value.
    ini += QStringLiteral("\n[central]\nca=%1\nimpressao_digital=%2\n").arg(ca, impressao);
    base.escrever(QStringLiteral("velmora.ini"), ini.toUtf8());
    // Must follow the rewrite, so that the section is in the file when it is read again.
    BaseTeste::recarregar();
    // Nao is the answer expected here; anything else stops before the loop, so that failed links
    // are not timed.
    if (teste::central().verificar_bloqueio() != db_online::Resposta::Nao) {
        estado.SkipWithError("the central question got no answer");
        return;
    }
    for (auto _ : estado)
        benchmark::DoNotOptimize(teste::central().verificar_bloqueio());
}

BaseTeste::Central central_tls()
{
    // An unset or non-numeric port variable reads as 0, and an unset host as an empty string.
    return {qEnvironmentVariable("VELMORA_TEST_DB_HOST"), qEnvironmentVariableIntValue("VELMORA_TEST_TLS_PORT"),
            QStringLiteral("velmora_tls"), QStringLiteral("tls-local"), QStringLiteral("velmora_tls")};
}

} // namespace

static void pergunta_central_simples(benchmark::State& estado)
{
    CentralTeste central;
    if (!central.pronta()) {
        estado.SkipWithError(qPrintable(central.erro()));
        return;
    }
    // Both keys stay empty, which gives a baseline for the two TLS benchmarks below.
    uma_pergunta(estado, BaseTeste::central_de(central), QString(), QString());
}
BENCHMARK(pergunta_central_simples)->Unit(benchmark::kMillisecond);

static void pergunta_central_tls_autoridade(benchmark::State& estado)
{
    // Sets `ca` alone, so the difference from the next benchmark lies in that key.
    uma_pergunta(estado, central_tls(), qEnvironmentVariable("VELMORA_TEST_TLS_CA"), QString());
}
BENCHMARK(pergunta_central_tls_autoridade)->Unit(benchmark::kMillisecond);

static void pergunta_central_tls_impressao(benchmark::State& estado)
{
    // Same server and question as above, with `impressao_digital` set in place of `ca`.
    uma_pergunta(estado, central_tls(), QString(), qEnvironmentVariable("VELMORA_TEST_TLS_FP"));
}
BENCHMARK(pergunta_central_tls_impressao)->Unit(benchmark::kMillisecond);
