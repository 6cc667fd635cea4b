#pragma once

#include <QString>

namespace tuneis {

// Installs the service: writes VelmoraCT.toml first when there is none, so
// that frpc finds a configuration at its first start, then hands over to
// servico::instalar_servico. Answers with the text the operator reads.
QString instalar_servico();

} // namespace tuneis
