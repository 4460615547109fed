#pragma once

#include <QString>

#include <optional>

// The English text the user copies for a new agent: where the documentation
// is, the server fingerprint to expect, the client profile, and the two
// command lines of pelmora-agent (pin the server, then ask to be paired). It is
// never translated: an agent reads it, not the user.
namespace pelmora::AgentClientCommand {

// http://127.0.0.1:38423/docs/agent_auth.md; the same text for the whole run.
const QString& documentationURL();

// Where the agent client can be found.
struct ClientLocations {
  // The application bundle (the directory that holds Contents/MacOS) when the
  // running program lives in one.
  std::optional<QString> bundle;
  // The directory of the running program.
  QString programDirectory;
  // The build tree this program was built in, for the development fallback.
  QString buildDirectory;
};

// The locations for a program at `programPath` (a bundle when it lies in
// <bundle>/Contents/MacOS), with this build's tree.
ClientLocations locationsOf(const QString& programPath);
// The locations of the running application.
ClientLocations runningLocations();

// The text that starts both commands: the bundle's Contents/MacOS/pelmora-agent,
// else the pelmora-agent beside the running program, each in shell quotes and
// only when it is an executable file; else a command line that builds the
// client in its build tree and runs it. Looks at the file system on every call.
QString clientCommand(const ClientLocations& locations);

// The instruction text, fourteen lines without a line feed at the end. The
// name, profile and fingerprint are inserted as given (the page passes a
// trimmed, valid name and its 8-digit profile).
QString pairingInstructions(const QString& name, const QString& profile, const QString& serverFingerprint);
// The same with a given client command (tests).
QString pairingInstructions(const QString& name, const QString& profile, const QString& serverFingerprint,
                            const QString& clientCommand);

// 'text' for a POSIX shell: every single quote becomes '\''.
QString shellQuoted(const QString& text);
// "text" as a string literal: backslash, double and single quote escaped with
// a backslash; NUL, tab, line feed and carriage return as \0 \t \n \r; the
// other characters below U+0020 and U+007F as \u{XX}.
QString quotedLiteral(const QString& text);

}  // namespace pelmora::AgentClientCommand
