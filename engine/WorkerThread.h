#pragma once
// The engine's one worker-thread pattern: a subclass puts its worker body in run() and watches
// `stop`; its owner starts it with startThread() and joins it with joinThread(). Every worker runs
// with denormals flushed, as the audio thread does.

#include <atomic>
#include <thread>

namespace orvane {

class WorkerThread {
public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Backstop only: sets `stop` and joins a worker still running. A subclass must call
    // joinThread() in its own destructor, before the members run() uses are destroyed.
    virtual ~WorkerThread();

    // The worker body; it returns soon after `stop` is set.
    virtual void run() = 0;

    // Starts `worker` running run(). Requires that no worker was started since the last join.
    void startThread();

    // Sets `stop`, wakes the worker (wake()) and waits for it to end; does nothing more when none
    // runs.
    void joinThread();

    // Called after `stop` is set: a worker that sleeps until it has work overrides this to wake
    // itself so it sees `stop`.
    virtual void wake() {}

    std::thread worker;
    std::atomic<bool> stop{false};
};

}  // namespace orvane
