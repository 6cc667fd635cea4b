#pragma once

#include "db_online/db_online.h"

#include <QString>
#include <QtTest>

// Tri-state answers by name, so that a failed comparison reads well.
inline QString texto_resposta(db_online::Resposta r)
{
    switch (r) {
    case db_online::Resposta::Sim: return QStringLiteral("Sim");
    case db_online::Resposta::Nao: return QStringLiteral("Nao");
    case db_online::Resposta::SemResposta: break;
    }
    return QStringLiteral("SemResposta");
}

namespace QTest {
template <> inline char* toString(const db_online::Resposta& r) { return qstrdup(qPrintable(texto_resposta(r))); }
} // namespace QTest

Q_DECLARE_METATYPE(db_online::Resposta)
