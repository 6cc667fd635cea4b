#include "ui/operacoes_tuneis.h"

namespace {

// Nothing of its own but the installation: each call is the tuneis
// function of that name. Read only, from any thread.
class Reais final : public OperacoesTuneis
{
public:
    explicit Reais(const tuneis::Contexto& c) : c_(c) {}

    QList<db_local::Tunel> listar() override { return c_.loja().listar_tuneis(); }
    servico::EstadoServico estado_servico() override { return c_.servico().estado_servico(); }
    tuneis::Proposta propor_adicao() override { return tuneis::propor_adicao(c_); }
    tuneis::RelatorioAlteracao adicionar(const db_local::Tunel& novo) override { return tuneis::adicionar(c_, novo); }
    tuneis::RelatorioAlteracao editar(const db_local::Tunel& antigo, const db_local::Tunel& novo) override
    {
        return tuneis::editar(c_, antigo, novo);
    }
    tuneis::RelatorioAlteracao remover(const db_local::Tunel& tunel) override { return tuneis::remover(c_, tunel); }
    tuneis::ExameSincronizacao examinar_sincronizacao(const QList<db_local::Tunel>& locais) override
    {
        return tuneis::examinar_sincronizacao(c_, locais);
    }
    tuneis::RelatorioSincronizacao concluir_sincronizacao(const tuneis::ExameSincronizacao& exame,
                                                          const QList<db_local::Tunel>& escolhidos) override
    {
        return tuneis::concluir_sincronizacao(c_, exame, escolhidos);
    }

private:
    // A member by value, not a reference, so the object doesn't depend on the argument of reais()
    // staying alive.
    const tuneis::Contexto c_;
};

} // namespace

std::shared_ptr<OperacoesTuneis> OperacoesTuneis::reais(const tuneis::Contexto& contexto)
{
    return std::make_shared<Reais>(contexto);
}
