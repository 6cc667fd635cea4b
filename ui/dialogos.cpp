#include "ui/dialogos.h"

#include "db_online/db_online.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QQueue>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace dialogos {

namespace {

struct Estado
{
    bool ativo = false;
    QQueue<bool> respostas;
    QQueue<std::optional<QString>> senhas;
    QQueue<QList<int>> escolhas;
    QList<Visto> vistos;
};

Estado& estado()
{
    static Estado e;
    return e;
}

// Returns false and stores nothing while the script is off, which tells the caller to show the
// real dialog.
bool registar(Tipo tipo, const QString& titulo, const QString& texto, const QString& detalhe = QString())
{
    Estado& e = estado();
    if (!e.ativo)
        return false;
    e.vistos.append({tipo, titulo, texto, detalhe});
    return true;
}

// Qt ships no European Portuguese for its own button texts: they are set
// here, on every box and prompt the program shows.
const QString OK = QStringLiteral("OK");
const QString MOSTRAR_DETALHES = QStringLiteral("Mostrar detalhes…");
const QString OCULTAR_DETALHES = QStringLiteral("Ocultar detalhes…");

void mostrar(QWidget* pai, QMessageBox::Icon icone, const QString& titulo, const QString& texto, const QString& detalhe)
{
    QMessageBox caixa(icone, titulo, texto, QMessageBox::Ok, pai);
    caixa.button(QMessageBox::Ok)->setText(OK);
    if (!detalhe.isEmpty()) {
        // This call creates the details button and its text panel, so the searches below must come
        // after it.
        caixa.setDetailedText(detalhe);
        // The box names its details button again at every click, in
        // English; the name is put back once it has.
        QTextEdit* texto_detalhe = caixa.findChild<QTextEdit*>();
        for (QAbstractButton* b : caixa.findChildren<QAbstractButton*>()) {
            // OK has the accept role, so the action role singles out the details button.
            if (caixa.buttonRole(b) != QMessageBox::ActionRole || !texto_detalhe)
                continue;
            b->setText(MOSTRAR_DETALHES);
            QObject::connect(b, &QAbstractButton::clicked, b, [b, texto_detalhe] {
                // The zero delay lets the box finish handling the click first: after one click the
                // panel is open and the button offers to hide it, after two it offers to show it.
                QTimer::singleShot(0, b, [b, texto_detalhe] {
                    b->setText(texto_detalhe->isVisibleTo(b->window()) ? OCULTAR_DETALHES : MOSTRAR_DETALHES);
                });
            });
        }
    }
    caixa.exec();
}

} // namespace

void informacao(QWidget* pai, const QString& titulo, const QString& texto, const QString& detalhe)
{
    if (!registar(Tipo::Informacao, titulo, texto, detalhe))
        mostrar(pai, QMessageBox::Information, titulo, texto, detalhe);
}

void aviso(QWidget* pai, const QString& titulo, const QString& texto, const QString& detalhe)
{
    if (!registar(Tipo::Aviso, titulo, texto, detalhe))
        mostrar(pai, QMessageBox::Warning, titulo, texto, detalhe);
}

void critico(QWidget* pai, const QString& titulo, const QString& texto, const QString& detalhe)
{
    if (!registar(Tipo::Critico, titulo, texto, detalhe))
        mostrar(pai, QMessageBox::Critical, titulo, texto, detalhe);
}

bool pergunta(QWidget* pai, const QString& titulo, const QString& texto)
{
    if (registar(Tipo::Pergunta, titulo, texto)) {
        Estado& e = estado();
        // The empty check comes first, so dequeue never runs on an empty queue: with only true
        // queued, the first question gets Yes and the second No.
        return !e.respostas.isEmpty() && e.respostas.dequeue();
    }
    QMessageBox caixa(QMessageBox::Question, titulo, texto, QMessageBox::Yes | QMessageBox::No, pai);
    // Enter pressed straight away answers No.
    caixa.setDefaultButton(QMessageBox::No);
    caixa.button(QMessageBox::Yes)->setText(QStringLiteral("Sim"));
    caixa.button(QMessageBox::No)->setText(QStringLiteral("Não"));
    caixa.exec();
    return caixa.clickedButton() == caixa.button(QMessageBox::Yes);
}

QList<int> escolher(QWidget* pai, const QString& titulo, const QString& texto, const QStringList& colunas,
                    const QList<QStringList>& linhas, const QString& sim, const QString& nao)
{
    QStringList vistas;
    for (const QStringList& l : linhas)
        vistas << l.join(QStringLiteral(" | "));
    if (registar(Tipo::Escolha, titulo, texto, vistas.join(QLatin1Char('\n')))) {
        Estado& e = estado();
        return e.escolhas.isEmpty() ? QList<int>() : e.escolhas.dequeue();
    }
    QDialog dialogo(pai);
    dialogo.setWindowTitle(titulo);
    auto* v = new QVBoxLayout(&dialogo);
    auto* rotulo = new QLabel(texto, &dialogo);
    rotulo->setWordWrap(true);
    v->addWidget(rotulo);
    auto* lista = new QTreeWidget(&dialogo);
    lista->setColumnCount(int(colunas.size()));
    lista->setHeaderLabels(colunas);
    lista->setRootIsDecorated(false);
    lista->setSelectionMode(QAbstractItemView::NoSelection);
    for (const QStringList& l : linhas) {
        auto* item = new QTreeWidgetItem(lista, l);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
    }
    // Room beside each text, which Qt measures without the check box.
    for (int c = 0; c < lista->columnCount(); ++c) {
        lista->resizeColumnToContents(c);
        lista->setColumnWidth(c, lista->columnWidth(c) + 24);
    }
    v->addWidget(lista);
    auto* botoes = new QDialogButtonBox(&dialogo);
    QPushButton* b_sim = botoes->addButton(sim, QDialogButtonBox::AcceptRole);
    QPushButton* b_nao = botoes->addButton(nao, QDialogButtonBox::RejectRole);
    // Enter never imports: the operator clicks it.
    b_sim->setAutoDefault(false);
    b_nao->setDefault(true);
    QObject::connect(botoes, &QDialogButtonBox::accepted, &dialogo, &QDialog::accept);
    QObject::connect(botoes, &QDialogButtonBox::rejected, &dialogo, &QDialog::reject);
    v->addWidget(botoes);
    int largura = 0;
    for (int c = 0; c < lista->columnCount(); ++c)
        largura += lista->columnWidth(c);
    dialogo.resize(qMax(480, largura + 60), dialogo.sizeHint().height());
    if (dialogo.exec() != QDialog::Accepted)
        return {};
    QList<int> r;
    for (int i = 0; i < lista->topLevelItemCount(); ++i) {
        if (lista->topLevelItem(i)->checkState(0) == Qt::Checked)
            r << i;
    }
    return r;
}

std::optional<QString> pedir_senha_texto(QWidget* pai, const QString& titulo, const QString& rotulo)
{
    if (registar(Tipo::Senha, titulo, rotulo)) {
        Estado& e = estado();
        return e.senhas.isEmpty() ? std::nullopt : e.senhas.dequeue();
    }
    QInputDialog dialogo(pai);
    dialogo.setWindowTitle(titulo);
    dialogo.setLabelText(rotulo);
    dialogo.setInputMode(QInputDialog::TextInput);
    dialogo.setTextEchoMode(QLineEdit::Password);
    dialogo.setOkButtonText(OK);
    dialogo.setCancelButtonText(QStringLiteral("Cancelar"));
    // Qt sizes it for the label; the title bar would cut "Acesso restrito".
    // Its layout keeps to its fields' sizes, so the field is what widens it.
    if (QLineEdit* campo = dialogo.findChild<QLineEdit*>()) {
        campo->setMinimumWidth(qMax(300, dialogo.fontMetrics().horizontalAdvance(titulo) * 3 / 2 + 140));
        // No longer than the central check takes.
        campo->setMaxLength(db_online::SENHA_MAX);
    }
    if (dialogo.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialogo.textValue();
}

namespace guiao {

void ativar()
{
    limpar();
    estado().ativo = true;
}

void desativar()
{
    limpar();
    estado().ativo = false;
}

bool ativo() { return estado().ativo; }

void proxima_resposta(bool sim) { estado().respostas.enqueue(sim); }

void proxima_senha(const std::optional<QString>& senha) { estado().senhas.enqueue(senha); }

void proxima_escolha(const QList<int>& linhas) { estado().escolhas.enqueue(linhas); }

// Returns a copy, which a later dialog or limpar does not change.
QList<Visto> vistos() { return estado().vistos; }

void limpar()
{
    Estado& e = estado();
    e.respostas.clear();
    e.senhas.clear();
    e.escolhas.clear();
    e.vistos.clear();
}

} // namespace guiao

} // namespace dialogos
