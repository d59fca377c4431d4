#pragma once
// The id of the bypass parameter the kit adds for the host beside the plug-in's own parameters,
// far above any index of theirs.

#include "platform/vst3/Base.h"

namespace kit {

inline constexpr vst3::ParamID kHostBypassParamId = 65536;

}  // namespace kit
