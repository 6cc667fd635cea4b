#include "ui/worker.h"

#include "base/erros.h"
#include "db_local/db_local.h"
#include "service/servico.h"

#include <exception>

const QMap<QString, Worker::Operacao> Worker::OPS = {
    {QStringLiteral("iniciar"), &servico::iniciar_servico},
    {QStringLiteral("parar"), &servico::parar_servico},
    {QStringLiteral("reiniciar"), &servico::reiniciar_servico},
    {QStringLiteral("instalar"), &servico::instalar_servico},
    {QStringLiteral("desinstalar"), &servico::desinstalar_servico},
    {QStringLiteral("estado"), &servico::estado_texto},
};

Worker::Worker(const QString& op, QObject* parent) : QThread(parent), op_(op) {}

void Worker::run()
{
    const Operacao f = OPS.value(op_, &servico::estado_texto);
    QString saida;
    // An exception leaving run() ends the program, and the page would wait
    // for concluido forever: it becomes the output instead.
    try {
        saida = f();
    } catch (const db_local::ErroBD& e) {
        saida = QStringLiteral("Erro ao executar %1: %2").arg(op_, e.mensagem());
    } catch (const base::ErroFicheiro& e) {
        saida = QStringLiteral("Erro ao executar %1: %2").arg(op_, e.mensagem());
    } catch (const std::exception& e) {
        saida = QStringLiteral("Erro ao executar %1: %2").arg(op_, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        saida = QStringLiteral("Erro inesperado ao executar %1.").arg(op_);
    }
    emit concluido(saida);
}
