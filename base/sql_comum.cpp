/*
 * Makes connection names from a counter, picks the text of an SQL error and binds query values.
 */
#include "base/sql_comum.h"

#include <QAtomicInteger>
#include <QSqlError>
#include <QSqlQuery>

namespace base::sql {

QString nome_unico(const char* prefixo)
{
    // One counter serves every prefix and thread. Relaxed order is enough, since only the number's
    // uniqueness matters.
    static QAtomicInteger<quint64> contador;
    return QStringLiteral("%1_%2").arg(QLatin1String(prefixo)).arg(contador.fetchAndAddRelaxed(1));
}

QString texto_erro(const QSqlError& e)
{
    const QString t = e.databaseText().trimmed();
    return t.isEmpty() ? e.text().trimmed() : t;
}

void vincular(QSqlQuery& q, const QVariantList& valores)
{
    for (const QVariant& v : valores) {
        // Only a null QString is replaced; a QVariant without a type goes through unchanged and
        // still binds as NULL.
        if (v.typeId() == QMetaType::QString && v.toString().isNull())
            q.addBindValue(QStringLiteral(""));
        else
            q.addBindValue(v);
    }
}

} // namespace base::sql
