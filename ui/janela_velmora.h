#pragma once

#include "tuneis/arranque.h"

#include <QFuture>
#include <QList>
#include <QMainWindow>

class LinhaCentral;
class LinhaEspera;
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
    // The pages, in the order of the sidebar.
    enum class Pag
    {
        Servico,
        Config,
        Registo,
    };
    // Imediato: the pages read their state at once. Diferido: they show that
    // the program is preparing until preparar() has run, so that the window
    // can be shown before anything slow happens.
    enum class Inicio
    {
        Imediato,
        Diferido,
    };

    // contexto: the installation, as the start-up read its settings.
    explicit JanelaVelmora(const tuneis::Contexto& contexto, QWidget* parent = nullptr,
                           Inicio inicio = Inicio::Imediato);

    void navegar(Pag pagina);

    // The first size when nothing is remembered: what the content needs,
    // within 90 % of the screen's available area, never below the minimum.
    static QSize tamanho_inicial(const QRect& disponivel);
    // Size, position, maximised state and page, as this user left them; a
    // position on no current screen comes back centred.
    void restaurar_geometria();
    void guardar_geometria() const;
    // The start-up preparation off the interface thread, then the pages'
    // first state; the window goes on painting and answering meanwhile.
    QFuture<tuneis::Arranque> preparar();

    // Built when first shown or asked for: the window shows sooner.
    PaginaConfig* pagina_config();
    PaginaRegisto* pagina_registo();
    Pagina* pagina(Pag p);

    // For the tests and the benchmarks only: the log's reader, the status
    // bar's wait line, and the installation the window runs on.
    tuneis::registo::VigiaRegisto* vigia_registo() const { return vigia_; }
    LinhaEspera* linha_espera() const { return linha_espera_; }
    const tuneis::Contexto& contexto() const { return contexto_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void construir_interface();

    const tuneis::Contexto contexto_;
    QStackedWidget* pilha_ = nullptr;
    QList<QPushButton*> nav_;
    QList<Pagina*> paginas_;
    PaginaServico* servico_ = nullptr;
    PaginaConfig* config_ = nullptr;
    PaginaRegisto* registo_ = nullptr;
    tuneis::registo::VigiaRegisto* vigia_ = nullptr;
    LinhaCentral* linha_central_ = nullptr;
    LinhaEspera* linha_espera_ = nullptr;
    Inicio inicio_ = Inicio::Imediato;
    bool preparado_ = false;
};
