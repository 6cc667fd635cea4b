#pragma once

#include <QAbstractButton>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <QtGlobal>
#include <memory>

// A window's widgets found the way the operator finds them: a button by
// its text, a form's field by its label, the one table of a page. Only
// what shows in raiz's own window counts, not a dialog opened over it.
// A widget that is not there, or not alone, ends the test at once.
namespace teste {

template <class W> QList<W*> no_proprio(const QWidget* raiz)
{
    QList<W*> r;
    for (W* w : raiz->findChildren<W*>()) {
        if (w->window() == raiz->window())
            r << w;
    }
    return r;
}

// raiz: a widget, or a smart pointer to one.
template <class R> const QWidget* widget(const R& raiz) { return std::to_address(raiz); }

// The one widget of its kind in raiz's window.
template <class W, class R> W* unico(const R& raiz)
{
    const QList<W*> w = no_proprio<W>(widget(raiz));
    if (w.size() != 1)
        qFatal("%d widgets of the kind asked for", int(w.size()));
    return w.first();
}

// The button whose text is texto.
template <class R> QPushButton* botao(const R& raiz, const QString& texto)
{
    QList<QPushButton*> achados;
    for (QPushButton* b : no_proprio<QPushButton>(widget(raiz))) {
        if (b->text() == texto)
            achados << b;
    }
    if (achados.size() != 1)
        qFatal("%d buttons \"%s\"", int(achados.size()), qPrintable(texto));
    return achados.first();
}

// The buttons of the child named grupo, in the order they were made.
template <class R> QList<QPushButton*> botoes_de(const R& raiz, const QString& grupo)
{
    const auto* g = widget(raiz)->template findChild<QWidget*>(grupo);
    if (!g)
        qFatal("no \"%s\"", qPrintable(grupo));
    return g->template findChildren<QPushButton*>();
}

// The form and row whose label reads rotulo ("Nome:").
struct LinhaForm
{
    QFormLayout* form = nullptr;
    int linha = -1;
};

inline LinhaForm linha_form(const QWidget* raiz, const QString& rotulo)
{
    for (QFormLayout* f : raiz->findChildren<QFormLayout*>()) {
        for (int i = 0; i < f->rowCount(); ++i) {
            QLayoutItem* item = f->itemAt(i, QFormLayout::LabelRole);
            const auto* l = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
            if (l && l->text() == rotulo)
                return {f, i};
        }
    }
    qFatal("no form row \"%s\"", qPrintable(rotulo));
}

// The field beside that label.
template <class W, class R> W* campo(const R& raiz, const QString& rotulo)
{
    const LinhaForm l = linha_form(widget(raiz), rotulo);
    QLayoutItem* item = l.form->itemAt(l.linha, QFormLayout::FieldRole);
    W* w = item ? qobject_cast<W*>(item->widget()) : nullptr;
    if (!w)
        qFatal("the field \"%s\" is of another kind", qPrintable(rotulo));
    return w;
}

// Whether that row shows.
template <class R> bool linha_visivel(const R& raiz, const QString& rotulo)
{
    const LinhaForm l = linha_form(widget(raiz), rotulo);
    return l.form->isRowVisible(l.linha);
}

} // namespace teste
