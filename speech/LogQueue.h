// Unbounded multi-producer, single-consumer queue of log entries with disconnect detection
// (the receiver learns when no sender is left; a sender learns when the receiver is gone).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "speech/Log.h"

namespace df::log {

struct QueueEntry {
    Level level = Level::Off;
    std::string message;
    std::optional<std::string> module_path;
    std::optional<uint32_t> line;
};

struct LogChannel;

class LogSender {
public:
    explicit LogSender(std::shared_ptr<LogChannel> channel);
    LogSender(LogSender&&) noexcept = default;
    LogSender& operator=(LogSender&&) = delete;
    ~LogSender();
    // False when the receiving end is gone (the entry is not queued).
    bool send(QueueEntry entry);

private:
    std::shared_ptr<LogChannel> channel_;
};

class LogReceiver {
public:
    explicit LogReceiver(std::shared_ptr<LogChannel> channel);
    LogReceiver(LogReceiver&&) noexcept = default;
    LogReceiver& operator=(LogReceiver&&) = delete;
    ~LogReceiver();

    enum class Status { Entry, Empty, Disconnected };
    // Takes the oldest entry without waiting.
    Status try_recv(QueueEntry& entry);

private:
    std::shared_ptr<LogChannel> channel_;
};

std::pair<LogSender, LogReceiver> make_log_queue();

// "module:line | LEVEL | message" (no prefix without a module path).
std::string format_entry(const QueueEntry& entry);

}  // namespace df::log
