#include "tuneis/instalacao.h"

#include "base/erros.h"
#include "db_local/db_local.h"
#include "service/servico.h"
#include "tuneis/config_frpc.h"

#include <QFileInfo>
#include <exception>

namespace tuneis {

QString instalar_servico(const Contexto& c)
{
    const servico::Servico& s = c.servico();
    if (const QString impedimento = s.impedimento_instalacao(); !impedimento.isEmpty())
        return impedimento;

    // An existing file is never written here: read-only, it serves the
    // service all the same. A missing one is written off the GUI thread,
    // where an exception would never reach the operator: it becomes the
    // answer and nothing is installed.
    if (!QFileInfo::exists(s.pastas().frpc_toml())) {
        try {
            gerar_toml(c);
        } catch (const db_local::ErroBD& e) {
            return s.erro_toml(e.mensagem());
        } catch (const base::ErroFicheiro& e) {
            return s.erro_toml(e.mensagem());
        } catch (const std::exception& e) {
            return s.erro_toml(QString::fromLocal8Bit(e.what()));
        }
    }
    return s.instalar_servico();
}

} // namespace tuneis
