#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

// The one seam for message boxes and the password prompt. The program shows
// real Qt dialogs; a test turns on the script and answers them instead.
namespace dialogos {

enum class Tipo
{
    Informacao,
    Aviso,
    Critico,
    Pergunta,
    Senha,
    Escolha,
};

// detalhe: a long text behind the box's "details" button, which scrolls.
void informacao(QWidget* pai, const QString& titulo, const QString& texto, const QString& detalhe = QString());
void aviso(QWidget* pai, const QString& titulo, const QString& texto, const QString& detalhe = QString());
void critico(QWidget* pai, const QString& titulo, const QString& texto, const QString& detalhe = QString());
// Yes/No question; true on Yes.
bool pergunta(QWidget* pai, const QString& titulo, const QString& texto);
// A list of rows, each with a check box, none checked: the rows whose box
// the operator checked, by index, when sim is clicked; none on nao or a
// close. colunas: the headers; each row has one text per column.
QList<int> escolher(QWidget* pai, const QString& titulo, const QString& texto, const QStringList& colunas,
                    const QList<QStringList>& linhas, const QString& sim, const QString& nao);
// Masked text input; nullopt when cancelled.
std::optional<QString> pedir_senha_texto(QWidget* pai, const QString& titulo, const QString& rotulo);

// What a dialog showed, as the script recorded it.
struct Visto
{
    Tipo tipo;
    QString titulo;
    QString texto;
    QString detalhe; // for a list, its rows, one a line, their texts joined by " | "
};

// Test script: while active, no dialog is shown; each is recorded, and
// questions and password prompts take the next queued answer (No and
// cancel when the queue is empty).
namespace guiao {
void ativar();
void desativar();
bool ativo();
void proxima_resposta(bool sim);
void proxima_senha(const std::optional<QString>& senha); // nullopt: cancel
void proxima_escolha(const QList<int>& linhas);          // none queued: none chosen
QList<Visto> vistos();
void limpar();
} // namespace guiao

} // namespace dialogos
