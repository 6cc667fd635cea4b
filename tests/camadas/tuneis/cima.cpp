/*
 * Passes on the 1 that cima() returns, through its header.
 */
#include "tuneis/cima.h"

int usar_cima() { return cima(); }
