#pragma once

#include "tuneis/leitor_registo.h"
#include "tuneis/registo_frpc.h"

#include <QFileSystemWatcher>
#include <QList>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <memory>

// Follows frpc's logs for the window: reads them on a thread of its own
// whenever the folder or a file signals, and every second besides (a file
// written by another process may not signal on Windows), and hands lines and
// states over on the thread it lives on.
namespace tuneis::registo {

class VigiaRegisto : public QObject
{
    Q_OBJECT
public:
    // iniciar_ja false: nothing is watched or read before iniciar(), so that
    // the window can show first.
    explicit VigiaRegisto(const QString& dir_logs, QObject* parent = nullptr, bool iniciar_ja = true);
    void iniciar();
    // Stops a search in progress and waits for it.
    ~VigiaRegisto() override;

    // A read now; asked while one runs, another follows it.
    void ler_agora();

    // Whether the service may run, as sc last told it: a service known not
    // to run has no tunnel up, whatever the log says.
    void definir_servico(bool corre);

    EstadoTunel estado_tunel(const QString& nome) const { return estados_.tunel(nome, servico_corre_); }
    EstadoLigacao ligacao() const { return estados_.ligacao(servico_corre_); }

    // The last lines read, oldest first, at most LeitorRegisto::MAX_LINHAS.
    const QList<LinhaLida>& linhas() const { return linhas_; }
    bool lido() const { return lido_; }
    bool ha_registo() const { return ha_registo_; }
    const QString& dir_logs() const { return dir_; }

signals:
    // inicial: the lines replace what was shown.
    void linhas_lidas(const QList<tuneis::registo::LinhaLida>& novas, bool inicial);
    void estados_mudaram();

private:
    void receber(const Lote& lote);
    void concluir(const Estados& estados);
    void vigiar_caminhos();

    QString dir_;
    std::shared_ptr<LeitorRegisto> leitor_;
    QThreadPool fios_;
    QTimer relogio_;
    QFileSystemWatcher observador_;
    bool a_ler_ = false;
    bool de_novo_ = false;
    bool primeira_ = true;
    bool lido_ = false;
    bool ha_registo_ = false;
    Estados estados_;
    bool servico_corre_ = true;
    QList<LinhaLida> linhas_;
};

} // namespace tuneis::registo
