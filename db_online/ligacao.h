#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

// The frame every central operation runs in: one link of its own, with a
// connection name unique to the call, removed when the call's scope ends.
namespace db_online::detalhe {

class Ligacao
{
public:
    Ligacao(); // opens at once; see aberta() and erro()
    ~Ligacao();
    Ligacao(const Ligacao&) = delete;
    Ligacao& operator=(const Ligacao&) = delete;

    bool aberta() const { return aberta_; }
    // The MySQL client's own text for the last failure.
    const QString& erro() const { return erro_; }
    QSqlDatabase db() const;

    // Prepares, binds every value and runs (without values: runs the text
    // as it is); false (and erro()) on failure.
    bool executar(QSqlQuery& q, const QString& sql, const QVariantList& valores = {});
    bool iniciar_transacao();
    bool confirmar();

private:
    QString nome_;
    QString erro_;
    bool aberta_ = false;
};

// Statement text with the central table's name in place of {T}.
QString com_tabela(const char* sql);

} // namespace db_online::detalhe
