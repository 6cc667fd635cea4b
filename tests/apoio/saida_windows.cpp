// Linked into every test executable of the Windows build (tests/CMakeLists.txt).
// Under Wine a test process now and then hangs for ever after its last line:
// in libstdc++'s DLL detach, pthread_key_delete() waits on a winpthreads lock
// that one of the system's threadpool threads left taken when it ended.
// Nothing is left to do by then, so the process ends here, with Qt Test's own
// exit code, before that teardown.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <QtTest/private/qtestlog_p.h>
#include <cstdio>
#include <cstdlib>
#include <windows.h>

namespace {

void terminar()
{
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(qMin(QTestLog::failCount(), 127)));
}

const int registado = (std::atexit(terminar), 0);

} // namespace
