#pragma once

#include <QString>

class QPushButton;
class QWidget;

// The window style sheet; widgets pick its rules through their object name.
extern const QString CSS;

// Gives a widget a style role and has the window style sheet applied again.
void definir_papel(QWidget* w, const QString& papel);

// A page's push button with its style role and the hand cursor.
QPushButton* botao(const QString& texto, const QString& papel, QWidget* pai);
