// gerar_toml with the whole port range stored, central database on loopback.
#include "apoio/base_teste.h"
#include "apoio/central_teste.h"
#include "db_local/db_local.h"
#include "tuneis/config_frpc.h"

#include <benchmark/benchmark.h>

static void gerar_toml_979_tuneis(benchmark::State& estado)
{
    CentralTeste central;
    if (!central.pronta()) {
        estado.SkipWithError(qPrintable(central.erro()));
        return;
    }
    central.definir_acesso(QStringLiteral("token-central"), QStringLiteral("7.000"), QStringLiteral("s"));
    BaseTeste base;
    base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_de(central));
    // The `tuneis` table must exist before the inserts below can run.
    teste::loja().inicializar();
    // 27021 to 27999 inclusive makes 979 rows. The remainder keeps the last octet between 0 and
    // 249: port 27021 gives 192.168.1.21.
    for (int porta = 27021; porta <= 27999; ++porta)
        teste::loja().adicionar_tunel({QStringLiteral("EMPRESA_%1").arg(porta), porta, QStringLiteral("tcp"),
                                       QStringLiteral("HKV"), QStringLiteral("EMPRESA"),
                                       QStringLiteral("192.168.1.%1").arg(porta % 250), 80});
    // The rows are stored before the loop, as adicionar_tunel opens a link and commits for a
    // single row, and that must not count towards gerar_toml.
    for (auto _ : estado)
        benchmark::DoNotOptimize(tuneis::gerar_toml(teste::contexto()));
}
BENCHMARK(gerar_toml_979_tuneis)->Unit(benchmark::kMillisecond);
