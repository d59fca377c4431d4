/*
 * Passes log entries to one receiver through a shared channel whose mutex guards the queue, the
 * sender count and the receiver flag. Constructors and destructors keep the count and flag
 * current, which is how each end learns that the other has gone.
 */
#include "speech/LogQueue.h"

#include <deque>
#include <mutex>

namespace df::log {

struct LogChannel {
    std::mutex mutex;
    std::deque<QueueEntry> entries;
    int senders = 0;
    bool receiver_alive = true;
};

LogSender::LogSender(std::shared_ptr<LogChannel> channel) : channel_(std::move(channel)) {
    std::lock_guard lock(channel_->mutex);
    ++channel_->senders;
}

LogSender::~LogSender() {
    // A moved-from sender holds no channel, so a move leaves the count unchanged.
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    --channel_->senders;
}

bool LogSender::send(QueueEntry entry) {
    std::lock_guard lock(channel_->mutex);
    // Checked under the lock that the receiver's destructor takes, so nothing is queued after its
    // final clear.
    if (!channel_->receiver_alive) return false;
    channel_->entries.push_back(std::move(entry));
    return true;
}

LogReceiver::LogReceiver(std::shared_ptr<LogChannel> channel) : channel_(std::move(channel)) {}

LogReceiver::~LogReceiver() {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->receiver_alive = false;
    channel_->entries.clear();
}

LogReceiver::Status LogReceiver::try_recv(QueueEntry& entry) {
    std::lock_guard lock(channel_->mutex);
    if (!channel_->entries.empty()) {
        entry = std::move(channel_->entries.front());
        channel_->entries.pop_front();
        return Status::Entry;
    }
    // Reached only with an empty queue: entries left by departed senders are delivered before
    // Disconnected is reported.
    return channel_->senders > 0 ? Status::Empty : Status::Disconnected;
}

std::pair<LogSender, LogReceiver> make_log_queue() {
    auto channel = std::make_shared<LogChannel>();
    return {LogSender(channel), LogReceiver(channel)};
}

std::string format_entry(const QueueEntry& entry) {
    std::string text;
    if (entry.module_path) {
        text = *entry.module_path;
        // The line number appears only behind a module path.
        if (entry.line) {
            text += ':';
            text += std::to_string(*entry.line);
        }
        text += " | ";
    }
    text += level_name(entry.level);
    text += " | ";
    text += entry.message;
    return text;
}

}  // namespace df::log
