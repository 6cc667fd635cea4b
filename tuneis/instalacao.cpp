#include "tuneis/instalacao.h"

#include "base/erros.h"
#include "db_local/db_local.h"
#include "service/servico.h"
#include "tuneis/config_frpc.h"

#include <QFileInfo>
#include <exception>

namespace tuneis {

QString instalar_servico()
{
    if (const QString impedimento = servico::impedimento_instalacao(); !impedimento.isEmpty())
        return impedimento;

    // Runs off the GUI thread: an exception here would never reach the
    // operator, so it becomes the answer and nothing is installed.
    if (!QFileInfo::exists(servico::pastas().frpc_toml())) {
        try {
            gerar_toml();
        } catch (const db_local::ErroBD& e) {
            return servico::erro_toml(e.mensagem());
        } catch (const base::ErroFicheiro& e) {
            return servico::erro_toml(e.mensagem());
        } catch (const std::exception& e) {
            return servico::erro_toml(QString::fromLocal8Bit(e.what()));
        }
    }
    return servico::instalar_servico();
}

} // namespace tuneis
