#pragma once
// One host parameter: its description and its current real value (an atomic, so the audio
// thread, the host and the editor can read and write it without locks).

#include <atomic>
#include <string>

namespace kit {

class IParam {
public:
    enum EType { kTypeNone, kTypeBool, kTypeDouble };
    enum EFlags { kFlagsNone = 0, kFlagCannotAutomate = 1 };

    void InitBool(const char* name, bool defaultValue, const char* label = "", int flags = 0,
                  const char* group = "", const char* offText = "off", const char* onText = "on");
    void InitDouble(const char* name, double defaultValue, double minValue, double maxValue, double step,
                    const char* label = "", int flags = 0, const char* group = "");

    EType Type() const { return mType; }
    const char* GetName() const { return mName.c_str(); }
    const char* GetLabel() const { return mLabel.c_str(); }
    double GetDefault() const { return mDefault; }
    double GetMin() const { return mMin; }
    double GetMax() const { return mMax; }
    double GetStep() const { return mStep; }
    int GetFlags() const { return mFlags; }
    bool CanAutomate() const { return !(mFlags & kFlagCannotAutomate); }

    double Value() const { return mValue.load(std::memory_order_relaxed); }
    bool Bool() const { return Value() >= 0.5; }
    double GetNormalized() const { return ToNormalized(Value()); }

    // Stores a real value, clamped to the range (switches rounded first). A value that is not
    // finite is ignored and the previous value kept.
    void Set(double value);
    void SetNormalized(double normalized) { Set(FromNormalized(normalized)); }
    void SetToDefault() { mValue.store(mDefault, std::memory_order_relaxed); }

    double Constrain(double value) const;
    double ToNormalized(double value) const;
    double FromNormalized(double normalized) const;

    // Display text of a real value (switches: their off/on texts; others: as many decimals as the step).
    std::string GetDisplay(double value) const;
    // Parses display text into a real value; false when the text does not read as a value.
    bool ParseDisplay(const std::string& text, double& value) const;

private:
    EType mType = kTypeNone;
    std::string mName, mLabel, mGroup, mOffText, mOnText;
    double mDefault = 0.0, mMin = 0.0, mMax = 1.0, mStep = 1.0;
    int mFlags = 0;
    std::atomic<double> mValue{0.0};
};

}  // namespace kit
