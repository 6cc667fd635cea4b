#pragma once

#include <QMap>
#include <QString>
#include <QThread>

// Runs one service command off the interface thread and hands its text
// output back through concluido, delivered on the interface thread.
class Worker : public QThread
{
    Q_OBJECT
public:
    using Operacao = QString (*)();
    // Operation names and the service operations they run.
    static const QMap<QString, Operacao> OPS;

    Worker(const QString& op, QObject* parent);
    const QString& operacao() const { return op_; }

signals:
    void concluido(const QString& saida);

protected:
    void run() override;

private:
    QString op_;
};
