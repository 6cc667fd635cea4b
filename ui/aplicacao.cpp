#include "ui/aplicacao.h"

#include "base/definicoes.h"
#include "base/trabalho.h"
#include "db_online/db_online.h"
#include "tuneis/operacoes.h"
#include "ui/dialogos.h"
#include "ui/estilo.h"
#include "ui/instancia.h"
#include "ui/janela_velmora.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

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

void aplicar_icone(const QString& caminho)
{
    // Without the file the windows keep the system's icon; nothing to tell.
    if (QFileInfo::exists(caminho))
        QApplication::setWindowIcon(QIcon(caminho));
}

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

int correr(int& argc, char** argv, Saida saida)
{
    // The application object comes first so that Qt also looks for its SQL
    // drivers beside the executable, where a Windows installation keeps them.
    QApplication aplicacao(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationName(QStringLiteral("Quorbit"));
    QApplication::setFont(fonte_interface());

    // Read once, a small file; everything below is handed its part.
    const tuneis::Contexto contexto(base::ler_definicoes());

    // Before anything is written: a second window would write the same
    // store, file and registry as the first.
    InstanciaUnica instancia(contexto.pastas().base, contexto.definicoes().maquina);
    if (!instancia.primeira()) {
        if (!instancia.chamar_a_primeira())
            dialogos::informacao(nullptr, QStringLiteral("Velmora"),
                                 QStringLiteral("O Velmora já está aberto nesta máquina."));
        return 0;
    }

    aplicar_icone(caminho_icone());

    // The window shows first; everything slow comes after, off this thread.
    JanelaVelmora janela(contexto, nullptr, JanelaVelmora::Inicio::Diferido);
    instancia.mostrar_ao_chamar(&janela);
    janela.show();
    if (saida == Saida::AoMostrar) {
        QTimer::singleShot(0, &aplicacao, &QCoreApplication::quit);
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
    const int r = correr(argc, argv, saida);
#ifdef Q_OS_WIN
    if (saida == Saida::NoFim)
        terminar(r);
#endif
    return r;
}
