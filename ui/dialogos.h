#pragma once

#include <QList>
#include <QString>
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
};

// detalhe: a long text behind the box's "details" button, which scrolls.
void informacao(QWidget* pai, const QString& titulo, const QString& texto, const QString& detalhe = QString());
void aviso(QWidget* pai, const QString& titulo, const QString& texto, const QString& detalhe = QString());
void critico(QWidget* pai, const QString& titulo, const QString& texto, const QString& detalhe = QString());
// Yes/No question; true on Yes.
bool pergunta(QWidget* pai, const QString& titulo, const QString& texto);
// Masked text input; nullopt when cancelled.
std::optional<QString> pedir_senha_texto(QWidget* pai, const QString& titulo, const QString& rotulo);

// What a dialog showed, as the script recorded it.
struct Visto
{
    Tipo tipo;
    QString titulo;
    QString texto;
    QString detalhe;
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
QList<Visto> vistos();
void limpar();
} // namespace guiao

} // namespace dialogos
