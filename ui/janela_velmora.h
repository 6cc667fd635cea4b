#pragma once

#include <QList>
#include <QMainWindow>

class QPushButton;
class QStackedWidget;
class Pagina;
class PaginaServico;
class PaginaConfig;
class PaginaRegisto;
namespace tuneis::registo {
class VigiaRegisto;
}

class JanelaVelmora : public QMainWindow
{
    Q_OBJECT
public:
    explicit JanelaVelmora(QWidget* parent = nullptr);

    void navegar(int idx);

    QStackedWidget* stack() const { return stack_; }
    const QList<QPushButton*>& botoes_nav() const { return nav_; }
    PaginaServico* pagina_servico() const { return servico_; }
    PaginaConfig* pagina_config() const { return config_; }
    PaginaRegisto* pagina_registo() const { return registo_; }
    tuneis::registo::VigiaRegisto* vigia_registo() const { return vigia_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void build_ui();

    QStackedWidget* stack_ = nullptr;
    QList<QPushButton*> nav_;
    QList<Pagina*> paginas_;
    PaginaServico* servico_ = nullptr;
    PaginaConfig* config_ = nullptr;
    PaginaRegisto* registo_ = nullptr;
    tuneis::registo::VigiaRegisto* vigia_ = nullptr;
};
