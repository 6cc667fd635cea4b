#pragma once

#include "base/definicoes.h"
#include "db_local/db_local.h"
#include "db_online/db_online.h"
#include "service/servico.h"

namespace tuneis {

// One installation as its operations see it: the settings read once at
// start-up and the store, the central database and the service built from
// them. A value: copied into the threads that run the operations, and two
// of them in one process never mix.
class Contexto
{
public:
    Contexto() = default;
    explicit Contexto(const base::Definicoes& d)
        : definicoes_(d), loja_(d.pastas.velmora_db(), d.servidor_por_omissao), central_(d.central), servico_(d.pastas)
    {
    }

    const base::Definicoes& definicoes() const { return definicoes_; }
    const base::Pastas& pastas() const { return definicoes_.pastas; }
    const db_local::Loja& loja() const { return loja_; }
    const db_online::Central& central() const { return central_; }
    const servico::Servico& servico() const { return servico_; }

private:
    base::Definicoes definicoes_;
    db_local::Loja loja_;
    db_online::Central central_;
    servico::Servico servico_;
};

} // namespace tuneis
