// Fills the base folder of VELMORA_DIR_BASE with a fleet and its frpc log,
// for the screenshots (scripts/capturas.sh). Without arguments, the
// 22-tunnel fleet of the tests; with --montra, 23 tunnels of 7 companies
// whose names hold spaces and accents, in every state the table shows;
// --pendentes N adds N central changes waiting to be sent.
#include "apoio/frota.h"
#include "apoio/linhas_frpc.h"
#include "base/definicoes.h"
#include "base/erros.h"
#include "db_local/db_local.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

namespace {

QList<db_local::Tunel> montra()
{
    const frota::Linha linhas[] = {
        {"Farmácia Central de Famalicão", "HKV", "192.168.100.101"},
        {"Farmácia Central de Famalicão", "HKV", "192.168.100.102"},
        {"Farmácia Central de Famalicão", "HKV", "192.168.100.103"},
        {"Farmácia Central de Famalicão", "HKV", "192.168.100.104"},
        {"Farmácia Central de Famalicão", "CM", "192.168.100.10"},
        {"Clínica Dentária Sorriso Perfeito", "CM", "10.20.30.40"},
        {"Clínica Dentária Sorriso Perfeito", "CM_Web", "10.20.30.41"},
        {"Clínica Dentária Sorriso Perfeito", "RT", "10.20.30.1"},
        {"Clínica Dentária Sorriso Perfeito", "RT_Web", "10.20.30.2"},
        {"Clínica Dentária Sorriso Perfeito", "HKV", "10.20.30.254"},
        {"Oficina Auto Reparadora do Minho", "CM", "172.16.0.20"},
        {"Oficina Auto Reparadora do Minho", "RT", "172.16.0.1"},
        {"Oficina Auto Reparadora do Minho", "HKV", "172.16.0.64"},
        {"Supermercados União Comercial", "HKV", "192.168.100.254"},
        {"Supermercados União Comercial", "RT", "192.168.100.1"},
        {"Supermercados União Comercial", "CM", "192.168.100.20"},
        {"EscolaProfissionalGuimaraes", "CM_Web", "192.168.1.200"},
        {"EscolaProfissionalGuimaraes", "RT_Web", "192.168.1.1"},
        {"Hotel Miramar Póvoa", "CM", "192.168.10.5"},
        {"Hotel Miramar Póvoa", "HKV", "192.168.10.30"},
        {"Hotel Miramar Póvoa", "HKV", "192.168.10.31"},
        {"Acme", "CM", "10.0.0.2"},
        {"Acme", "RT", "10.0.0.1"},
    };
    return frota::tuneis_de(linhas);
}

// Most up; two refused by the server, one device silent, two still
// connecting (no line of theirs yet), all of them within the rows the
// first size shows on 1366 x 768.
QByteArray registo_montra(const QList<db_local::Tunel>& ts)
{
    using namespace linhas_frpc;
    QStringList nomes;
    for (const db_local::Tunel& t : ts)
        nomes << t.nome;
    QStringList l{arranque(0), l55(1, 'I', "try to connect to server..."), login(2),
                  l55(2, 'I', "[" + ID_EXECUCAO + "] proxy added: [" + nomes.join(' ') + "]")};
    int s = 3;
    for (qsizetype i = 0; i < ts.size(); ++i) {
        if (i == 3 || i == 9)
            continue;
        if (i == 7)
            l << l55(s++, 'W', do_tunel(ts[i].nome, "start error: port already used"));
        else if (i == 14)
            l << l55(s++, 'W', do_tunel(ts[i].nome, "start error: proxy [" + ts[i].nome + "] already exists"));
        else
            l << l55(s++, 'I', do_tunel(ts[i].nome, "start proxy success"));
    }
    const db_local::Tunel& mudo = ts[11];
    l << l55(s + 40, 'E',
             do_tunel(mudo.nome, QStringLiteral("connect to local service [%1:%2] error: dial tcp %1:%2: i/o timeout")
                                     .arg(mudo.ip_local)
                                     .arg(mudo.porta_local)));
    return bytes(l);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool em_montra = args.contains(QStringLiteral("--montra"));
    const qsizetype i = args.indexOf(QStringLiteral("--pendentes"));
    const int pendentes = i > 0 && i + 1 < args.size() ? args[i + 1].toInt() : 0;
    const base::Definicoes d = base::ler_definicoes();
    const db_local::Loja loja(d.pastas.velmora_db(), d.servidor_por_omissao);
    const QList<db_local::Tunel> ts = em_montra ? montra() : frota::tuneis();
    try {
        loja.inicializar();
        for (const db_local::Tunel& t : ts)
            loja.adicionar_tunel(t);
        // Removals of tunnels gone from this machine, not yet confirmed centrally.
        for (int p = 0; p < pendentes; ++p) {
            db_local::Pendente e;
            e.accao = db_local::Pendente::Accao::Remover;
            e.porta = 27900 + p;
            e.nome = QStringLiteral("Antigo_CM_%1").arg(p + 1);
            loja.guardar_pendente(e);
        }
    } catch (...) {
        std::fprintf(stderr, "cannot fill the store: %s\n", qPrintable(base::descrever_atual()));
        return 1;
    }
    const QString logs = d.pastas.logs();
    QFile f(QDir(logs).filePath(QStringLiteral("frpc_out.log")));
    if (!QDir().mkpath(logs) || !f.open(QIODevice::WriteOnly) ||
        f.write(em_montra ? registo_montra(ts) : frota::registo()) < 0) {
        std::fprintf(stderr, "cannot write the log\n");
        return 1;
    }
    return 0;
}
