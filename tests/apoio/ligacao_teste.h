#pragma once

#include "apoio/base_teste.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A link in place of a base folder's entry, naming a file (or a folder) of
// a folder of its own: what the elevated program must never write through.
class LigacaoNoLugar
{
public:
    // pasta: the target is an empty folder; otherwise a file with bytes.
    LigacaoNoLugar(const BaseTeste& base, const QString& nome, const QString& nome_alvo, const QByteArray& bytes,
                   bool pasta = false)
        : nome_alvo_(nome_alvo), bytes_(bytes), pasta_(pasta)
    {
        const QString alvo = fora_.filePath(nome_alvo);
        if (pasta) {
            pronta_ = QDir().mkdir(alvo);
        } else {
            QFile f(alvo);
            pronta_ = f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        }
        pronta_ = pronta_ && QFile::link(alvo, base.ficheiro(nome));
    }

    bool pronta() const { return pronta_; }

    // Empty when the target is alone in its folder and as it was; else what changed.
    QString mudanca() const
    {
        const QStringList la = QDir(fora_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        if (la != QStringList{nome_alvo_})
            return QStringLiteral("beside the target: ") + la.join(QStringLiteral(", "));
        const QString alvo = fora_.filePath(nome_alvo_);
        if (pasta_)
            return QDir(alvo).isEmpty() ? QString() : QStringLiteral("written into the folder");
        QFile f(alvo);
        if (!f.open(QIODevice::ReadOnly) || f.readAll() != bytes_)
            return QStringLiteral("the target changed");
        return QString();
    }

private:
    QTemporaryDir fora_;
    QString nome_alvo_;
    QByteArray bytes_;
    bool pasta_ = false;
    bool pronta_ = false;
};
