#pragma once

#include <QString>
#include <QStringList>

// One child process run to its end: without a shell and without a console
// window, its output captured (capped) and the whole of it ended after a
// time-out, with everything it started.
namespace servico {

// Only the last part of an endless output is kept.
inline constexpr qsizetype LIMITE_SAIDA = qsizetype(1) << 20;

// How one run of a command ended, and what it wrote.
struct Execucao
{
    enum class Fim
    {
        Terminou,    // ended on its own (codigo, anormal)
        NaoArrancou, // could not be started (erro)
        Expirou,     // ended by us after the time-out
    };

    Fim fim = Fim::NaoArrancou;
    int codigo = -1;
    bool anormal = false; // ended by a signal or a crash
    QString saida;        // standard output, then standard error, trimmed
    bool cortada = false; // the start of the output was dropped
    QString erro;         // the system's words when it did not start
    bool existe = false;  // the program file is there (it could not be run)

    bool terminou() const { return fim == Fim::Terminou; }
    bool com_exito() const { return terminou() && !anormal && codigo == 0; }
    // What the operator reads for this command.
    QString texto() const;
};

// How a program's output is decoded: Windows' own commands write in the
// console's code page; frpc, a Go program, in UTF-8 whatever it is.
enum class Codificacao
{
    Consola,
    Utf8,
};

// Runs args[0] with the other elements as its arguments; never throws.
Execucao correr_comando(const QStringList& args, int prazo_s = 15, Codificacao codificacao = Codificacao::Consola);

} // namespace servico
