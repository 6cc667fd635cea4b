#include "ui/preferencias.h"

#include "base/definicoes.h"

std::unique_ptr<QSettings> preferencias()
{
    if (const QString f = base::preferencias_de_teste(); !f.isEmpty())
        return std::make_unique<QSettings>(f, QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quorbit"),
                                       QStringLiteral("Velmora"));
}
