#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class QAbstractEventDispatcher;

// A thread with an event loop of its own for a test's servers, so that the
// test's thread may block in a central call meanwhile. Work is handed over
// through a std::mutex, not through Qt's queued calls: in a Qt built without
// ThreadSanitizer those pass through locks it cannot see, and it would
// report every hand-over as a race.
class FioEventos
{
public:
    FioEventos();
    // Whatever was made on the thread must have been deleted there first.
    ~FioEventos();
    FioEventos(const FioEventos&) = delete;
    FioEventos& operator=(const FioEventos&) = delete;

    // Runs f on the thread and returns once it has run. One caller at a time.
    void fazer(const std::function<void()>& f);

private:
    void ciclo();

    std::mutex m_;
    std::condition_variable cv_;
    const std::function<void()>* pedido_ = nullptr;
    bool parar_ = false;
    QAbstractEventDispatcher* despachante_ = nullptr;
    std::thread fio_;
};
