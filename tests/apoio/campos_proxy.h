#pragma once

#include "apoio/procurar.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

// The tunnel dialog's fields, found by the labels the operator reads.
namespace campo {

template <class R> QLineEdit* empresa(const R& d) { return teste::campo<QLineEdit>(d, QStringLiteral("Empresa:")); }
template <class R> QComboBox* tipo(const R& d) { return teste::campo<QComboBox>(d, QStringLiteral("Tipo:")); }
template <class R> QLineEdit* ip(const R& d) { return teste::campo<QLineEdit>(d, QStringLiteral("IP dispositivo:")); }
template <class R> QSpinBox* porta_local(const R& d)
{
    return teste::campo<QSpinBox>(d, QStringLiteral("Porta local:"));
}
template <class R> QLabel* porta_remota(const R& d) { return teste::campo<QLabel>(d, QStringLiteral("Porta remota:")); }
template <class R> QLineEdit* nome(const R& d) { return teste::campo<QLineEdit>(d, QStringLiteral("Nome:")); }
template <class R> bool porta_local_visivel(const R& d)
{
    return teste::linha_visivel(d, QStringLiteral("Porta local:"));
}

} // namespace campo
