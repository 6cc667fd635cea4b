#pragma once

#include "apoio/fio_eventos.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <mutex>

// A loopback TCP proxy between the program and the throwaway MariaDB that
// injects one fault at a time. It runs on a thread of its own, so that the
// test's thread may block in a central call meanwhile. The faults act on
// the MySQL protocol as it passes in clear.
class ProxyFalhas
{
public:
    enum class Falha
    {
        Nenhuma,
        Recusar,       // every new link closed at once
        CortarEscrita, // a write statement sent half, then both links closed
        PerderCommit,  // COMMIT reaches the server; its answer is dropped and the link closed
        AtrasarCommit, // COMMIT reaches the server; its answer is held back atraso_ms
        Atrasar,       // every answer held back atraso_ms
        Silencio,      // links accepted, nothing passed on either way
        Desaparecer,   // at COMMIT the client vanishes: its server link stays open, silent
        Derrubar,      // the next statement not passed on: both links closed, as a server drops one
        // The next statement not passed on: answered "Connection was killed"
        // (1927) and both links closed, as a server that had killed the link.
        Expulsar,
        // COMMIT kept from the server and answered 1213, as a cluster answers a
        // transaction that lost to another node's: nothing of it is kept.
        ConflitoNoCommit,  // once
        ConflitosNoCommit, // every COMMIT while set
        // A server without Galera's causal reads: setting them answered 1193.
        SemLeiturasCausais,
    };

    ProxyFalhas(const QString& host, int porta);
    ~ProxyFalhas();
    ProxyFalhas(const ProxyFalhas&) = delete;
    ProxyFalhas& operator=(const ProxyFalhas&) = delete;

    int porta() const { return porta_; }

    // The fault, striking after saltar matching events (statements, commits
    // or links) have passed untouched; a one-shot fault then ends by itself.
    void falhar(Falha f, int saltar = 0, int atraso_ms = 0);
    Falha falha() const { return falha_.load(); }
    // How many one-shot faults struck since the last falhar().
    int golpes() const { return golpes_.load(); }
    // Links accepted since the proxy started, and those open now.
    int ligacoes() const { return ligacoes_.load(); }
    int abertas() const { return abertas_.load(); }
    // Closes every open link, as a server or a network cutting them.
    void cortar();

    // Holds the first client packet containing marca until libertar().
    void reter(const QByteArray& marca);
    bool retido() const { return retido_.load(); }
    void libertar();

    // Called on the proxy's thread.
    struct Interno;
    bool decidir(Falha tipo);
    int atraso() const { return atraso_ms_.load(); }
    QByteArray marca_retencao();
    void marcar_retido() { retido_ = true; }
    bool pode_libertar() const { return libertar_.load(); }
    void contar_aberta(int delta) { abertas_ += delta; }

private:
    FioEventos fio_;
    Interno* interno_ = nullptr; // lives on fio_
    int porta_ = 0;
    std::atomic<Falha> falha_{Falha::Nenhuma};
    std::atomic<int> saltar_{0};
    std::atomic<int> golpes_{0};
    std::atomic<int> ligacoes_{0};
    std::atomic<int> abertas_{0};
    std::atomic<int> atraso_ms_{0};
    std::mutex guarda_;
    QByteArray marca_;
    std::atomic<bool> retido_{false};
    std::atomic<bool> libertar_{false};
};
