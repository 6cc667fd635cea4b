#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <optional>

namespace base {

// Tunnel categories: code and default device port, in the order the dialog
// lists them.
extern const QList<QPair<QString, int>> TIPOS;
// Tunnels of one category a machine may hold; the central check applies the
// same numbers.
extern const QMap<QString, int> LIMITE_POR_TIPO;

// Tunnels of one category a machine may hold; 1 for a code not in the table.
int limite_por_tipo(const QString& tipo);
// A code of TIPOS.
bool categoria_conhecida(const QString& tipo);

// What the central registry can hold (sql/central.sql): a name of at most
// NOME_MAX characters. The dialog keeps the company and the device address
// short enough that the longest name derived from them fits.
inline constexpr int NOME_MAX = 191;
inline constexpr int ENDERECO_MAX = 64;
inline constexpr int EMPRESA_MAX = NOME_MAX - 5 - ENDERECO_MAX; // "_HKV_" and the address part

// A usable TCP port.
constexpr bool porta_valida(qint64 porta) { return porta >= 1 && porta <= 65535; }

// A control character (C0, DEL or C1): never part of a name or an address.
bool tem_controlo(const QString& texto);

// Whether the operator picks the device port: a camera's varies, the other
// categories use their default.
bool escolhe_porta_local(const QString& tipo);

// Default device port of a category code; 80 for a code not in TIPOS.
int porta_por_omissao(const QString& tipo);

// The tunnel name: empresa + "_" + tipo, or for "HKV" empresa + "_HKV_" + the
// address after its last "." (empresa + "_HKV" when that part is empty).
// Synchronisation reads names back with empresa_do_nome, which uses this same
// rule, so the two cannot drift apart.
QString nome_tunel(const QString& empresa, const QString& tipo, const QString& ip_local);

// The company whose name, with this category and device address, the rule
// turns into nome; none when no company does.
std::optional<QString> empresa_do_nome(const QString& nome, const QString& tipo, const QString& ip_local);

} // namespace base
