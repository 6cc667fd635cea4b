/*
 * Finds a cause for a failed write, and tells whether a link stands where a file or its folder
 * should be, by inspecting the disk at the moment of the call. motivo_escrita returns the first
 * cause that fits, so the order of its tests decides the message. Neither function changes
 * anything; acting on the text is left to the caller.
 */
#include "base/motivo.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace base {

namespace {

// Less than this free and a write failed: the disk is as good as full.
constexpr qint64 QUASE_CHEIO = qint64(1) << 20;

// "Disco cheio" with no system text gives "Disco cheio."; with one, that text follows in brackets
// and there is no full stop.
QString junto(const QString& motivo, const QString& sistema)
{
    return sistema.isEmpty() ? motivo + QLatin1Char('.') : QStringLiteral("%1 (%2)").arg(motivo, sistema);
}

} // namespace

QString motivo_escrita(const QString& ficheiro, const QString& sistema)
{
    const QFileInfo info(QDir::fromNativeSeparators(ficheiro));
    if (info.isDir())
        return junto(QStringLiteral("É uma pasta, não um ficheiro"), sistema);
    const QString pasta = QDir::toNativeSeparators(info.absolutePath());
    const QStorageInfo disco(info.absolutePath());
    if (disco.isValid() && disco.isReadOnly())
        return junto(QStringLiteral("A pasta %1 é só de leitura").arg(pasta), sistema);
    // isValid comes first because an invalid QStorageInfo reports -1 bytes available, which is
    // below QUASE_CHEIO and would read as a full disk.
    if (disco.isValid() && disco.bytesAvailable() < QUASE_CHEIO)
        return junto(QStringLiteral("Disco cheio"), sistema);
    if (!QFileInfo(info.absolutePath()).isWritable())
        return junto(QStringLiteral("Sem permissão para escrever na pasta %1").arg(pasta), sistema);
    // With no cause recognised the system's words go back unchanged, and may be empty.
    return sistema;
}

namespace {

bool ligacao(const QFileInfo& info)
{
#ifdef Q_OS_WIN
    // QFileInfo has a separate test for junctions, which exist only on Windows.
    if (info.isJunction())
        return true;
#endif
    return info.isSymLink();
}

} // namespace

QString motivo_ligacao(const QString& ficheiro)
{
    const QFileInfo info(QDir::fromNativeSeparators(ficheiro));
    if (ligacao(info))
        return QStringLiteral("%1 é uma ligação simbólica ou junção, não um ficheiro da pasta base; "
                              "o Velmora não lê nem escreve através dela.")
            .arg(QDir::toNativeSeparators(info.filePath()));
    const QFileInfo pasta(info.absolutePath());
    if (ligacao(pasta))
        return QStringLiteral("A pasta %1 é uma ligação simbólica ou junção; "
                              "o Velmora não lê nem escreve através dela.")
            .arg(QDir::toNativeSeparators(pasta.filePath()));
    return QString();
}

} // namespace base
