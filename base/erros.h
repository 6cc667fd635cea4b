#pragma once

#include <QString>
#include <stdexcept>

namespace base {

// A file of the program that could not be written, with the system's words.
class ErroFicheiro : public std::runtime_error
{
public:
    ErroFicheiro(const QString& ficheiro, const QString& mensagem)
        : std::runtime_error(mensagem.toStdString()), ficheiro_(ficheiro), mensagem_(mensagem)
    {
    }
    const QString& ficheiro() const { return ficheiro_; }
    const QString& mensagem() const { return mensagem_; }

private:
    QString ficheiro_;
    QString mensagem_;
};

} // namespace base
