#pragma once

#include "base/definicoes.h"

#include <QString>
#include <QStringList>

// The Windows service that runs the tunnel client, driven through sc, net
// and nssm.exe as child processes. Every operation answers with the
// commands' text output for the operator to read.
namespace servico {

enum class EstadoServico
{
    ACorrer,
    Parado,
    EmPausa,
    NaoInstalado,
    Desconhecido,
};

// "running", "stopped", "paused", "not_found" or "desconhecido".
QString texto(EstadoServico e);

// False only when the service is known not to run: stopped or not
// installed. Then no tunnel is up, whatever frpc's log says.
bool pode_correr(EstadoServico e);

EstadoServico estado_de_saida(const QString& saida_sc_query);
// The service of one base folder, where nssm.exe, VelmoraCT.exe,
// VelmoraCT.toml and the logs are. A value, copied into the threads that run
// its commands.
class Servico
{
public:
    Servico() = default;
    explicit Servico(const base::Pastas& pastas) : pastas_(pastas) {}

    const base::Pastas& pastas() const { return pastas_; }

    EstadoServico estado_servico() const;
    QString estado_texto() const;
    QString iniciar_servico() const;
    QString parar_servico() const;
    QString reiniciar_servico() const;
    // What stops an installation before anything is written: nssm.exe or
    // frpc.exe missing, or a folder where VelmoraCT.toml belongs. Empty when
    // nothing does.
    QString impedimento_instalacao() const;
    // The answer when VelmoraCT.toml could not be written.
    QString erro_toml(const QString& mensagem) const;
    // Installs over the VelmoraCT.toml in place; tuneis::instalar_servico
    // writes one first when there is none.
    QString instalar_servico() const;
    QString desinstalar_servico() const;

private:
    base::Pastas pastas_;
};

// The wrapper renames a full log aside (frpc_out-<timestamp>.log) and never
// removes one: of each log's rotated files only the newest are kept.
inline constexpr int REGISTOS_RODADOS_GUARDADOS = 5;
// Removes the older rotated files in the logs folder; the names of those
// that could not be removed, which the next call tries again.
QStringList limpar_registos_rodados(const QString& dir_logs);

} // namespace servico
