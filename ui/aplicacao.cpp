#include "ui/aplicacao.h"

#include "db_online/db_online.h"
#include "tuneis/operacoes.h"
#include "ui/dialogos.h"
#include "ui/janela_velmora.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QTimer>
#include <cstdlib>

void anunciar_arranque(QWidget* janela, const tuneis::Arranque& arranque)
{
    for (const QString& falha : arranque.falhas)
        dialogos::critico(janela, QStringLiteral("Velmora"), falha);
    if (arranque.bloqueado)
        dialogos::critico(janela, QStringLiteral("Acesso bloqueado"), tuneis::TEXTO_BLOQUEIO);
}

QString caminho_icone()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets/quorbit.ico"));
}

int correr_aplicacao(int& argc, char** argv, Saida saida)
{
    // The application object comes first so that Qt also looks for its SQL
    // drivers beside the executable, where a Windows installation keeps them.
    QApplication aplicacao(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationName(QStringLiteral("Quorbit"));
    QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 10));

    const QString icone = caminho_icone();
    if (QFileInfo::exists(icone))
        QApplication::setWindowIcon(QIcon(icone));

    // The window shows first; everything slow comes after, off this thread.
    JanelaVelmora janela(nullptr, JanelaVelmora::Inicio::Diferido);
    janela.show();
    if (saida == Saida::AoMostrar) {
        QTimer::singleShot(0, &aplicacao, &QCoreApplication::quit);
        return QApplication::exec();
    }
    QTimer::singleShot(0, &janela, [&janela, saida] {
        const tuneis::Arranque arranque = janela.preparar();
        if (saida == Saida::QuandoPronta) {
            QCoreApplication::quit();
            return;
        }
        anunciar_arranque(&janela, arranque);
    });
    const int r = QApplication::exec();
    // A central operation given up at its deadline may still be inside the
    // MySQL client: end here rather than tear the libraries down under it.
    // Everything of the store and the file has been written by now.
    if (db_online::operacoes_pendentes() > 0)
        std::_Exit(r);
    return r;
}
