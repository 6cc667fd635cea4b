#pragma once

#include <QString>
#include <QStringList>
#include <exception>
#include <stdexcept>

namespace base {

// Every failure the program reports itself: the file it concerns and the
// system's or the database's own words.
class Erro : public std::runtime_error
{
public:
    Erro(const QString& ficheiro, const QString& mensagem)
        : std::runtime_error(mensagem.toStdString()), ficheiro_(ficheiro), mensagem_(mensagem)
    {
    }
    const QString& ficheiro() const { return ficheiro_; }
    const QString& mensagem() const { return mensagem_; }
    // The operator's words for this failure.
    virtual QString descricao() const;

private:
    QString ficheiro_;
    QString mensagem_;
};

// A file of the program that could not be written.
class ErroFicheiro : public Erro
{
public:
    using Erro::Erro;
    QString descricao() const override;
};

// The operator's words for any failure: what failed, where, and why.
QString descrever(const std::exception_ptr& erro);
// The same, for the exception being handled (inside a catch block only).
QString descrever_atual();

// A list under a message's heading: one line each, indented.
QString linhas_com_recuo(const QStringList& linhas);

} // namespace base
