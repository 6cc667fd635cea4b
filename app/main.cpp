/*
 * Passes the command line to correr_aplicacao and returns its result as exit code.
 */
#include "ui/aplicacao.h"

int main(int argc, char** argv) { return correr_aplicacao(argc, argv); }
