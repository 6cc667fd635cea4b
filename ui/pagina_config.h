#pragma once

#include "ui/pagina.h"

class PaginaConfig : public Pagina
{
    Q_OBJECT
public:
    explicit PaginaConfig(QWidget* parent = nullptr);
    void atualizar() override;
};
