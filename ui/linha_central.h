#pragma once

#include "db_online/db_online.h"
#include "tuneis/contexto.h"

#include <QPushButton>
#include <optional>

// The central database's state as the process last learned it, and how
// many changes wait to be sent to it; a click says what the program will
// do about it, and when. It follows what the links and the probe learn, and
// never asks the server itself.
class LinhaCentral : public QPushButton
{
    Q_OBJECT
public:
    // contar_ja: the waiting changes are counted at once (otherwise at the
    // first contar(), once the store is ready).
    LinhaCentral(const tuneis::Contexto& contexto, QWidget* pai, bool contar_ja = true);
    ~LinhaCentral() override;

    // The store's waiting changes counted again, off this thread.
    void contar();
    // What a click shows.
    QString explicacao() const;

private:
    void mostrar();

    const tuneis::Contexto contexto_;
    int observador_ = 0;
    std::optional<int> por_enviar_;
    bool a_contar_ = false;
    bool contar_de_novo_ = false;
};
