#include "ui/dialogos.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QQueue>

namespace dialogos {

namespace {

struct Estado
{
    bool ativo = false;
    QQueue<bool> respostas;
    QQueue<std::optional<QString>> senhas;
    QList<Visto> vistos;
};

Estado& estado()
{
    static Estado e;
    return e;
}

bool registar(Tipo tipo, const QString& titulo, const QString& texto, const QString& detalhe = QString())
{
    Estado& e = estado();
    if (!e.ativo)
        return false;
    e.vistos.append({tipo, titulo, texto, detalhe});
    return true;
}

void mostrar(QWidget* pai, QMessageBox::Icon icone, const QString& titulo, const QString& texto, const QString& detalhe)
{
    QMessageBox caixa(icone, titulo, texto, QMessageBox::Ok, pai);
    if (!detalhe.isEmpty())
        caixa.setDetailedText(detalhe);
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
        return !e.respostas.isEmpty() && e.respostas.dequeue();
    }
    return QMessageBox::question(pai, titulo, texto, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

std::optional<QString> pedir_senha_texto(QWidget* pai, const QString& titulo, const QString& rotulo)
{
    if (registar(Tipo::Senha, titulo, rotulo)) {
        Estado& e = estado();
        return e.senhas.isEmpty() ? std::nullopt : e.senhas.dequeue();
    }
    bool ok = false;
    const QString texto = QInputDialog::getText(pai, titulo, rotulo, QLineEdit::Password, QString(), &ok);
    if (!ok)
        return std::nullopt;
    return texto;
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

QList<Visto> vistos() { return estado().vistos; }

void limpar()
{
    Estado& e = estado();
    e.respostas.clear();
    e.senhas.clear();
    e.vistos.clear();
}

} // namespace guiao

} // namespace dialogos
