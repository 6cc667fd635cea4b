#pragma once

#include "tuneis/contexto.h"

#include <QString>

// The service commands the page runs off the interface thread.
enum class OperacaoServico
{
    Iniciar,
    Parar,
    Reiniciar,
    Instalar,
    Desinstalar,
    Estado,
};

// The operation's word, as the page shows it ("iniciar", "parar"...).
QString nome_operacao(OperacaoServico op);

// Runs the command, on the calling thread: the page hands it to the runner.
// An exception becomes the output, with the operation's word.
QString correr_operacao(const tuneis::Contexto& c, OperacaoServico op);
