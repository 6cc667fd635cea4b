#include "ui/dialogo_proxy.h"

#include "base/categorias.h"
#include "tuneis/regras.h"
#include "ui/dialogos.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>

namespace {
const QString ESTILO_SO_LEITURA = QStringLiteral("color: #6b7280; background: #f3f4f6;");
// Both the minimum width of the dialog and the lower bound when it is sized to its content.
constexpr int LARGURA_MIN = 480;

// A value stored before today's limits is shown whole, never cut: the cut
// would become a change (a central rename) the operator never made.
void limitar(QLineEdit* campo, int limite) { campo->setMaxLength(qMax(limite, int(campo->text().size()))); }

// Long values are read from their start.
void ao_inicio(QLineEdit* campo) { campo->setCursorPosition(0); }
} // namespace

DialogoProxy::DialogoProxy(const std::optional<db_local::Tunel>& proxy, int proxima_porta, QWidget* parent,
                           const QString& empresa_fixa)
    : QDialog(parent), porta_remota_valor_(proxy ? proxy->porta : proxima_porta), guardado_(proxy)
{
    construir_interface(proxy, empresa_fixa);

    // Wired only after the initial category is selected, so that selecting it
    // does not derive anything yet.
    connect(tipo_, &QComboBox::currentTextChanged, this, &DialogoProxy::ao_mudar_tipo);
    connect(empresa_, &QLineEdit::textChanged, this, &DialogoProxy::auto_nome);
    connect(ip_, &QLineEdit::textChanged, this, &DialogoProxy::auto_nome);

    ao_mudar_tipo(tipo_->currentText());
    porta_remota_->setText(QString::number(porta_remota_valor_));
    if (proxy)
        porta_local_->setValue(proxy->porta_local);
    auto_nome();
    ao_inicio(empresa_);
    ao_inicio(ip_);
    ajustar_largura();
}

void DialogoProxy::ajustar_largura()
{
    // Wide enough for the longest value it shows, within the screen; the
    // operator can widen it further.
    ensurePolished();
    // The style has to be applied first, or the metrics below could come from a font other than
    // the one drawn.
    empresa_->ensurePolished();
    const QFontMetrics fm = empresa_->fontMetrics();
    // The three fields share one column, so the longest text alone decides the width.
    int texto = 0;
    for (const QLineEdit* campo : {empresa_, ip_, nome_})
        texto = qMax(texto, fm.horizontalAdvance(campo->text()));
    // A row without a label counts as zero.
    const int rotulos = form_->labelForField(empresa_) ? form_->labelForField(empresa_)->sizeHint().width() : 0;
    // Margins of the form, the spacing and the field's own padding and border.
    const int querida = texto + rotulos + 40 + form_->horizontalSpacing() + 40;
    // The parent's screen is preferred, as the dialog opens over it; with no screen at all the
    // wanted width is not capped.
    QScreen* ecra = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    const int maxima = ecra ? ecra->availableGeometry().width() * 9 / 10 : querida;
    // With a text of 600, labels of 90 and a spacing of 10, the wanted width is 600 + 90 + 40 + 10
    // + 40 = 780; a screen 1920 wide allows 1728, so 780 is used. On a screen 500 wide the cap
    // would be 450, below the minimum: the inner qMax raises it to 480, since qBound needs its
    // upper bound not to be under the lower one.
    resize(qBound(LARGURA_MIN, querida, qMax(LARGURA_MIN, maxima)), sizeHint().height());
}

void DialogoProxy::construir_interface(const std::optional<db_local::Tunel>& proxy, const QString& empresa_fixa)
{
    setWindowTitle(proxy ? QStringLiteral("Editar túnel") : QStringLiteral("Adicionar túnel"));
    setMinimumWidth(LARGURA_MIN);

    form_ = new QFormLayout(this);
    form_->setSpacing(10);
    form_->setContentsMargins(20, 20, 20, 16);

    empresa_ = new QLineEdit(proxy ? proxy->empresa : empresa_fixa, this);
    empresa_->setPlaceholderText(QStringLiteral("ex: ClienteABC"));
    // Locked when the machine already has a company, though an edited tunnel still shows its own.
    if (!empresa_fixa.isEmpty()) {
        empresa_->setReadOnly(true);
        empresa_->setStyleSheet(ESTILO_SO_LEITURA);
    }
    // The longest name derived from these two must fit the central registry.
    limitar(empresa_, base::EMPRESA_MAX);
    form_->addRow(QStringLiteral("Empresa:"), empresa_);

    tipo_ = new QComboBox(this);
    for (const auto& [codigo, porta] : base::TIPOS)
        tipo_->addItem(codigo);
    if (proxy) {
        // A category not in the list gives -1 and leaves the first entry selected.
        const int i = tipo_->findText(proxy->categoria);
        if (i >= 0)
            tipo_->setCurrentIndex(i);
    }
    form_->addRow(QStringLiteral("Tipo:"), tipo_);

    ip_ = new QLineEdit(proxy ? proxy->ip_local : QString(), this);
    ip_->setPlaceholderText(QStringLiteral("ex: 192.168.1.10"));
    // Called with the text already in the field, because the limit is stretched to the length
    // found there.
    limitar(ip_, base::ENDERECO_MAX);
    form_->addRow(QStringLiteral("IP dispositivo:"), ip_);

    porta_local_ = new QSpinBox(this);
    porta_local_->setRange(1, 65535);
    form_->addRow(QStringLiteral("Porta local:"), porta_local_);

    porta_remota_ = new QLabel(this);
    porta_remota_->setStyleSheet(QStringLiteral("font-weight: bold; color: #1e40af;"));
    form_->addRow(QStringLiteral("Porta remota:"), porta_remota_);

    nome_ = new QLineEdit(this);
    nome_->setReadOnly(true);
    nome_->setStyleSheet(ESTILO_SO_LEITURA);
    form_->addRow(QStringLiteral("Nome:"), nome_);

    limites_ = new QLabel(QStringLiteral("Empresa: até %1 caracteres. IP do dispositivo: até %2.")
                              .arg(QString::number(base::EMPRESA_MAX), QString::number(base::ENDERECO_MAX)),
                          this);
    limites_->setStyleSheet(QStringLiteral("color: #6b7280; font-size: 11px;"));
    form_->addRow(limites_);

    botoes_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Qt has no European Portuguese of its own.
    botoes_->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    botoes_->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    connect(botoes_, &QDialogButtonBox::accepted, this, &DialogoProxy::validar);
    connect(botoes_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form_->addRow(botoes_);
}

void DialogoProxy::ao_mudar_tipo(const QString& tipo)
{
    // Set even for a category whose row is hidden, since tunel() reads the field regardless. A
    // port typed earlier is lost when the category changes.
    porta_local_->setValue(base::porta_por_omissao(tipo));
    form_->setRowVisible(porta_local_, base::escolhe_porta_local(tipo));
    auto_nome();
}

void DialogoProxy::auto_nome()
{
    const QString empresa = empresa_->text().trimmed();
    nome_->setText(empresa.isEmpty() ? QString()
                                     : base::nome_tunel(empresa, tipo_->currentText(), ip_->text().trimmed()));
    // setText leaves the cursor at the end, which would scroll a long name out of view at its
    // start, so this follows each derivation.
    ao_inicio(nome_);
}

void DialogoProxy::validar()
{
    if (const auto impedimento = tuneis::impedimento_tunel(tunel(), guardado_)) {
        dialogos::aviso(this, impedimento->titulo, impedimento->texto);
        return;
    }
    if (confirmar_ && !confirmar_())
        return;
    accept();
}

db_local::Tunel DialogoProxy::tunel() const
{
    db_local::Tunel t;
    t.nome = nome_->text().trimmed();
    // The remote port comes from the member set at construction: the tunnel's own when editing,
    // the proposed one when adding.
    t.porta = porta_remota_valor_;
    t.tipo = QStringLiteral("tcp");
    t.categoria = tipo_->currentText();
    t.empresa = empresa_->text().trimmed();
    t.ip_local = ip_->text().trimmed();
    t.porta_local = porta_local_->value();
    return t;
}
