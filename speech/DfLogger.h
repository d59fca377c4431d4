// The library's logger: turns each accepted record into an entry of the log queue whose
// receiving end belongs to the handle that installed it.
#pragma once

#include <memory>
#include <utility>

#include "speech/LogQueue.h"

namespace df::log {

class DfLogger : public Logger {
public:
    DfLogger(LogSender sender, Level level) : sender_(std::move(sender)), level_(level) {}

    // A new queue: the logger holding its sending end, and the receiving end.
    static std::pair<std::unique_ptr<DfLogger>, LogReceiver> build(Level level);

    bool enabled(Level level, std::string_view target) const override;
    void log(const Record& record) override;
    void flush() override {}

private:
    LogSender sender_;
    Level level_;
};

// Installs `logger` as the process-wide logger and sets the facade's maximum level, once per
// process; later calls drop their logger (and so the sending end of its queue).
void init_logger(std::unique_ptr<DfLogger> logger, Level level);

}  // namespace df::log
