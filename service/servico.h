#pragma once

#include <QString>
#include <QStringList>

// The Windows service that runs the tunnel client, driven through sc, net
// and nssm.exe as child processes. Every operation answers with the
// commands' text output for the operator to read.
namespace servico {

enum class EstadoServico
{
    Running,
    Stopped,
    Paused,
    NotFound,
    Desconhecido,
};

// "running", "stopped", "paused", "not_found" or "desconhecido".
QString texto(EstadoServico e);

EstadoServico estado_de_saida(const QString& saida_sc_query);
EstadoServico estado_servico();
QString estado_texto();
QString iniciar_servico();
QString parar_servico();
QString reiniciar_servico();
QString instalar_servico();
QString desinstalar_servico();

} // namespace servico
