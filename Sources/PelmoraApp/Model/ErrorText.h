#pragma once

#include <QString>

#include "VostrandCore/Foundation/Error.h"
#include "VostrandCore/Keychain/KeychainError.h"

// The text a failure shows the user. The core's errors carry a status or a case;
// what the user can do about it is said here, in the interface's words. The
// result is a string-table key (looked up when it is shown, so it follows a
// change of language) or, where it carries a detail, a text already looked up.
namespace pelmora::ErrorText {

QString describe(const vostrand::Error& error);

// A known Secret Service status gives a sentence of what happened and what to
// do; only a status without one keeps its number.
QString keychain(const vostrand::KeychainError& error);

}  // namespace pelmora::ErrorText
