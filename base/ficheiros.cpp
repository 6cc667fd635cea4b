#include "base/ficheiros.h"

namespace base {

QFileInfoList ficheiros_entre(const QDir& dir, const QString& prefixo, const QString& sufixo, QDir::Filters filtros,
                              QDir::SortFlags ordem)
{
    // A copy without name filters: QDir then builds no expression.
    QDir todos(dir.path());
    QFileInfoList r;
    for (const QFileInfo& f : todos.entryInfoList(filtros, ordem)) {
        const QString n = f.fileName();
        if (n.size() >= prefixo.size() + sufixo.size() && n.startsWith(prefixo, Qt::CaseInsensitive) &&
            n.endsWith(sufixo, Qt::CaseInsensitive))
            r << f;
    }
    return r;
}

} // namespace base
