#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "VostrandCore/Foundation/Bytes.h"

namespace vostrand {

// True only when the body is one flat JSON object whose keys are exactly the
// required set: no missing, extra or repeated key, no escaped key, no nested
// object or array, nothing but whitespace after the closing brace. Scalar
// values are not checked here; the decoder does that.
//
// The decoder would quietly ignore unknown keys and take one of two repeated
// ones; the local API refuses such bodies before they reach it.
bool strictFields(ByteView body, const std::vector<std::string_view>& required);

}  // namespace vostrand
