/*
 * Answers questions about a tunnel category from two constant tables and converts between a tunnel
 * name and its company. empresa_do_nome gets the text it strips by calling nome_tunel with an
 * empty company and address, so a change to the naming rule reaches both directions. The functions
 * keep no state of their own.
 */
#include "base/categorias.h"

namespace base {

namespace {
const QString HKV = QStringLiteral("HKV");
}

// clang-format off
const QList<QPair<QString, int>> TIPOS = {
    {QStringLiteral("CM"), 8000},
    {QStringLiteral("CM_Web"), 7007},
    {QStringLiteral("RT"), 8001},
    {QStringLiteral("RT_Web"), 9007},
    {QStringLiteral("HKV"), 80},
};

const QMap<QString, int> LIMITE_POR_TIPO = {
    {QStringLiteral("CM"), 1},
    {QStringLiteral("CM_Web"), 1},
    {QStringLiteral("RT"), 1},
    {QStringLiteral("RT_Web"), 1},
    {QStringLiteral("HKV"), 5},
};
// clang-format on

int limite_por_tipo(const QString& tipo) { return LIMITE_POR_TIPO.value(tipo, 1); }

bool escolhe_porta_local(const QString& tipo) { return tipo == HKV; }

int porta_por_omissao(const QString& tipo)
{
    for (const auto& [codigo, porta] : TIPOS) {
        if (codigo == tipo)
            return porta;
    }
    return 80;
}

QString nome_tunel(const QString& empresa, const QString& tipo, const QString& ip_local)
{
    QString nome = empresa + QLatin1Char('_') + tipo;
    if (tipo == HKV) {
        const QString parte = ip_local.mid(ip_local.lastIndexOf(QLatin1Char('.')) + 1);
        if (!parte.isEmpty())
            nome += QLatin1Char('_') + parte;
    }
    return nome;
}

QString empresa_do_nome(const QString& nome, const QString& tipo)
{
    // The ending the rule appends when there is no address part.
    const QString fim = nome_tunel(QString(), tipo, QString());
    QString empresa = nome.endsWith(fim) ? nome.chopped(fim.size()) : nome;
    if (tipo == HKV) {
        // "ACME_HKV_25" splits at "_HKV_" into "ACME" and "25". With no separator, or with two,
        // the count is not 2 and the result above stands.
        const QStringList partes = nome.split(fim + QLatin1Char('_'));
        if (partes.size() == 2)
            empresa = partes.first();
    }
    return empresa;
}

} // namespace base
