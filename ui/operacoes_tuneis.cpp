#include "ui/operacoes_tuneis.h"

namespace {

// Nothing of its own: each call is the tuneis function of that name.
class Reais final : public OperacoesTuneis
{
public:
    QList<db_local::Tunel> listar() override { return db_local::listar_tuneis(); }
    tuneis::Proposta propor_adicao() override { return tuneis::propor_adicao(); }
    tuneis::Relatorio adicionar(const db_local::Tunel& novo) override { return tuneis::adicionar(novo); }
    tuneis::Relatorio editar(const db_local::Tunel& antigo, const db_local::Tunel& novo) override
    {
        return tuneis::editar(antigo, novo);
    }
    tuneis::Relatorio remover(const db_local::Tunel& tunel) override { return tuneis::remover(tunel); }
    tuneis::Relatorio sincronizar(const QList<db_local::Tunel>& locais) override { return tuneis::sincronizar(locais); }
};

} // namespace

std::shared_ptr<OperacoesTuneis> OperacoesTuneis::reais() { return std::make_shared<Reais>(); }
