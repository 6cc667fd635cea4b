#pragma once

#include <QString>

namespace base {

// Why a file could not be written, in the operator's words, with the
// system's own (often English) words after them: "Disco cheio (No space
// left on device)". Looks at the file and its folder as they now are.
QString motivo_escrita(const QString& ficheiro, const QString& sistema);

// Not empty when a symbolic link or junction stands in place of a file of
// the base folder, or of its folder: the elevated program would read or
// write whatever it names. Says so in the operator's words.
QString motivo_ligacao(const QString& ficheiro);

} // namespace base
