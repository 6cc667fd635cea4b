/*
 * Defines a constant function inline, so several sources may include it.
 */
#pragma once

inline int cima() { return 1; }
