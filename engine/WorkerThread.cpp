#include "engine/WorkerThread.h"

#include "engine/DenormalGuard.h"

namespace orvane {

WorkerThread::~WorkerThread() { joinThread(); }

void WorkerThread::startThread() {
    if (worker.joinable()) return;  // one worker at a time; the owner joins before restarting
    worker = std::thread([this] {
        // Decaying states (a network's, a leveler's) would otherwise slow the worker by orders of
        // magnitude.
        DenormalGuard denormals;
        run();
    });
}

void WorkerThread::joinThread() {
    stop.store(true);
    if (!worker.joinable()) return;
    wake();
    worker.join();
}

}  // namespace orvane
