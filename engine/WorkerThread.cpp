#include "engine/WorkerThread.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace orvane {

namespace {

// Denormal floats are flushed to zero on every worker: the network's decaying states would
// otherwise slow it down by orders of magnitude.
void flushDenormals() {
#if defined(__SSE__)
    constexpr unsigned kFlushToZero = 0x8000;
    constexpr unsigned kDenormalsAreZero = 0x0040;
    _mm_setcsr(_mm_getcsr() | kFlushToZero | kDenormalsAreZero);
#endif
}

}  // namespace

WorkerThread::~WorkerThread() { joinThread(); }

void WorkerThread::startThread() {
    if (worker.joinable()) return;  // one worker at a time; the owner joins before restarting
    worker = std::thread([this] {
        flushDenormals();
        run();
    });
}

void WorkerThread::joinThread() {
    stop.store(true);
    if (worker.joinable()) worker.join();
}

}  // namespace orvane
