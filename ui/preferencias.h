#pragma once

#include "base/definicoes.h"

#include <QSettings>
#include <memory>

// What the window remembers per user: its size, position and page, the
// tunnels table's column widths. In the user's registry on Windows and the
// user's configuration folder elsewhere, never in velmora.ini, which belongs
// to the installation.
std::unique_ptr<QSettings> preferencias(const base::Definicoes& d);
