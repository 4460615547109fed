/*
 * Runs one agent command line. Every argument is first repaired to valid UTF-8, then an optional
 * leading "--profile NAME" pair is removed. The first remaining word and the word count then pick
 * a command, and any other shape is a usage error. Commands that send a signed request load the
 * chosen profile's identity first. main turns every escaping exception into one line on err with
 * exit status 1, flushing out first so earlier results stay ahead of the error.
 */
#include "PelmoraAgent/AgentClient.h"

#include <algorithm>
#include <exception>

#include "VostrandCore/Foundation/Unicode.h"

namespace pelmora {

namespace {

// A failure is reported as exactly one line, whatever text the platform gave.
std::string oneLine(std::string text) {
  // Replacing CR as well as LF turns a message like "a\r\nb" into "a  b" on one line.
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

// Command-line words are bytes; like the platform's own argument list, invalid
// UTF-8 sequences are read as U+FFFD so that what is signed is what is sent.
std::string repairedUTF8(const std::string& word) {
  if (vostrand::Unicode::isValidUTF8(word)) return word;
  // Decoding and re-encoding replaces each invalid sequence with U+FFFD, so every word is valid
  // UTF-8 from here on.
  return vostrand::Unicode::encodeUTF8(vostrand::Unicode::decodeUTF8(word));
}

int dispatch(const std::vector<std::string>& arguments, std::ostream& out) {
  Profile profile;
  std::vector<std::string> words;
  words.reserve(arguments.size());
  for (const std::string& word : arguments) words.push_back(repairedUTF8(word));
  if (!words.empty() && words.front() == "--profile") {
    // A name and at least one command word must follow, so "--profile work" alone is a usage
    // error.
    if (words.size() < 3 || !AgentClient::validProfile(words[1])) throw ClientError(ClientError::usage);
    profile = words[1];
    words.erase(words.begin(), words.begin() + 2);
  }
  // A later "--profile", even as an otp purpose, is rejected instead of being read as an ordinary
  // word.
  if (words.empty() || std::find(words.begin(), words.end(), "--profile") != words.end()) {
    throw ClientError(ClientError::usage);
  }

  const std::string& command = words.front();
  const std::size_t count = words.size();

  if ((command == "help" || command == "--help") && count == 1) {
    out << ClientError::description(ClientError::usage) << '\n' << std::flush;
    return 0;
  }
  // "--replace" counts only as the third word; count == 3 then passes replace as true.
  if (command == "pin-server" && (count == 2 || (count == 3 && words[2] == "--replace"))) {
    AgentClient::pinServer(words[1], profile, count == 3, out);
    return 0;
  }
  if (command == "pair" && count == 2) {
    AgentClient::pair(words[1], profile, out);
    return 0;
  }
  if (command == "accounts" && count == 1) {
    const Identity identity = AgentClient::loadIdentity(profile);
    out << AgentClient::signedRequest("accounts", std::nullopt, "Lijst toegestane accounts", identity, profile)
        << '\n'
        << std::flush;
    return 0;
  }
  if (command == "otp" && (count == 2 || count == 3)) {
    const auto accountID = vostrand::UUID::parse(words[1]);
    // A non-UUID account fails as usage before any identity is loaded.
    if (!accountID) throw ClientError(ClientError::usage);
    const std::string purpose = count == 3 ? words[2] : "Aanmelden";
    const Identity identity = AgentClient::loadIdentity(profile);
    out << AgentClient::signedRequest("otp", accountID, purpose, identity, profile) << '\n' << std::flush;
    return 0;
  }
  throw ClientError(ClientError::usage);
}

}  // namespace

bool AgentClient::validProfile(std::string_view name) {
  // Checked per byte, so any non-ASCII byte fails and the limit of 32 counts bytes.
  if (name.empty() || name.size() > 32) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

int AgentClient::main(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  try {
    return dispatch(arguments, out);
  } catch (const std::exception& error) {
    out << std::flush;
    err << oneLine(error.what()) << '\n' << std::flush;
    return 1;
  } catch (...) {
    out << std::flush;
    err << "Onbekende fout." << '\n' << std::flush;
    return 1;
  }
}

}  // namespace pelmora
