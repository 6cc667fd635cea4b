/*
 * Opens the per-user settings store, as an INI file when the definitions name one, otherwise as
 * the platform's native user-scope store.
 */
#include "ui/preferencias.h"

#include "base/definicoes.h"

std::unique_ptr<QSettings> preferencias(const base::Definicoes& d)
{
    if (!d.preferencias.isEmpty())
        return std::make_unique<QSettings>(d.preferencias, QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quorbit"),
                                       QStringLiteral("Velmora"));
}
