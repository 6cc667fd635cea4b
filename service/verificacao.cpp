#include "service/verificacao.h"

#include "base/definicoes.h"

#include <QFileInfo>
#include <QProcess>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace servico {

namespace {

const QString NAO_ALTERADO = QStringLiteral("o serviço não foi alterado.");

} // namespace

Verificacao verificar_configuracao(int timeout)
{
    const QString frpc = base::FRPC_EXE();
    if (!QFileInfo::exists(frpc))
        return {true,
                QStringLiteral("VelmoraCT.exe não encontrado em %1: a configuração não foi verificada.").arg(frpc)};

    QProcess p;
#ifdef Q_OS_WIN
    p.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) { a->flags |= CREATE_NO_WINDOW; });
#endif
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(frpc, {QStringLiteral("verify"), QStringLiteral("-c"), base::FRPC_TOML()}, QIODevice::ReadOnly);
    if (!p.waitForStarted(timeout * 1000))
        return {false,
                QStringLiteral("Não foi possível verificar a configuração (%1); ").arg(p.errorString()) + NAO_ALTERADO};
    if (!p.waitForFinished(timeout * 1000)) {
        p.kill();
        p.waitForFinished(2000);
        return {
            false,
            QStringLiteral("O cliente de túneis não respondeu à verificação da configuração em %1 s; ").arg(timeout) +
                NAO_ALTERADO};
    }
    // frpc is a Go program: its output is UTF-8 whatever the console's code page.
    const QString saida = QString::fromUtf8(p.readAll()).trimmed();
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return {true, saida};
    QString texto = saida;
    if (!texto.isEmpty())
        texto += QStringLiteral("\n\n");
    return {false, texto + QStringLiteral("A configuração foi recusada pelo cliente de túneis; ") + NAO_ALTERADO};
}

} // namespace servico
