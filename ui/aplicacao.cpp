#include "ui/aplicacao.h"

#include "base/autoridades.h"
#include "base/definicoes.h"
#include "base/trabalho.h"
#include "db_online/db_online.h"
#include "tuneis/operacoes.h"
#include "ui/dialogos.h"
#include "ui/estilo.h"
#include "ui/instancia.h"
#include "ui/janela_velmora.h"
#include "ui/primeiro_quadro.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <thread>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

void anunciar_arranque(QWidget* janela, const tuneis::Arranque& arranque)
{
    if (!arranque.dica.isEmpty())
        dialogos::informacao(janela, QStringLiteral("Velmora"), arranque.dica);
    for (const QString& falha : arranque.falhas)
        dialogos::critico(janela, QStringLiteral("Velmora"), falha);
    if (arranque.bloqueado)
        dialogos::critico(janela, QStringLiteral("Acesso bloqueado"), tuneis::TEXTO_BLOQUEIO);
}

QString caminho_icone()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets/quorbit.ico"));
}

QList<QImage> ler_icone(const QString& caminho)
{
    // Without the file the windows keep the system's icon; nothing to tell.
    QList<QImage> tamanhos;
    if (!QFileInfo::exists(caminho))
        return tamanhos;
    QImageReader leitor(caminho);
    const int n = qMax(leitor.imageCount(), 1);
    for (int i = 0; i < n; ++i) {
        QImage imagem;
        if ((i == 0 || leitor.jumpToImage(i)) && leitor.read(&imagem))
            tamanhos.append(imagem);
    }
    return tamanhos;
}

void aplicar_icone(const QList<QImage>& tamanhos)
{
    if (tamanhos.isEmpty())
        return;
    QIcon icone;
    for (const QImage& imagem : tamanhos)
        icone.addPixmap(QPixmap::fromImage(imagem));
    QApplication::setWindowIcon(icone);
}

void aplicar_icone(const QString& caminho) { aplicar_icone(ler_icone(caminho)); }

namespace {

// Ends the process once the store, the file and the window are done with.
// On Windows without the libraries' detach code: ExitProcess first cuts
// every other thread short, and one may hold a lock that code then waits
// for forever (libstdc++'s, seen under Wine as a process that stayed on
// after its window closed).
[[noreturn]] void terminar(int codigo)
{
    std::fflush(nullptr);
#ifdef Q_OS_WIN
    TerminateProcess(GetCurrentProcess(), UINT(codigo));
#endif
    std::_Exit(codigo);
}

int sessao(int& argc, char** argv, Saida saida)
{
    // Before any thread: every thread's TLS links read it.
    base::sem_autoridades_do_sistema();
    // The application object comes first so that Qt also looks for its SQL
    // drivers beside the executable, where a Windows installation keeps them.
    QApplication aplicacao(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationName(QStringLiteral("Quorbit"));
    QApplication::setFont(fonte_interface());

    // Read once, a small file; everything below is handed its part.
    const tuneis::Contexto contexto(base::ler_definicoes());

    // Before anything is written: a second window would write the same
    // store, file and registry as the first. The lock file is written and
    // synced to disk on another thread while the window is made, which
    // reads and writes nothing; the window shows only once the lock is ours.
    InstanciaUnica instancia(contexto.pastas().base, contexto.definicoes().maquina, InstanciaUnica::Adiada{});
    std::thread trinco([&instancia] { instancia.tomar(); });

    // The window shows first; everything slow comes after, off this thread.
    JanelaVelmora janela(contexto, nullptr, JanelaVelmora::Inicio::Diferido);
    trinco.join();
    if (!instancia.primeira()) {
        if (!instancia.chamar_a_primeira()) {
            aplicar_icone(caminho_icone());
            dialogos::informacao(nullptr, QStringLiteral("Velmora"),
                                 QStringLiteral("O Velmora já está aberto nesta máquina."));
        }
        return 0;
    }
    instancia.ouvir();
    instancia.mostrar_ao_chamar(&janela);
    janela.show();
    // The icon file holds every size up to 256 px (about 5 ms to decode):
    // read off this thread once the first frame is drawn, so that neither
    // the decoding nor the loading of its image plugins holds that frame
    // back. Windows shows the program's own icon resource, the same
    // picture, until then.
    no_primeiro_quadro(&janela, [&janela] {
        base::continuar(base::correr([c = caminho_icone()] { return ler_icone(c); }), &janela,
                        [](QFuture<QList<QImage>> f) { aplicar_icone(f.result()); });
    });
    if (saida == Saida::AoMostrar) {
        sair_no_primeiro_quadro(&janela);
        return QApplication::exec();
    }
    QTimer::singleShot(0, &janela, [&janela, saida] {
        base::continuar(janela.preparar(), &janela, [&janela, saida](QFuture<tuneis::Arranque> pronta) {
            const tuneis::Arranque arranque = pronta.result();
            if (saida == Saida::QuandoPronta) {
                QCoreApplication::quit();
                return;
            }
            anunciar_arranque(&janela, arranque);
        });
    });
    const int r = QApplication::exec();
    // The window is closed: what still waits on the central database ends
    // now, the probe included, instead of at its deadline.
    db_online::abandonar_esperas();
    // A central operation given up at its deadline may still be inside the
    // MySQL client: end here rather than tear the libraries down under it.
    // Everything of the store and the file has been written by now.
    if (db_online::operacoes_pendentes() > 0)
        terminar(r);
    return r;
}

} // namespace

int correr_aplicacao(int& argc, char** argv, Saida saida)
{
    const int r = sessao(argc, argv, saida);
#ifdef Q_OS_WIN
    if (saida == Saida::NoFim)
        terminar(r);
#endif
    return r;
}
