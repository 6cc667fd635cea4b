/*
 * Category tables and the rules drawn from them: limits, default ports and the name a tunnel gets
 * from its company, category and device address. Lookups answer an unknown code with a fixed
 * fallback instead of failing. Reading a name back builds the expected ending with the same
 * function that makes names, then strips it.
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

// Asks the limits table, not TIPOS, so a new category needs an entry in both.
bool categoria_conhecida(const QString& tipo) { return LIMITE_POR_TIPO.contains(tipo); }

bool tem_controlo(const QString& texto)
{
    for (const QChar c : texto) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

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

std::optional<QString> empresa_do_nome(const QString& nome, const QString& tipo, const QString& ip_local)
{
    // What the rule appends to the company.
    const QString fim = nome_tunel(QString(), tipo, ip_local);
    // "_HKV_12" alone is refused, since its company would be empty; "ACME_HKV_12" gives "ACME".
    if (nome.size() <= fim.size() || !nome.endsWith(fim))
        return std::nullopt;
    return nome.chopped(fim.size());
}

} // namespace base
