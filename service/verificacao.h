#pragma once

#include "base/definicoes.h"

#include <QString>

namespace servico {

// frpc's own check of VelmoraCT.toml, before a command would make the
// service run a file that frpc refuses.
struct Verificacao
{
    bool seguir = false; // the command may go on
    QString texto;       // for the output area
};

// Runs VelmoraCT.exe verify -c <VelmoraCT.toml>. A missing VelmoraCT.exe
// skips the check with a line saying so.
Verificacao verificar_configuracao(const base::Pastas& pastas, int prazo_s = 10);

} // namespace servico
