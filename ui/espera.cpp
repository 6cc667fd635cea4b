/*
 * Builds the one shared counter of slow steps on first use.
 */
#include "ui/espera.h"

Esperas& Esperas::instancia()
{
    static Esperas e;
    return e;
}
