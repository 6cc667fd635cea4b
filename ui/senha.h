#pragma once

#include "base/trabalho.h"
#include "db_online/db_online.h"

#include <QFuture>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

// Whether the operator is on pagina: it is the page its window's stack
// shows. An action started there whose operator left it while it waited
// asks nothing more.
bool na_pagina(const QWidget* pagina);
struct Presenca
{
    explicit Presenca(const QWidget* p) : pagina(p), estava(na_pagina(p)) {}
    bool saiu() const { return estava && !na_pagina(pagina); }
    const QWidget* pagina;
    bool estava;
};

// The operator password gate before an operation that can break the tunnels:
// the central minimum version first, then the central operator password.
// Ends true when the operation may go on; the central questions run off the
// interface thread, on central, and parent (never null) carries the
// continuations. Each wait is told in the window with its Cancelar, which
// desistencia (the action's, when given) records; a cancelled gate ends false.
// The prompt comes only while the operator stays on the page the action
// started on (inicio; by default, the gate's start). ao_cancelar runs at
// once when a wait is cancelled, before its question has ended.
QFuture<bool> pedir_senha(QWidget* parent, const db_online::Central& central,
                          const QString& operacao = QStringLiteral("esta operação"),
                          std::shared_ptr<base::Desistencia> desistencia = nullptr,
                          std::optional<Presenca> inicio = std::nullopt, std::function<void()> ao_cancelar = {});

// Told in the window when the gate let a password through that the central
// database could not check.
void dizer_senha_nao_verificada(QWidget* pai);

// The line that says such an action was dropped; operacao as the gate names
// it ("adicionar túnel").
void largar_por_saida(QWidget* pagina, const QString& operacao);
