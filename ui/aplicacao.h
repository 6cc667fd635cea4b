#pragma once

#include "tuneis/arranque.h"

#include <QImage>
#include <QList>

class QWidget;

// Tells the operator over the shown window what the preparation found:
// each fault, then the machine block.
void anunciar_arranque(QWidget* janela, const tuneis::Arranque& arranque);

// Where the window icon is looked for: assets/quorbit.ico beside the program.
QString caminho_icone();
// Every size the icon file holds, read on any thread; none without the file.
QList<QImage> ler_icone(const QString& caminho);
// The icon of every window, when the file is there; GUI thread.
void aplicar_icone(const QList<QImage>& tamanhos);
void aplicar_icone(const QString& caminho);

// When the program ends: with its event loop, or for the start-up
// measurements once the window is shown or once its pages are ready.
enum class Saida
{
    NoFim,
    AoMostrar,
    QuandoPronta,
};

// The program from start to end of its event loop.
int correr_aplicacao(int& argc, char** argv, Saida saida = Saida::NoFim);
