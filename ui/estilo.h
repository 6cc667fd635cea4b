#pragma once

#include <QString>

class QWidget;

// The window style sheet; widgets pick its rules through their object name.
extern const QString CSS;

// Gives a widget a style role and has the window style sheet applied again.
void definir_papel(QWidget* w, const QString& papel);
