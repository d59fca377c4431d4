/*
 * Keeps the process-wide level threshold and the single logger slot in atomics, so records are
 * filtered and dispatched without a lock; the mutex serves installation alone. A record meets two
 * filters: the threshold, which DF_LOG tests before building the text, and the logger's own
 * enabled() inside dispatch().
 */
#include "speech/Log.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>

namespace df::log {
namespace {

std::atomic<int> gMaxLevel{static_cast<int>(Level::Off)};
std::atomic<Logger*> gLogger{nullptr};
std::mutex gInstallMutex;

}  // namespace

const char* level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
        case Level::Off: break;
    }
    return "OFF";
}

std::optional<Level> parse_level(std::string_view text) {
    std::string upper(text);
    // toupper is undefined for negative values, hence the cast through unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
        if (upper == level_name(level)) return level;
    }
    return std::nullopt;
}

// A higher number is more verbose: with the maximum at Info (3), Warn (2) passes and Debug (4)
// does not.
bool enabled(Level level) { return static_cast<int>(level) <= gMaxLevel.load(std::memory_order_relaxed); }

void set_max_level(Level level) { gMaxLevel.store(static_cast<int>(level), std::memory_order_relaxed); }

Level max_level() { return static_cast<Level>(gMaxLevel.load(std::memory_order_relaxed)); }

bool set_logger(std::unique_ptr<Logger> logger) {
    std::lock_guard lock(gInstallMutex);
    // A refused logger is destroyed with the parameter.
    if (gLogger.load(std::memory_order_acquire) != nullptr) return false;
    // Installed for the rest of the process, like the facade itself.
    gLogger.store(logger.release(), std::memory_order_release);
    return true;
}

void dispatch(Record record) {
    // Acquire pairs with the release store in set_logger(), so a logger seen here is fully
    // constructed.
    Logger* logger = gLogger.load(std::memory_order_acquire);
    if (logger != nullptr && logger->enabled(record.level, record.target)) logger->log(record);
}

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

}  // namespace df::log
