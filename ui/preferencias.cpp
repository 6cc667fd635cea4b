#include "ui/preferencias.h"

std::unique_ptr<QSettings> preferencias()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quorbit"),
                                       QStringLiteral("Velmora"));
}
