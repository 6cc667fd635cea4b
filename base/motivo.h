#pragma once

#include <QString>

namespace base {

// Why a file could not be written, in the operator's words, with the
// system's own (often English) words after them: "Disco cheio (No space
// left on device)". Looks at the file and its folder as they now are.
QString motivo_escrita(const QString& ficheiro, const QString& sistema);

} // namespace base
