#pragma once

#include "apoio/fio_eventos.h"

#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QVariantList>
#include <QVariantMap>

// A fresh central database on the throwaway MariaDB the test command started
// (VELMORA_TEST_DB_* variables): its own schema, the central tables and a
// program account limited to them. Dropped again at the end.
struct CentralTeste
{
    CentralTeste();
    ~CentralTeste();
    CentralTeste(const CentralTeste&) = delete;
    CentralTeste& operator=(const CentralTeste&) = delete;

    bool pronta() const { return pronta_; }
    const QString& erro() const { return erro_; }

    QString host() const;
    int porta() const;
    QString utilizador() const { return utilizador_; }
    QString palavra_passe() const { return palavra_passe_; }
    QString base_dados() const { return base_dados_; }

    // As administrator, inside this database.
    bool executar(const QString& sql, const QVariantList& valores = {});
    QList<QVariantMap> linhas(const QString& sql, const QVariantList& valores = {});

    // VELMORA_TEST_DB_MENOR_PRIVILEGIO=1: the account as sql/menor_privilegio.sql
    // and sql/revogar_senha.sql leave it (triggers, no access to the password).
    static bool menor_privilegio();

    // Empties both tables.
    void limpar();
    // One row of another (or this) machine, as an administrator would add it.
    void inserir(const QString& tipo, const QString& nome, int porta, const QString& fingerprint, int bloqueado = 0,
                 const QVariant& ip_local = QVariant(), const QVariant& porta_local = QVariant());
    void definir_acesso(const QVariant& auth, const QVariant& versao_minima, const QVariant& senha);
    // The password checks counted so far forgotten (least-privilege schema).
    void esquecer_tentativas();
    // One machine's own account, as sql/maquina.sql makes it (after the
    // least-privilege steps); dropped with the database.
    bool inscrever_maquina(const QString& utilizador, const QString& palavra_passe, const QString& fingerprint);

private:
    bool admin(const QString& sql, const QVariantList& valores, QList<QVariantMap>* saida, bool na_base);

    bool pronta_ = false;
    QString erro_;
    QString base_dados_;
    QString utilizador_;
    QString palavra_passe_;
    QStringList maquinas_;
};

// Accepts links and never says a word: the client must give up on its own.
class ServidorMudo
{
public:
    ServidorMudo()
    {
        servidor_.listen(QHostAddress::LocalHost);
        servidor_.pauseAccepting();
    }
    int porta() const { return servidor_.serverPort(); }

private:
    QTcpServer servidor_;
};

// Accepts links and sends one byte a second, for ever: each byte starts the
// client's read time-out again, so only a deadline ends the operation. It
// runs on a thread of its own, so that the test's thread may block in a
// central call meanwhile. Closes every link when it goes.
class ServidorGotejante
{
public:
    ServidorGotejante();
    ~ServidorGotejante();
    ServidorGotejante(const ServidorGotejante&) = delete;
    ServidorGotejante& operator=(const ServidorGotejante&) = delete;
    int porta() const { return porta_; }
    int ligacoes() const;
    int ligacoes_abertas() const;

private:
    FioEventos fio_;
    QObject* dentro_ = nullptr; // lives on fio_
    int porta_ = 0;
};
