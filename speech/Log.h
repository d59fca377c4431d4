// Levelled logging facade of the library: a process-wide maximum level checked before any
// formatting, and one logger that can be installed once per process. Small and our own: the
// library needs only these few rules, no general logging framework.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace df::log {

enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

const char* level_name(Level level);
// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE" in any letter case; anything else is empty.
std::optional<Level> parse_level(std::string_view text);

struct Record {
    Level level = Level::Off;
    std::string_view target;
    std::optional<std::string_view> module_path;
    std::optional<uint32_t> line;
    std::string message;
};

class Logger {
public:
    virtual ~Logger() = default;
    virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void log(const Record& record) = 0;
    virtual void flush() = 0;
};

// True when records of `level` pass the process-wide maximum level.
bool enabled(Level level);
void set_max_level(Level level);
Level max_level();
// Installs the process-wide logger; false when one is already installed.
bool set_logger(std::unique_ptr<Logger> logger);
// Hands one record to the installed logger (if any).
void dispatch(Record record);

// Target and module path of every record the library writes.
inline constexpr std::string_view kRuntimeTarget = "df::runtime";

template <typename... Args>
std::string concat(const Args&... args) {
    std::ostringstream out;
    (out << ... << args);
    return out.str();
}

// `value` with exactly `decimals` decimals ("%.*f").
std::string fixed(double value, int decimals);

}  // namespace df::log

// Formats only when the level passes the facade's maximum level.
#define DF_LOG(level, ...)                                                                           \
    do {                                                                                             \
        if (::df::log::enabled(level)) {                                                             \
            ::df::log::dispatch(                                                                     \
                ::df::log::Record{level, ::df::log::kRuntimeTarget, ::df::log::kRuntimeTarget,       \
                                  static_cast<uint32_t>(__LINE__), ::df::log::concat(__VA_ARGS__)}); \
        }                                                                                            \
    } while (0)
#define DF_ERROR(...) DF_LOG(::df::log::Level::Error, __VA_ARGS__)
#define DF_WARN(...) DF_LOG(::df::log::Level::Warn, __VA_ARGS__)
#define DF_INFO(...) DF_LOG(::df::log::Level::Info, __VA_ARGS__)
#define DF_DEBUG(...) DF_LOG(::df::log::Level::Debug, __VA_ARGS__)
#define DF_TRACE(...) DF_LOG(::df::log::Level::Trace, __VA_ARGS__)
