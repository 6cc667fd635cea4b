#include "ui/aplicacao.h"

#include "tuneis/operacoes.h"
#include "ui/dialogos.h"
#include "ui/janela_velmora.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QTimer>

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

int correr_aplicacao(int& argc, char** argv, bool sair_apos_mostrar)
{
    // The application object comes first so that Qt also looks for its SQL
    // drivers beside the executable, where a Windows installation keeps them.
    QApplication aplicacao(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationName(QStringLiteral("Quorbit"));
    QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 10));

    const tuneis::Arranque arranque = tuneis::preparar_arranque();

    const QString icone = caminho_icone();
    if (QFileInfo::exists(icone))
        QApplication::setWindowIcon(QIcon(icone));

    JanelaVelmora janela;
    janela.show();
    if (sair_apos_mostrar) {
        QTimer::singleShot(0, &aplicacao, &QCoreApplication::quit);
        return QApplication::exec();
    }
    anunciar_arranque(&janela, arranque);
    return QApplication::exec();
}
