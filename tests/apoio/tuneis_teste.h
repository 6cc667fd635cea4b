#pragma once

#include "apoio/central_teste.h"
#include "db_local/db_local.h"
#include "db_online/db_online.h"

#include <QList>
#include <QString>
#include <QStringList>

// A tunnel as the store keeps it.
inline db_local::Tunel tunel(const QString& nome, int porta, const QString& categoria = QString(),
                             const QString& ip = QStringLiteral("10.0.0.2"), int porta_local = 8000,
                             const QString& empresa = QStringLiteral("ACME"))
{
    return db_local::Tunel{nome, porta, QStringLiteral("tcp"), categoria, empresa, ip, porta_local};
}

// "port category company name address device-port type": a failed
// comparison names the field that differs.
inline QStringList textos_locais(const QList<db_local::Tunel>& ts)
{
    QStringList r;
    for (const db_local::Tunel& t : ts)
        r << QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                 .arg(t.porta)
                 .arg(t.categoria, t.empresa, t.nome, t.ip_local)
                 .arg(t.porta_local)
                 .arg(t.tipo);
    return r;
}

// The operator of a synchronisation who confirms every import offered.
inline QList<db_local::Tunel> confirmar_todos(const QList<db_local::Tunel>& oferecidos) { return oferecidos; }

// The store's tunnels so.
inline QStringList locais() { return textos_locais(teste::loja().listar_tuneis()); }

// The central row of t, as this machine registers it.
inline void registar_central(CentralTeste& central, const db_local::Tunel& t)
{
    central.inserir(t.categoria, t.nome, t.porta, db_online::fingerprint(), 0, t.ip_local, t.porta_local);
}

// "port category name owner address device-port" by port; owner "eu" is
// this machine, NULL an empty column.
inline QStringList centrais(CentralTeste& central)
{
    QStringList r;
    const QString eu = db_online::fingerprint();
    const auto ou_nulo = [](const QVariant& v) { return v.isNull() ? QStringLiteral("NULL") : v.toString(); };
    for (const QVariantMap& l : central.linhas(QStringLiteral(
             "SELECT tipo, nome, porta, fingerprint, ip_local, porta_local FROM velmora ORDER BY porta")))
        r << QStringLiteral("%1 %2 %3 %4 %5 %6")
                 .arg(l.value("porta").toString(), l.value("tipo").toString(), l.value("nome").toString(),
                      l.value("fingerprint").toString() == eu ? QStringLiteral("eu") : QStringLiteral("outra"),
                      ou_nulo(l.value("ip_local")), ou_nulo(l.value("porta_local")));
    return r;
}
