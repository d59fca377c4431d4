// UTF-8 validation for outside text (paths, archive entry names, version text).
#pragma once

#include <string_view>

namespace df {

bool valid_utf8(std::string_view text);

}  // namespace df
