#include "platform/kit/IParam.h"

#include <charconv>
#include <cmath>
#include <string>

namespace kit {

void IParam::InitBool(const char* name, bool defaultValue, const char* label, int flags, const char* group,
                      const char* offText, const char* onText) {
    mType = kTypeBool;
    mName = name;
    mLabel = label;
    mGroup = group;
    mOffText = offText;
    mOnText = onText;
    mDefault = defaultValue ? 1.0 : 0.0;
    mMin = 0.0;
    mMax = 1.0;
    mStep = 1.0;
    mFlags = flags;
    mValue.store(mDefault);
}

void IParam::InitDouble(const char* name, double defaultValue, double minValue, double maxValue, double step,
                        const char* label, int flags, const char* group) {
    mType = kTypeDouble;
    mName = name;
    mLabel = label;
    mGroup = group;
    mMin = minValue;
    mMax = maxValue;
    mStep = step;
    mFlags = flags;
    mDefault = defaultValue;
    mValue.store(mDefault);
}

double IParam::Constrain(double value) const {
    if (mType == kTypeBool) value = value >= 0.5 ? 1.0 : 0.0;
    if (value < mMin) value = mMin;
    if (value > mMax) value = mMax;
    return value;
}

void IParam::Set(double value) {
    if (!std::isfinite(value)) return;
    mValue.store(Constrain(value), std::memory_order_relaxed);
}

double IParam::ToNormalized(double value) const {
    if (mMax <= mMin) return 0.0;
    const double n = (Constrain(value) - mMin) / (mMax - mMin);
    return n < 0.0 ? 0.0 : (n > 1.0 ? 1.0 : n);
}

double IParam::FromNormalized(double normalized) const {
    if (!std::isfinite(normalized)) return normalized;
    if (normalized < 0.0) normalized = 0.0;
    if (normalized > 1.0) normalized = 1.0;
    double value = mMin + normalized * (mMax - mMin);
    // Hosts may keep normalized values in single precision and send back what they stored: -6 dB
    // returns as -6.0000014. A value that close to a step (within a 2^-24 part of the range) is
    // that step, so a value sent back unchanged is unchanged; values between steps stay as sent.
    if (mType != kTypeBool && mStep > 0.0) {
        constexpr double kSinglePrecisionPart = 1.0 / 16777216.0;
        const double onStep = std::round(value / mStep) * mStep;
        if (std::fabs(value - onStep) <= (mMax - mMin) * kSinglePrecisionPart) value = onStep;
    }
    return Constrain(value);
}

std::string IParam::GetDisplay(double value) const {
    if (mType == kTypeBool) return value >= 0.5 ? mOnText : mOffText;
    int decimals = 0;
    for (double s = mStep; decimals < 6 && std::fabs(s - std::round(s)) > 1e-9; s *= 10.0) ++decimals;
    // std::to_chars and std::from_chars never read the process locale, which hosts often set to
    // one with a decimal comma.
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    const std::string shown = written.ec == std::errc() ? std::string(text, written.ptr) : std::string("0");
    return mLabel.empty() ? shown : shown + " " + mLabel;
}

bool IParam::ParseDisplay(const std::string& text, double& value) const {
    if (mType == kTypeBool) {
        if (text == mOnText) {
            value = 1.0;
            return true;
        }
        if (text == mOffText) {
            value = 0.0;
            return true;
        }
    }
    // A comma reads as the decimal point, whichever the user typed.
    std::string number = text;
    for (char& c : number)
        if (c == ',') c = '.';
    const char* first = number.data();
    const char* last = first + number.size();
    while (first < last && (*first == ' ' || *first == '\t')) ++first;
    if (first + 1 < last && *first == '+' && first[1] != '-') ++first;
    double v = 0.0;
    const auto read = std::from_chars(first, last, v, std::chars_format::general);
    if (read.ec != std::errc() || read.ptr == first || !std::isfinite(v)) return false;
    value = Constrain(v);
    return true;
}

}  // namespace kit
