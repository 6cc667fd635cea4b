#include "ui/pagina_config.h"

PaginaConfig::PaginaConfig(QWidget* parent) : Pagina(parent) {}

void PaginaConfig::atualizar() {}
