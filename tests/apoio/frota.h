#pragma once

#include "apoio/linhas_frpc.h"
#include "db_local/db_local.h"

#include <QList>
#include <QStringList>
#include <cstddef>

// A machine as technicians meet them: 22 tunnels over 7 companies, names up
// to 49 characters that differ at their end, addresses such as
// 192.168.100.254, and a log in which most are up, one is refused by the
// server and one device does not answer.
namespace frota {

// The fleet's rows as tunnels: names by the naming rule, each category's
// device port, remote ports from 27021 in order. empresa is UTF-8.
struct Linha
{
    const char* empresa;
    const char* categoria;
    const char* ip;
};

template <std::size_t N> QList<db_local::Tunel> tuneis_de(const Linha (&linhas)[N])
{
    const QList<QPair<QString, int>> portas = {{"CM", 8000}, {"CM_Web", 7007}, {"RT", 8001}, {"RT_Web", 9007}};
    QList<db_local::Tunel> r;
    int porta = 27021;
    for (const Linha& l : linhas) {
        const QString empresa = QString::fromUtf8(l.empresa);
        const QString categoria = QLatin1String(l.categoria);
        const QString ip = QLatin1String(l.ip);
        QString nome = empresa + QLatin1Char('_') + categoria;
        int porta_local = 80;
        if (categoria == QLatin1String("HKV"))
            nome += QLatin1Char('_') + ip.section(QLatin1Char('.'), -1);
        for (const auto& [c, p] : portas) {
            if (c == categoria)
                porta_local = p;
        }
        r << db_local::Tunel{nome, porta++, QStringLiteral("tcp"), categoria, empresa, ip, porta_local};
    }
    return r;
}

inline QList<db_local::Tunel> tuneis()
{
    const Linha linhas[] = {
        {"FarmaciaCentralFamalicao", "HKV", "192.168.100.101"},
        {"FarmaciaCentralFamalicao", "HKV", "192.168.100.102"},
        {"FarmaciaCentralFamalicao", "HKV", "192.168.100.103"},
        {"FarmaciaCentralFamalicao", "HKV", "192.168.100.104"},
        {"FarmaciaCentralFamalicao", "HKV", "192.168.100.105"},
        {"FarmaciaCentralFamalicao", "CM", "192.168.100.10"},
        {"ClinicaDentariaSorrisoPerfeitoBraga", "CM", "10.20.30.40"},
        {"ClinicaDentariaSorrisoPerfeitoBraga", "CM_Web", "10.20.30.41"},
        {"ClinicaDentariaSorrisoPerfeitoBraga", "RT", "10.20.30.1"},
        {"ClinicaDentariaSorrisoPerfeitoBraga", "RT_Web", "10.20.30.2"},
        {"ClinicaDentariaSorrisoPerfeitoBraga", "HKV", "10.20.30.254"},
        {"SupermercadosUniaoComercialVianaDoCastelo", "HKV", "192.168.100.254"},
        {"SupermercadosUniaoComercialVianaDoCastelo", "RT", "192.168.100.1"},
        {"OficinaAutoReparacoesMinho", "CM", "172.16.0.20"},
        {"OficinaAutoReparacoesMinho", "RT", "172.16.0.1"},
        {"OficinaAutoReparacoesMinho", "HKV", "172.16.0.64"},
        {"EscolaProfissionalGuimaraes", "CM_Web", "192.168.1.200"},
        {"EscolaProfissionalGuimaraes", "RT_Web", "192.168.1.1"},
        {"HotelMiramarPovoa", "CM", "192.168.10.5"},
        {"HotelMiramarPovoa", "HKV", "192.168.10.30"},
        {"Acme", "CM", "10.0.0.2"},
        {"Acme", "RT", "10.0.0.1"},
    };
    return tuneis_de(linhas);
}

// frpc_out.log of a service that runs: logged in, every tunnel started but
// one the server refuses and one whose device does not answer.
inline QByteArray registo()
{
    using namespace linhas_frpc;
    const QList<db_local::Tunel> ts = tuneis();
    QStringList nomes;
    for (const db_local::Tunel& t : ts)
        nomes << t.nome;
    QStringList l{arranque(0), l55(1, 'I', "try to connect to server..."), login(2),
                  l55(2, 'I', "[" + ID_EXECUCAO + "] proxy added: [" + nomes.join(' ') + "]")};
    int s = 3;
    for (const db_local::Tunel& t : ts) {
        // Index 8 is ClinicaDentariaSorrisoPerfeitoBraga_RT; it gets this warning in place of the
        // success line.
        if (t.nome == ts[8].nome)
            l << l55(s++, 'W', do_tunel(t.nome, "start error: port already used"));
        else
            l << l55(s++, 'I', do_tunel(t.nome, "start proxy success"));
    }
    // Index 11 is the HKV device at 192.168.100.254. Its tunnel has a success line above as well:
    // the tunnel started, and only the device behind it fails to answer.
    const db_local::Tunel& mudo = ts[11];
    l << l55(s + 40, 'E',
             do_tunel(mudo.nome, QStringLiteral("connect to local service [%1:%2] error: dial tcp %1:%2: i/o timeout")
                                     .arg(mudo.ip_local)
                                     .arg(mudo.porta_local)));
    return bytes(l);
}

} // namespace frota
