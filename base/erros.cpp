/*
 * Turns failures into the operator's text: each error class words itself, and one function maps
 * any captured exception to such a text.
 */
#include "base/erros.h"

namespace base {

QString Erro::descricao() const { return QStringLiteral("%1:\n%2").arg(ficheiro(), mensagem()); }

QString ErroFicheiro::descricao() const
{
    return QStringLiteral("Não foi possível escrever %1:\n%2").arg(ficheiro(), mensagem());
}

QString descrever(const std::exception_ptr& erro)
{
    // Also the result of descrever_atual outside a catch block, where current_exception is null.
    if (!erro)
        return QString();
    try {
        std::rethrow_exception(erro);
    } catch (const Erro& e) {
        // Caught before std::exception, its base, which would lose the file name.
        return e.descricao();
    } catch (const std::exception& e) {
        return QStringLiteral("Erro inesperado:\n") + QString::fromLocal8Bit(e.what());
    } catch (...) {
        // Neither ours nor a standard exception: it carries no words.
        return QStringLiteral("Erro desconhecido.");
    }
}

QString descrever_atual() { return descrever(std::current_exception()); }

QString linhas_com_recuo(const QStringList& linhas)
{
    QStringList r;
    for (const QString& l : linhas)
        r << QStringLiteral("  ") + l;
    return r.join(QLatin1Char('\n'));
}

} // namespace base
