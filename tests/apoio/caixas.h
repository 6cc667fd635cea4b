#pragma once

#include "ui/dialogos.h"

#include <QString>
#include <QStringList>

// The boxes the dialog seam answered, from the desde-th on, as
// "type|title|text": a whole sequence compares in one go. UI tests only.
inline QStringList caixas_vistas(qsizetype desde = 0)
{
    QStringList r;
    for (const dialogos::Visto& v : dialogos::guiao::vistos().mid(desde)) {
        const char* tipo = "";
        switch (v.tipo) {
        case dialogos::Tipo::Informacao: tipo = "informacao"; break;
        case dialogos::Tipo::Aviso: tipo = "aviso"; break;
        case dialogos::Tipo::Critico: tipo = "critico"; break;
        case dialogos::Tipo::Pergunta: tipo = "pergunta"; break;
        case dialogos::Tipo::Senha: tipo = "senha"; break;
        case dialogos::Tipo::Escolha: tipo = "escolha"; break;
        }
        r << QStringLiteral("%1|%2|%3").arg(QLatin1String(tipo), v.titulo, v.texto);
    }
    return r;
}
