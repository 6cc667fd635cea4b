/*
 * Defines how the interface looks: one style sheet, two fonts and helpers that tie widgets to its
 * rules. The object name serves as the style role, so a widget gets a rule such as
 * QPushButton#primario only when both its class and its name match. botao names a button at
 * creation, while definir_papel renames an existing widget and makes Qt match the rules again. The
 * sheet sets sizes, weights and colours but no font family, so families come from the fonts given
 * to the widgets.
 */
#include "ui/estilo.h"

#include <QFontDatabase>
#include <QPushButton>
#include <QStyle>
#include <QWidget>

// The header's extern declaration gives this const external linkage; without that include it would
// be private to this source. A role name here must match the name set in code letter for letter,
// since a mismatch raises no error and just leaves the widget without the rule. Roles that replace
// one another, such as nav and nav_ativo, keep the same padding, size and weight, so the text
// stays in place when the role changes. The :disabled rules follow the :hover ones because, at
// equal specificity, the later rule wins.
const QString CSS =
    QStringLiteral("QMainWindow { background: #f0f2f5; }\n"
                   "QWidget#lateral { background: #0f172a; }\n"
                   "QLabel#marca { color: #f1f5f9; font-size: 15px; font-weight: bold; padding: 0 8px 16px 8px; }\n"
                   "QLabel#versao { color: #475569; font-size: 11px; padding: 0 8px; }\n"
                   "QPushButton#nav { background: transparent; color: #94a3b8; border: none; text-align: left; "
                   "padding: 10px 20px; font-size: 13px; font-weight: 600; border-radius: 6px; }\n"
                   "QPushButton#nav:hover { background: #1e293b; color: #f1f5f9; }\n"
                   "QPushButton#nav_ativo { background: #3b82f6; color: #ffffff; border: none; text-align: left; "
                   "padding: 10px 20px; font-size: 13px; font-weight: 600; border-radius: 6px; }\n"
                   "QLabel#titulo { font-size: 20px; font-weight: bold; color: #1e293b; }\n"
                   "QLabel#sub { font-size: 12px; color: #64748b; }\n"
                   "QLabel#nome_servico { font-size: 13px; color: #475569; }\n"
                   "QLabel#separador { background: #e2e8f0; margin: 4px 0; }\n"
                   "QLabel#running { color: #16a34a; font-weight: bold; font-size: 15px; }\n"
                   "QLabel#stopped { color: #dc2626; font-weight: bold; font-size: 15px; }\n"
                   "QLabel#outro { color: #d97706; font-weight: bold; font-size: 15px; }\n"
                   "QPushButton#primario { background: #3b82f6; color: white; border: none; border-radius: 7px; "
                   "padding: 9px 22px; font-size: 13px; font-weight: bold; }\n"
                   "QPushButton#primario:hover { background: #2563eb; }\n"
                   "QPushButton#primario:disabled { background: #94a3b8; }\n"
                   "QPushButton#secundario { background: white; color: #334155; border: 1px solid #cbd5e1; "
                   "border-radius: 7px; padding: 9px 20px; font-size: 13px; }\n"
                   "QPushButton#secundario:hover { background: #f1f5f9; }\n"
                   "QPushButton#secundario:disabled { background: #f8fafc; color: #94a3b8; border-color: #e2e8f0; }\n"
                   "QPushButton#perigo { background: #ef4444; color: white; border: none; border-radius: 7px; "
                   "padding: 9px 20px; font-size: 13px; }\n"
                   "QPushButton#perigo:hover { background: #dc2626; }\n"
                   "QPushButton#perigo:disabled { background: #fca5a5; color: #fef2f2; }\n"
                   "QPushButton#aviso { background: #f59e0b; color: white; border: none; border-radius: 7px; "
                   "padding: 9px 20px; font-size: 13px; }\n"
                   "QPushButton#aviso:hover { background: #d97706; }\n"
                   "QPushButton#aviso:disabled { background: #fcd34d; color: #fffbeb; }\n"
                   "QTableWidget { background: white; border: 1px solid #e2e8f0; border-radius: 8px; "
                   "gridline-color: #f1f5f9; font-size: 13px; }\n"
                   "QTableWidget::item { padding: 6px 10px; }\n"
                   "QTableWidget::item:selected { background: #eff6ff; color: #1e40af; }\n"
                   "QHeaderView::section { background: #f8fafc; color: #475569; font-weight: 600; font-size: 12px; "
                   "padding: 8px; border: none; border-bottom: 1px solid #e2e8f0; }\n"
                   "QLineEdit, QSpinBox { border: 1px solid #cbd5e1; border-radius: 6px; padding: 7px 10px; "
                   "font-size: 13px; background: white; }\n"
                   "QLineEdit:focus, QSpinBox:focus { border-color: #3b82f6; }\n"
                   // The service output's place before its first text.
                   "QFrame#saida_vazia { background: #1e293b; border-radius: 8px; }\n"
                   "QPlainTextEdit { background: #1e293b; color: #e2e8f0; "
                   "font-size: 12px; border-radius: 8px; padding: 10px; }\n"
                   // The dark panels' own scroll bars: no white bar beside them.
                   "QPlainTextEdit QScrollBar:vertical { background: #1e293b; width: 10px; margin: 2px; }\n"
                   "QPlainTextEdit QScrollBar:horizontal { background: #1e293b; height: 10px; margin: 2px; }\n"
                   "QPlainTextEdit QScrollBar::handle { background: #475569; border-radius: 3px; }\n"
                   "QPlainTextEdit QScrollBar::handle:hover { background: #64748b; }\n"
                   "QPlainTextEdit QScrollBar::handle:vertical { min-height: 24px; }\n"
                   "QPlainTextEdit QScrollBar::handle:horizontal { min-width: 24px; }\n"
                   "QPlainTextEdit QScrollBar::add-line, QPlainTextEdit QScrollBar::sub-line { width: 0; height: 0; }\n"
                   "QPlainTextEdit QScrollBar::add-page, QPlainTextEdit QScrollBar::sub-page { background: none; }\n");

// The size is 10 points, but a style sheet rule with its own font-size overrides it on the widgets
// it matches.
QFont fonte_interface()
{
    QFont f(QStringLiteral("Segoe UI"), 10);
    // This list replaces the single family given above and is tried in order: where Segoe UI is
    // absent and Noto Sans is installed, Noto Sans is used.
    f.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"),
                   QStringLiteral("Liberation Sans"), QStringLiteral("Tahoma"), QStringLiteral("Arial")});
    // Guides the choice when none of the listed families is installed.
    f.setStyleHint(QFont::SansSerif);
    return f;
}

// Asks the system rather than naming a family, so it needs no fallback list.
QFont fonte_fixa() { return QFontDatabase::systemFont(QFontDatabase::FixedFont); }

// The name must change before the sheet is set, because the rules are matched against the name at
// that moment. Any style sheet of the widget's own is cleared, so this suits widgets styled only
// by the window. It can be called repeatedly, as the navigation buttons do at each page change.
void definir_papel(QWidget* w, const QString& papel)
{
    w->setObjectName(papel);
    // An empty own sheet makes Qt apply the window's rules to it again.
    w->setStyleSheet(QString());
}

// The button belongs to pai, which deletes it; with a null pai the caller owns it.
QPushButton* botao(const QString& texto, const QString& papel, QWidget* pai)
{
    auto* b = new QPushButton(texto, pai);
    // A plain name is enough here: the button is new and has not been styled yet, so nothing needs
    // applying again. Several buttons may share a role, so a search by this name does not identify
    // one button.
    b->setObjectName(papel);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}
