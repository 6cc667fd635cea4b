#pragma once

// windows.h without its min and max macros, which break std::min and
// std::numeric_limits<T>::max. Windows only.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
