// Showing the end of frpc's log when it was never rotated and grew to
// 500 MiB: the reader alone, the search for the states, and the log page
// from its creation to the lines shown.
#include "tuneis/leitor_registo.h"
#include "tuneis/vigia_registo.h"
#include "ui/pagina_registo.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr qint64 TAMANHO = qint64(500) << 20;

// 500 MiB of lines as frpc 0.55 writes them while one tunnel is refused
// every 30 s and another's device does not answer; no start line, so the
// search for the states reads as far back as it may.
struct Registo500
{
    QTemporaryDir dir;
    bool ok = false;

    Registo500()
    {
        QByteArray bloco;
        const QDateTime t0(QDate(2026, 7, 24), QTime(9, 0));
        for (int i = 0; bloco.size() < (1 << 20); ++i) {
            const QByteArray hora = t0.addMSecs(qint64(i) * 1500).toString("yyyy-MM-dd HH:mm:ss.zzz").toUtf8();
            switch (i % 4) {
            case 0:
                bloco += "\x1b[0m\x1b[1;33m" + hora +
                         " [W] [client/control.go:170] [4b1c9e0f2a7d6e38] [ACME_RT] start error: port already used\n";
                break;
            case 1:
                bloco += "\x1b[0m\x1b[1;31m" + hora +
                         " [E] [proxy/proxy.go:206] [4b1c9e0f2a7d6e38] [ACME_CM] connect to local service "
                         "[192.168.1.10:8000] error: dial tcp 192.168.1.10:8000: i/o timeout\n";
                break;
            default:
                bloco += "\x1b[0m\x1b[1;34m" + hora +
                         " [I] [client/service.go:331] [4b1c9e0f2a7d6e38] [ACME_CM] join connections, "
                         "workConn(l[10.0.0.2:51234] r[203.0.113.10:7000])\n";
            }
        }
        QFile f(QDir(dir.path()).filePath(QStringLiteral("frpc_out.log")));
        if (!f.open(QIODevice::WriteOnly))
            return;
        while (f.size() < TAMANHO)
            f.write(bloco);
        ok = f.flush();
    }
};

Registo500& registo()
{
    static Registo500 r;
    return r;
}

} // namespace

static void ler_fim_de_500MiB(benchmark::State& estado)
{
    if (!registo().ok) {
        estado.SkipWithError("cannot write the log");
        return;
    }
    for (auto _ : estado) {
        tuneis::registo::LeitorRegisto leitor(registo().dir.path());
        benchmark::DoNotOptimize(leitor.ler());
    }
}
BENCHMARK(ler_fim_de_500MiB)->Unit(benchmark::kMillisecond);

static void estados_de_500MiB_sem_arranque(benchmark::State& estado)
{
    if (!registo().ok) {
        estado.SkipWithError("cannot write the log");
        return;
    }
    for (auto _ : estado) {
        tuneis::registo::LeitorRegisto leitor(registo().dir.path());
        leitor.ler();
        benchmark::DoNotOptimize(leitor.procurar_estado());
    }
}
BENCHMARK(estados_de_500MiB_sem_arranque)->Unit(benchmark::kMillisecond);

// From the page's creation to its 2,000 lines on screen: the read on the
// reader's thread, the hand-over and the view filled on the GUI thread.
static void pagina_mostra_fim_de_500MiB(benchmark::State& estado)
{
    if (!registo().ok) {
        estado.SkipWithError("cannot write the log");
        return;
    }
    static int argc = 1;
    static char nome[] = "bench_velmora";
    static char* argv[] = {nome, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
    for (auto _ : estado) {
        QElapsedTimer t;
        t.start();
        tuneis::registo::VigiaRegisto vigia(registo().dir.path());
        PaginaRegisto pagina(&vigia);
        while (pagina.vista()->blockCount() < tuneis::registo::LeitorRegisto::MAX_LINHAS && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        estado.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        if (pagina.vista()->blockCount() < tuneis::registo::LeitorRegisto::MAX_LINHAS) {
            estado.SkipWithError("the lines were not shown");
            return;
        }
    }
}
BENCHMARK(pagina_mostra_fim_de_500MiB)->UseManualTime()->Unit(benchmark::kMillisecond);
