#pragma once

#include "base/definicoes.h"

#include <QString>
#include <QStringList>

// The Windows service that runs the tunnel client, driven through sc, net
// and nssm.exe as child processes. Every operation answers with the
// commands' text output for the operator to read.
namespace servico {

// The base folder, where nssm.exe, VelmoraCT.exe, VelmoraCT.toml and the logs
// are; handed over once the start-up has read the settings.
void configurar(const base::Pastas& pastas);
const base::Pastas& pastas();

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
EstadoServico estado_servico();
QString estado_texto();
QString iniciar_servico();
QString parar_servico();
QString reiniciar_servico();
// What stops an installation before anything is written: nssm.exe or
// frpc.exe missing, or a folder where VelmoraCT.toml belongs. Empty when
// nothing does.
QString impedimento_instalacao();
// The answer when VelmoraCT.toml could not be written.
QString erro_toml(const QString& mensagem);
// Installs over the VelmoraCT.toml in place; tuneis::instalar_servico
// writes one first when there is none.
QString instalar_servico();
QString desinstalar_servico();

// The wrapper renames a full log aside (frpc_out-<timestamp>.log) and never
// removes one: of each log's rotated files only the newest are kept.
inline constexpr int REGISTOS_RODADOS_GUARDADOS = 5;
// Removes the older rotated files in the logs folder; the names of those
// that could not be removed, which the next call tries again.
QStringList limpar_registos_rodados(const QString& dir_logs);

} // namespace servico
