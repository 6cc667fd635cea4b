// Start-up measurement, one process per run:
//   vazia     a bare Qt Widgets main window showing one line of text;
//   velmora   the program's own start until its window is shown (both end
//             once the first frame is drawn);
//   pronta    the same until its pages are ready (preparation, state, list);
//   paragem   the program's start until ready, then "Adicionar" up to the
//             password prompt (answered with cancel), printing the longest
//             gap between two ticks of a 10 ms timer on the interface thread;
//   adicionar five local tunnels, then "Adicionar" (the password given) up
//             to the tunnel dialog or the first message, in ms, with the
//             central server's silence not yet known.
// Each prints the resident memory once shown (or once done), in KiB.
#include "bench/vazia.h"
#include "db_local/db_local.h"
#include "db_online/db_online.h"
#include "ui/aplicacao.h"
#include "ui/dialogo_proxy.h"
#include "ui/dialogos.h"
#include "ui/janela_velmora.h"
#include "ui/pagina_config.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFuture>
#include <QTimer>
#include <cstdio>
#include <cstring>

namespace {

// Runs the event loop until the step started from the window has ended.
template <class T> void ate_ao_fim(const QFuture<T>& f)
{
    while (!f.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
}

// The longest stall of the interface thread while the window prepares and
// while "Adicionar" waits for the central database.
int paragem(int argc, char** argv)
{
    QApplication a(argc, argv);
    dialogos::guiao::ativar(); // the password prompt answers "cancel"
    JanelaVelmora j(tuneis::Contexto(base::ler_definicoes()), nullptr, JanelaVelmora::Inicio::Diferido);
    j.show();
    QElapsedTimer relogio;
    qint64 ultimo = 0;
    qint64 maior = 0;
    QTimer t;
    t.setInterval(10);
    QObject::connect(&t, &QTimer::timeout, [&] {
        maior = qMax(maior, relogio.elapsed() - ultimo);
        ultimo = relogio.elapsed();
    });
    QTimer::singleShot(0, &j, [&] {
        relogio.start();
        t.start();
        // The gap since the last tick counts too: a step may end before one.
        const auto ate_agora = [&] { return qMax(maior, relogio.elapsed() - ultimo); };
        ate_ao_fim(j.preparar());
        ate_ao_fim(j.pagina_config()->carregar());
        const qint64 no_arranque = ate_agora();
        maior = 0;
        ultimo = relogio.elapsed();
        ate_ao_fim(j.pagina_config()->adicionar());
        maior = ate_agora();
        std::printf("paragem_arranque_ms %lld\nparagem_adicionar_ms %lld\n", static_cast<long long>(no_arranque),
                    static_cast<long long>(maior));
        QCoreApplication::quit();
    });
    const int r = QApplication::exec();
    std::printf("rss_kib %ld\n", rss_kib());
    return r;
}

int adicionar(int argc, char** argv)
{
    QApplication a(argc, argv);
    dialogos::guiao::ativar();
    JanelaVelmora j(tuneis::Contexto(base::ler_definicoes()), nullptr, JanelaVelmora::Inicio::Diferido);
    j.show();
    QTimer::singleShot(0, &j, [&] {
        ate_ao_fim(j.preparar());
        for (int i = j.contexto().loja().listar_tuneis().size(); i < 5; ++i)
            j.contexto().loja().adicionar_tunel({QStringLiteral("B%1").arg(i), 27021 + i, QStringLiteral("tcp"),
                                                 QString(), QStringLiteral("ACME"), QStringLiteral("10.0.0.1"), 80});
        ate_ao_fim(j.pagina_config()->carregar());
        // The start-up's own wait is forgotten: the click meets the silence afresh.
        j.contexto().central().esquecer_silencio();
        dialogos::guiao::proxima_senha(QStringLiteral("s"));
        QElapsedTimer relogio;
        qint64 ate = -1;
        QObject::connect(j.pagina_config(), &PaginaConfig::dialogo_aberto, [&](DialogoProxy* d) {
            ate = relogio.elapsed();
            QTimer::singleShot(0, d, &QDialog::reject);
        });
        relogio.start();
        const QFuture<void> f = j.pagina_config()->adicionar();
        while (ate < 0 && !f.isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (ate < 0)
            ate = relogio.elapsed();
        std::printf("adicionar_ms %lld\n", static_cast<long long>(ate));
        QCoreApplication::quit();
    });
    const int r = QApplication::exec();
    std::printf("rss_kib %ld\n", rss_kib());
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    const char* modo = argc > 1 ? argv[1] : "velmora";
    if (std::strcmp(modo, "vazia") == 0)
        return vazia(argc, argv);
    if (std::strcmp(modo, "paragem") == 0)
        return paragem(argc, argv);
    if (std::strcmp(modo, "adicionar") == 0)
        return adicionar(argc, argv);
    const int r =
        correr_aplicacao(argc, argv, std::strcmp(modo, "pronta") == 0 ? Saida::QuandoPronta : Saida::AoMostrar);
    std::printf("rss_kib %ld\n", rss_kib());
    return r;
}
