#pragma once

#include "db_online/db_online.h"

#include <QFuture>
#include <QString>

class QWidget;

// The operator password gate before an operation that can break the tunnels:
// the central minimum version first, then the central operator password.
// Ends true when the operation may go on; the central questions run off the
// interface thread, on central, and parent (never null) carries the
// continuations.
QFuture<bool> pedir_senha(QWidget* parent, const db_online::Central& central,
                          const QString& operacao = QStringLiteral("esta operação"));
