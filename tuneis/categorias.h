#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

namespace tuneis {

// Tunnel categories: code and default device port, in the order the dialog
// lists them.
extern const QList<QPair<QString, int>> TIPOS;
// Tunnels of one category a machine may hold; the central check applies the
// same numbers.
extern const QMap<QString, int> LIMITE_POR_TIPO;

// Default device port of a category code; 80 for a code not in TIPOS.
int porta_por_omissao(const QString& tipo);

// The tunnel name: empresa + "_" + tipo, or for "HKV" empresa + "_HKV_" + the
// address after its last "." (empresa + "_HKV" when that part is empty).
// Synchronisation reads names back with empresa_do_nome, which uses this same
// rule, so the two cannot drift apart.
QString nome_tunel(const QString& empresa, const QString& tipo, const QString& ip_local);

// The company a central tunnel name was built from, for an import.
QString empresa_do_nome(const QString& nome, const QString& tipo);

} // namespace tuneis
