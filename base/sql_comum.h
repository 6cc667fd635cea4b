#pragma once

#include <QString>
#include <QVariantList>

class QSqlError;
class QSqlQuery;

// What both database links share: connection names, error texts, binding.
namespace base::sql {

// A connection name no other link of this process has, on any thread.
QString nome_unico(const char* prefixo);

// The database's own words for a failure (SQLite's or the MySQL client's).
QString texto_erro(const QSqlError& e);

// Binds each value in order. Qt binds a null QString as SQL NULL; an empty
// text is meant, never NULL.
void vincular(QSqlQuery& q, const QVariantList& valores);

} // namespace base::sql
