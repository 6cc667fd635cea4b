#include "ui/pagina_servico.h"

PaginaServico::PaginaServico(QWidget* parent) : Pagina(parent) {}

void PaginaServico::atualizar() {}
