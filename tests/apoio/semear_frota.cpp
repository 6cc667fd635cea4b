// Fills the base folder of VELMORA_DIR_BASE with the 22-tunnel fleet of the
// tests and its frpc log, for the screenshots (scripts/capturas.sh).
#include "apoio/frota.h"
#include "base/definicoes.h"
#include "db_local/db_local.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const base::Definicoes d = base::ler_definicoes();
    const db_local::Loja loja(d.pastas.velmora_db(), d.servidor_por_omissao);
    try {
        loja.inicializar();
        for (const db_local::Tunel& t : frota::tuneis())
            loja.adicionar_tunel(t);
    } catch (...) {
        std::fprintf(stderr, "cannot fill the store\n");
        return 1;
    }
    const QString logs = d.pastas.logs();
    QFile f(QDir(logs).filePath(QStringLiteral("frpc_out.log")));
    if (!QDir().mkpath(logs) || !f.open(QIODevice::WriteOnly) || f.write(frota::registo()) < 0) {
        std::fprintf(stderr, "cannot write the log\n");
        return 1;
    }
    return 0;
}
