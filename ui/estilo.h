#pragma once

#include <QFont>
#include <QString>

class QPushButton;
class QWidget;

// The window style sheet; widgets pick its rules through their object name.
extern const QString CSS;

// The interface font: Segoe UI, or the nearest sans serif the system has,
// never the serif that Qt falls back to on its own.
QFont fonte_interface();
// The system's fixed-width font, for command output and the log, where
// columns must line up.
QFont fonte_fixa();

// Gives a widget a style role and has the window style sheet applied again.
void definir_papel(QWidget* w, const QString& papel);

// A page's push button with its style role and the hand cursor.
QPushButton* botao(const QString& texto, const QString& papel, QWidget* pai);
