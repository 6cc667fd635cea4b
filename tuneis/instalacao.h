#pragma once

#include "tuneis/contexto.h"

#include <QString>

namespace tuneis {

// Installs the service: writes VelmoraCT.toml first when there is none, so
// that frpc finds a configuration at its first start, then hands over to
// servico::Servico::instalar_servico. Answers with the text the operator reads.
QString instalar_servico(const Contexto& c);

} // namespace tuneis
