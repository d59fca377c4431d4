/*
 * Filters log records by level and by a "df:" target prefix, queues the accepted ones, and
 * installs the logger once per process.
 */
#include "speech/DfLogger.h"

#include <cstdio>
#include <mutex>

#include "speech/Fatal.h"

namespace df::log {

std::pair<std::unique_ptr<DfLogger>, LogReceiver> DfLogger::build(Level level) {
    auto [sender, receiver] = make_log_queue();
    return {std::make_unique<DfLogger>(std::move(sender), level), std::move(receiver)};
}

bool DfLogger::enabled(Level level, std::string_view target) const {
    return static_cast<int>(level) <= static_cast<int>(level_) && target.size() >= 3 &&
           target.substr(0, 3) == "df:";
}

void DfLogger::log(const Record& record) {
    if (!enabled(record.level, record.target)) return;
    QueueEntry entry{record.level, record.message,
                     record.module_path ? std::optional<std::string>(*record.module_path) : std::nullopt,
                     record.line};
    // A failed send falls back to standard output. The text is taken from record, since entry has
    // been moved from.
    if (!sender_.send(std::move(entry))) {
        std::printf("DfDataloader | %s | %s\n", level_name(record.level), record.message.c_str());
        std::fflush(stdout);
    }
}

void init_logger(std::unique_ptr<DfLogger> logger, Level level) {
    static std::once_flag loggerInit;
    // Concurrent first callers wait here until one of them has installed its logger and set the
    // level.
    std::call_once(loggerInit, [&] {
        if (!set_logger(std::move(logger))) fatal("Could not set logger");
        set_max_level(level);
    });
}

}  // namespace df::log
