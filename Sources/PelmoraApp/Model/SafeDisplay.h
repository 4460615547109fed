#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace pelmora::SafeDisplay {

// A name from outside (an agent, an issuer, an imported account) made safe to show:
// control and format characters dropped, white space collapsed to single spaces and
// trimmed, then cut to `limit` user-perceived characters (no ellipsis).
std::string text(std::string_view text, std::int64_t limit);
QString text(const QString& text, std::int64_t limit);
inline std::string text(const char* text, std::int64_t limit) { return SafeDisplay::text(std::string_view(text), limit); }

}  // namespace pelmora::SafeDisplay
