#pragma once

#include <QDir>
#include <QFileInfoList>
#include <QString>

namespace base {

// The files of dir named prefixo*sufixo (case ignored), as QDir's name
// filter "prefixo*sufixo" lists them, in the same order. Matched by hand:
// QDir matches name filters with QRegularExpression, and with mingw a
// thread that ends after a match can crash freeing the JIT stack Qt keeps
// for it per thread; these lists are made on worker threads.
QFileInfoList ficheiros_entre(const QDir& dir, const QString& prefixo, const QString& sufixo, QDir::Filters filtros,
                              QDir::SortFlags ordem);

} // namespace base
