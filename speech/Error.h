// The library's error value: a context message with the chain of its causes, thrown inside
// the library during model loading and runtime construction and caught at the C interface.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace df {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    Error(const std::string& message, const std::string& cause)
        : std::runtime_error(message), causes_{cause} {}
    Error(const std::string& message, const Error& cause) : std::runtime_error(message) {
        causes_.push_back(cause.what());
        causes_.insert(causes_.end(), cause.causes_.begin(), cause.causes_.end());
    }

    const std::vector<std::string>& causes() const { return causes_; }

    // "message" followed by one "Caused by:" line per cause, outermost first.
    std::string describe() const {
        std::string text = what();
        for (const auto& cause : causes_) text += "\n  Caused by: " + cause;
        return text;
    }

private:
    std::vector<std::string> causes_;
};

}  // namespace df
