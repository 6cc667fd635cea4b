#pragma once

#include "ui/pagina.h"

class PaginaServico : public Pagina
{
    Q_OBJECT
public:
    explicit PaginaServico(QWidget* parent = nullptr);
    void atualizar() override;
};
