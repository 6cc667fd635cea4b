#pragma once

#include "db_local/db_local.h"

#include <QDialog>
#include <functional>
#include <optional>

class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QSpinBox;

// Adds or edits one tunnel: the operator picks company, category and device
// address; device port and name are derived, the remote port only shown.
class DialogoProxy : public QDialog
{
    Q_OBJECT
public:
    DialogoProxy(const std::optional<db_local::Tunel>& proxy = std::nullopt, int proxima_porta = 27000,
                 QWidget* parent = nullptr, const QString& empresa_fixa = QString());

    // The tunnel as the fields show it, company and address trimmed.
    db_local::Tunel tunel() const;

    QDialogButtonBox* botoes() const { return botoes_; }
    // For the tests only: the note on the registry's limits.
    QLabel* nota_limites() const { return limites_; }

    // Asked once the fields pass their own checks, with the dialog still
    // open: false keeps it open with everything typed (the caller has said
    // why), true closes it as accepted.
    void definir_confirmacao(std::function<bool()> confirmar) { confirmar_ = std::move(confirmar); }

public slots:
    void ao_mudar_tipo(const QString& tipo);
    void auto_nome();
    void validar();

private:
    void construir_interface(const std::optional<db_local::Tunel>& proxy, const QString& empresa_fixa);
    void ajustar_largura();
    int porta_remota_valor_ = 27000;
    std::optional<db_local::Tunel> guardado_; // the tunnel being edited
    std::function<bool()> confirmar_;
    QFormLayout* form_ = nullptr;
    QLineEdit* empresa_ = nullptr;
    QComboBox* tipo_ = nullptr;
    QLineEdit* ip_ = nullptr;
    QSpinBox* porta_local_ = nullptr;
    QLabel* porta_remota_ = nullptr;
    QLineEdit* nome_ = nullptr;
    QLabel* limites_ = nullptr;
    QDialogButtonBox* botoes_ = nullptr;
};
