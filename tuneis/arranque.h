#pragma once

#include "base/definicoes.h"
#include "tuneis/contexto.h"

#include <QString>
#include <QStringList>

namespace tuneis {

// What the start-up preparation found, for the window to tell the operator.
struct Arranque
{
    bool bloqueado = false;
    QStringList falhas; // Portuguese, each naming the file and the system's words
    // A first start without velmora.ini: where it goes and how to write it.
    // Nothing is wrong yet, so it is no failure.
    QString dica;
};

// Tells what is wrong with the settings, creates or upgrades the local store
// and writes the configuration file. Never throws: every fault becomes one
// of `falhas`.
Arranque preparar_arranque(const Contexto& c);

// The operator's words for tunnels left out of the configuration file.
QString omissao(const QStringList& omitidos);

} // namespace tuneis
