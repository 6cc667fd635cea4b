#pragma once

#include "db_local/db_local.h"
#include "service/servico.h"
#include "tuneis/contexto.h"
#include "tuneis/operacoes.h"

#include <QList>
#include <memory>

// What the tunnels page asks of the tunnel operations. The page runs each
// call off the interface thread and only tells what the report says; tests
// give it reports of their own.
class OperacoesTuneis
{
public:
    virtual ~OperacoesTuneis() = default;

    virtual QList<db_local::Tunel> listar() = 0;
    // The service's state, which a change waits to see stopped.
    virtual servico::EstadoServico estado_servico() = 0;
    virtual tuneis::Proposta propor_adicao() = 0;
    virtual tuneis::RelatorioAlteracao adicionar(const db_local::Tunel& novo) = 0;
    virtual tuneis::RelatorioAlteracao editar(const db_local::Tunel& antigo, const db_local::Tunel& novo) = 0;
    virtual tuneis::RelatorioAlteracao remover(const db_local::Tunel& tunel) = 0;
    virtual tuneis::ExameSincronizacao examinar_sincronizacao(const QList<db_local::Tunel>& locais) = 0;
    virtual tuneis::RelatorioSincronizacao concluir_sincronizacao(const tuneis::ExameSincronizacao& exame,
                                                                  const QList<db_local::Tunel>& escolhidos) = 0;

    // The store, the registry, VelmoraCT.toml and the service of contexto,
    // through tuneis.
    static std::shared_ptr<OperacoesTuneis> reais(const tuneis::Contexto& contexto);
};
