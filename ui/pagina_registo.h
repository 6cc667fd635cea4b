#pragma once

#include "tuneis/leitor_registo.h"
#include "ui/pagina.h"

#include <QList>
#include <QPointer>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tuneis::registo {
class VigiaRegisto;
}

// frpc's log in the window: the end of logs\frpc_out.log and
// logs\frpc_err.log, followed as frpc writes, warnings and errors marked.
class PaginaRegisto : public Pagina
{
    Q_OBJECT
public:
    explicit PaginaRegisto(tuneis::registo::VigiaRegisto* vigia, QWidget* parent = nullptr);
    void atualizar() override;
    // The log does not wait for the program's preparation.
    void a_preparar() override {}

    QPlainTextEdit* vista() const { return vista_; }
    QCheckBox* filtro() const { return filtro_; }
    QPushButton* botao_copiar() const { return copiar_; }
    QPushButton* botao_abrir_pasta() const { return abrir_; }

    void copiar();
    void abrir_pasta();
    // Only the lines of this tunnel; empty: every line.
    void filtrar_tunel(const QString& nome);
    const QString& tunel_filtrado() const { return tunel_; }
    QPushButton* botao_todos() const { return todos_; }
    // The shown lines whole, source file and run id included, as "Copiar"
    // copies them.
    QStringList originais() const;
    // A line as the view shows it: time, level, tunnel and message.
    static QString texto_mostrado(const tuneis::registo::Partes& p);

private:
    void construir_interface();
    void receber(const QList<tuneis::registo::LinhaLida>& linhas, bool inicial);
    void mostrar_tudo();
    void acrescentar(const QList<tuneis::registo::LinhaLida>& linhas);
    bool passa(const tuneis::registo::LinhaLida& l) const;
    bool eventFilter(QObject* alvo, QEvent* e) override;

    QPointer<tuneis::registo::VigiaRegisto> vigia_;
    QCheckBox* filtro_ = nullptr;
    QPushButton* copiar_ = nullptr;
    QPushButton* abrir_ = nullptr;
    QPlainTextEdit* vista_ = nullptr;
    QLabel* rotulo_tunel_ = nullptr;
    QPushButton* todos_ = nullptr;
    QString tunel_;
    int mostradas_ = 0;
    int recuo_ = 0; // where the last entry's message begins, in characters
};
