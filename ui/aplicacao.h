#pragma once

#include "tuneis/arranque.h"

class QWidget;

// Tells the operator over the shown window what the preparation found:
// each fault, then the machine block.
void anunciar_arranque(QWidget* janela, const tuneis::Arranque& arranque);

// Where the window icon is looked for: assets/quorbit.ico beside the program.
QString caminho_icone();
// The icon of every window, when the file is there.
void aplicar_icone(const QString& caminho);

// The program from start to end of its event loop. With sair_apos_mostrar
// it returns once the window is shown (start-up measurement).
int correr_aplicacao(int& argc, char** argv, bool sair_apos_mostrar = false);
