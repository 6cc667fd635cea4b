// The program as it runs, closed by its window's close as an operator
// would, at a moment the test chooses (test_fecho):
//   VELMORA_FECHAR=pronta        once the pages show their first state
//   VELMORA_FECHAR=sem_resposta  once the central database counts as silent
//                                (its probe then runs)
//   VELMORA_FECHAR=<ms>          that long after the start
//   VELMORA_ACCAO=adicionar      "Adicionar" on the tunnels page once it can
//                                be clicked and the file VELMORA_SINAL exists;
//                                the close comes 800 ms later
// Prints "pronta" once the pages show their first state, "fechada" at the
// close and, at the end of the event loop, every box and prompt the program
// showed ("visto\t<type>\t<title>").
#include "procurar.h"
#include "ui/aplicacao.h"
#include "ui/dialogos.h"
#include "ui/janela_velmora.h"
#include "ui/pagina_config.h"
#include "ui/pagina_servico.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

JanelaVelmora* janela()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* j = qobject_cast<JanelaVelmora*>(w); j && j->isVisible())
            return j;
    }
    return nullptr;
}

bool chegou(const QByteArray& quando, QElapsedTimer& relogio)
{
    JanelaVelmora* j = janela();
    if (!j)
        return false;
    if (quando == "pronta")
        return teste::unico<PaginaServico>(j)->rotulo_estado()->text() != QStringLiteral("A preparar…");
    if (quando == "sem_resposta")
        return j->contexto().central().estado().tipo == db_online::EstadoCentral::Tipo::SemResposta;
    return relogio.elapsed() >= quando.toInt();
}

void vigiar()
{
    dialogos::guiao::ativar();
    // Any password typed is taken: what matters is whether it is asked.
    for (int i = 0; i < 4; ++i)
        dialogos::guiao::proxima_senha(QStringLiteral("qualquer"));
    auto relogio = std::make_shared<QElapsedTimer>();
    relogio->start();
    const QByteArray quando = qgetenv("VELMORA_FECHAR");
    bool adicionar = qgetenv("VELMORA_ACCAO") == "adicionar";
    auto* t = new QTimer(qApp);
    t->setInterval(20);
    bool pronta = false;
    qint64 adicionado = -1;
    QObject::connect(t, &QTimer::timeout, qApp, [t, relogio, quando, adicionar, pronta, adicionado]() mutable {
        JanelaVelmora* j = janela();
        if (!j)
            return;
        if (!pronta && chegou("pronta", *relogio)) {
            pronta = true;
            std::printf("pronta\n");
            std::fflush(stdout);
        }
        if (adicionar) {
            j->navegar(JanelaVelmora::Pag::Config);
            if (adicionado < 0 && teste::botao(j->pagina_config(), QStringLiteral("Adicionar"))->isEnabled() &&
                QFile::exists(qEnvironmentVariable("VELMORA_SINAL"))) {
                adicionado = relogio->elapsed();
                teste::botao(j->pagina_config(), QStringLiteral("Adicionar"))->click();
                std::printf("clicado\n");
                std::fflush(stdout);
            }
            if (adicionado < 0 || relogio->elapsed() < adicionado + 800)
                return;
        } else if (!chegou(quando, *relogio)) {
            return;
        }
        t->stop();
        std::printf("fechada\n");
        std::fflush(stdout);
        j->close();
    });
    t->start();
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
        for (const dialogos::Visto& v : dialogos::guiao::vistos())
            std::printf("visto\t%d\t%s\n", int(v.tipo), qPrintable(v.titulo));
        std::fflush(stdout);
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(vigiar)

int main(int argc, char** argv) { return correr_aplicacao(argc, argv); }
