/*
 * Checks DetachedProcess::start. The program must receive its arguments unchanged and run in a new
 * session. A program that cannot be executed must raise ExecError in the caller.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "Support/TemporaryDirectory.h"
#include "Support/TestBundle.h"
#include "VostrandCore/Update/DetachedProcess.h"

using namespace vostrand;
using namespace pelmora::testing;
namespace fs = std::filesystem;

namespace {

// Writes a /bin/sh script to path and sets its mode, 0755 unless a test asks otherwise.
fs::path script(const fs::path& path, const std::string& body, fs::perms mode = fs::perms(0755)) {
  writeTextFile(path, "#!/bin/sh\n" + body);
  fs::permissions(path, mode);
  return path;
}

}  // namespace

TEST(DetachedProcessTest, RunsTheProgramInASessionOfItsOwnWithItsArguments) {
  TemporaryDirectory dir;
  const fs::path out = dir.path() / "out";
  // Its arguments one per line, then its session and its parent.
  const fs::path program = script(dir.path() / "program",
                                  "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out.string() +
                                      ".tmp'\n"
                                      "cut -d' ' -f6 /proc/$$/stat >> '" + out.string() + ".tmp'\n"
                                      "mv '" + out.string() + ".tmp' '" + out.string() + "'\n");
  // A path with spaces, an empty string and an option-like word must each arrive as one argument,
  // untouched.
  DetachedProcess::start(program, {"/a path/with spaces", "", "--not-an-option", "1234"});
  // The script writes to a .tmp file and renames it, so all five lines appear at once. Field 6 of
  // /proc/$$/stat is the script's session id, which becomes the last line.
  const std::string text = waitForLines(out, 5);
  const std::string mySession = std::to_string(::getsid(0));
  EXPECT_EQ(text.substr(0, text.rfind('\n', text.size() - 2) + 1), "/a path/with spaces\n\n--not-an-option\n1234\n");
  const std::string session = text.substr(text.rfind('\n', text.size() - 2) + 1);
  EXPECT_NE(session, mySession + "\n") << "a session of its own";
}

TEST(DetachedProcessTest, ReportsAProgramThatCannotBeExecuted) {
  TemporaryDirectory dir;
  const fs::path notExecutable = script(dir.path() / "plain", "exit 0\n", fs::perms(0644));
  const fs::path noInterpreter = dir.path() / "broken";
  writeTextFile(noInterpreter, "#!/nonexistent/interpreter\n");
  fs::permissions(noInterpreter, fs::perms(0755));
  for (const auto& program : {notExecutable, noInterpreter, dir.path() / "missing"}) {
    SCOPED_TRACE(program);
    EXPECT_THROW(DetachedProcess::start(program, {"x"}), DetachedProcess::ExecError);
  }
}
