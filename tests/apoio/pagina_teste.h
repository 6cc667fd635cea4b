#pragma once

#include "apoio/aguardar.h"
#include "apoio/base_teste.h"
#include "apoio/substitutos.h"
#include "db_local/db_local.h"
#include "ui/dialogos.h"

// A page test's surroundings: the dialog seam answering, a base folder whose
// central refuses at once (the password gate lets the operator through),
// the stand-ins and the store, which the window's other pages read. UI
// tests only.
class AmbientePagina
{
public:
    AmbientePagina()
    {
        base.escrever_ini(QStringLiteral("203.0.113.7"), QString(), BaseTeste::central_recusada());
        teste::loja().inicializar();
    }
    // What a page left behind ends before its folders go.
    ~AmbientePagina() { aguardar_tudo(); }
    AmbientePagina(const AmbientePagina&) = delete;
    AmbientePagina& operator=(const AmbientePagina&) = delete;

private:
    struct Guiao
    {
        Guiao() { dialogos::guiao::ativar(); }
        ~Guiao() { dialogos::guiao::desativar(); }
    } guiao_; // first in, last out

public:
    BaseTeste base;
    Substitutos subst{base};
};
