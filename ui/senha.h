#pragma once

#include <QString>

class QWidget;

// The operator password gate before an operation that can break the tunnels:
// the central minimum version first, then the central operator password.
// True when the operation may go on.
bool pedir_senha(QWidget* parent, const QString& operacao = QStringLiteral("esta operação"));
