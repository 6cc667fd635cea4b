#pragma once

#include <QString>
#include <QStringList>

namespace tuneis {

// What the start-up preparation found, for the window to tell the operator.
struct Arranque
{
    bool bloqueado = false;
    QStringList falhas; // Portuguese, each naming the file and the system's words
};

// Reads the settings, creates or upgrades the local store and writes the
// configuration file. Never throws: every fault becomes one of `falhas`.
Arranque preparar_arranque();

// The operator's words for tunnels left out of the configuration file.
QString omissao(const QStringList& omitidos);

} // namespace tuneis
