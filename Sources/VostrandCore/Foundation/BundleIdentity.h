#pragma once

namespace vostrand {

// The application's bundle identifier. It is a constant of the program, never
// read from the running installation: it names the keychain service of every
// item the application keeps.
inline constexpr const char* bundleIdentifier = "org.pelmora.Pelmora";

}  // namespace vostrand
