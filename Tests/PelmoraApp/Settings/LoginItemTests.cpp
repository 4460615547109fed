// Launch at login: the autostart entry written, read back and removed in real
// files, with Exec quoted so that any program path survives the desktop's reading.
#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>

#include <filesystem>
#include <fstream>

#include "PelmoraApp/Settings/LoginItem.h"
#include "Support/TemporaryDirectory.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using Status = LoginItem::Status;

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

void writeFile(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_read |
                                                                                  fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, perms);
}

fs::path executable(const fs::path& path) {
  writeFile(path, "#!/bin/sh\n", fs::perms::owner_all);
  return path;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LoginItemExec, QuotesEveryProgramPathSoThatItReadsBackUnchanged) {
  // The file holds the quoting with the string escapes on top: a backslash in
  // the path is four in the file, a quote two backslashes and the quote.
  const struct {
    QString program;
    QString written;  // empty: only the round trip is checked
  } cases[] = {
      {"/opt/Pelmora.app/Contents/MacOS/Pelmora", R"("/opt/Pelmora.app/Contents/MacOS/Pelmora")"},
      {"/home/an user/Pel mora", R"("/home/an user/Pel mora")"},
      {R"(/x/"quoted")", R"("/x/\\"quoted\\"")"},
      {"/x/$HOME`id`", R"("/x/\\$HOME\\`id\\`")"},
      {R"(/x/back\slash)", R"("/x/back\\\\slash")"},
      {"/x/100%/p %u", R"("/x/100%%/p %%u")"},
      {"/x/new\nline\ttab\rret", R"("/x/new\nline\ttab\rret")"},
      {"/x/'single' ;&|<>~#*?()=", R"("/x/'single' ;&|<>~#*?()=")"},
      {QString::fromUtf8("/x/ünï cødé/Pelmora"), QString::fromUtf8(R"("/x/ünï cødé/Pelmora")")},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    const QString value = LoginItem::execValue({c.program});
    EXPECT_EQ(value, c.written) << c.program.toStdString();
    EXPECT_FALSE(value.contains(u'\n') || value.contains(u'\t') || value.contains(u'\r')) << "one line";
    const auto back = LoginItem::execArguments(value);
    ASSERT_TRUE(back) << value.toStdString();
    EXPECT_EQ(*back, QStringList{c.program}) << value.toStdString();
  }
  // Several arguments stay apart.
  const QStringList several{"/a b/p", "--flag", "x\"y"};
  EXPECT_EQ(LoginItem::execArguments(LoginItem::execValue(several)), several);
}

TEST(LoginItemExec, ReadsTheFormsOtherProgramsWrite) {
  const struct {
    QString value;
    std::optional<QStringList> arguments;
  } cases[] = {
      {"/usr/bin/pelmora %U", QStringList{"/usr/bin/pelmora"}},
      {R"("/a b/p" --flag)", QStringList{"/a b/p", "--flag"}},
      {"pelmora", QStringList{"pelmora"}},
      {"  /p   -x  ", QStringList{"/p", "-x"}},
      {"/p %%u", QStringList{"/p", "%u"}},
      // \s is a string escape: undone first, the space then parts the arguments.
      {R"(/with\sspace)", QStringList{"/with", "space"}},
      {R"("unterminated)", std::nullopt},
      {"", QStringList{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoginItem::execArguments(c.value), c.arguments) << c.value.toStdString();
  }
}

class LoginItemFiles : public ::testing::Test {
 protected:
  testing::TemporaryDirectory directory;
  fs::path entry = directory.path() / "config" / "autostart" / "pelmora.desktop";
  fs::path program = executable(directory.path() / "Pel mora $x" / "Pelmora");
};

TEST_F(LoginItemFiles, RegisterWritesAnEntryForTheProgramAndUnregisterRemovesIt) {
  const LoginItem item(q(entry), q(program));
  EXPECT_EQ(item.status(), Status::notRegistered);
  item.registerItem();
  ASSERT_TRUE(fs::exists(entry));
  const std::string text = readFile(entry);
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=" + LoginItem::execValue({q(program)}).toStdString() + "\n"), std::string::npos) << text;
  EXPECT_EQ(item.status(), Status::enabled);

  // Registering again rewrites the one entry.
  item.registerItem();
  EXPECT_EQ(item.status(), Status::enabled);
  EXPECT_EQ(readFile(entry), text);

  item.unregisterItem();
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(item.status(), Status::notRegistered);
  EXPECT_NO_THROW(item.unregisterItem()) << "an entry that is not there is no failure";
}

// The entry is read back as the desktop reads it: the file's string escapes
// undone once, then the quoting. Undone twice, a program path whose
// backslashes the quoting doubled would lose them, and one with a quote would
// break its quoting.
TEST_F(LoginItemFiles, TheEntryOfAnyProgramPathReadsBackAsThatProgram) {
  const std::string folders[] = {
      "with spaces", R"(a "quoted" name)", "100% and %u", R"(back\slash)", R"(two\\backslashes)",
      R"(back\"quote)", "$HOME `id`",
  };
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    const LoginItem item(q(entry), q(executable(directory.path() / folder / "Pelmora")));
    item.registerItem();
    EXPECT_EQ(item.status(), Status::enabled);
  }
  // An entry written for the path with its backslashes doubled names another
  // program, which is not there.
  executable(directory.path() / R"(one\backslash)" / "Pelmora");
  LoginItem(q(entry), q(directory.path() / R"(one\\backslash)" / "Pelmora")).registerItem();
  EXPECT_EQ(LoginItem(q(entry), q(program)).status(), Status::notFound);
}

TEST_F(LoginItemFiles, StatusIsWhatTheDesktopWouldDoWithTheEntry) {
  const LoginItem item(q(entry), q(program));
  const std::string exec = "Exec=" + LoginItem::execValue({q(program)}).toStdString() + "\n";
  const struct {
    const char* name;
    std::string text;
    Status status;
  } cases[] = {
      {"ours", "[Desktop Entry]\nType=Application\n" + exec, Status::enabled},
      {"comments and spaces", "# made by hand\n\n[Desktop Entry]\nName=P\nExec = " +
                                  LoginItem::execValue({q(program)}).toStdString() + "\n",
       Status::enabled},
      {"a program on the PATH", "[Desktop Entry]\nExec=sh -c true\n", Status::enabled},
      {"hidden", "[Desktop Entry]\n" + exec + "Hidden=true\n", Status::notRegistered},
      {"switched off in the desktop's settings", "[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=false\n",
       Status::notRegistered},
      {"hidden as 1", "[Desktop Entry]\n" + exec + "Hidden=1\n", Status::notRegistered},
      // Of a repeated key the last counts, as GLib's key-file reader has it.
      {"a later Exec names ours", "[Desktop Entry]\nExec=\"/nowhere/Pelmora\"\n" + exec, Status::enabled},
      {"a later Exec names another", "[Desktop Entry]\n" + exec + "Exec=\"/nowhere/Pelmora\"\n", Status::notFound},
      {"hidden after all", "[Desktop Entry]\n" + exec + "Hidden=false\nHidden=true\n", Status::notRegistered},
      {"the main group again", "[Desktop Entry]\nExec=\"/nowhere/Pelmora\"\n[Other]\nX=1\n[Desktop Entry]\n" + exec,
       Status::enabled},
      {"a line the reader refuses", "[Desktop Entry]\n" + exec + "not a key\n", Status::notRegistered},
      {"no main group", "[Other]\n" + exec, Status::notRegistered},
      {"Exec only in another group", "[Desktop Entry]\nName=P\n[Desktop Action x]\n" + exec, Status::notFound},
      {"a program that is gone", "[Desktop Entry]\nExec=\"/nowhere/Pelmora\"\n", Status::notFound},
      {"broken quoting", "[Desktop Entry]\nExec=\"/nowhere\n", Status::notFound},
  };
  for (const auto& c : cases) {
    writeFile(entry, c.text);
    EXPECT_EQ(item.status(), c.status) << c.name;
  }
  // A file that is not executable starts nothing.
  writeFile(entry, "[Desktop Entry]\n" + exec);
  fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(item.status(), Status::notFound);
}

TEST_F(LoginItemFiles, FailuresCarryTheSystemsDescriptionAndChangeNothing) {
  // The autostart folder's place is taken by a file: the entry cannot be written.
  writeFile(entry.parent_path(), "not a folder");
  const LoginItem item(q(entry), q(program));
  try {
    item.registerItem();
    ADD_FAILURE() << "registering succeeded";
  } catch (const LoginItemError& error) {
    EXPECT_FALSE(std::string(error.what()).empty());
  }
  EXPECT_TRUE(fs::is_regular_file(entry.parent_path()));
  EXPECT_EQ(item.status(), Status::notRegistered);

  // An entry that is a folder with something in it cannot be removed.
  const fs::path folderEntry = directory.path() / "other" / "pelmora.desktop";
  writeFile(folderEntry / "inside", "x");
  EXPECT_THROW(LoginItem(q(folderEntry), q(program)).unregisterItem(), LoginItemError);
}

TEST(LoginItemPlace, FollowsXdgConfigHome) {
  testing::TemporaryDirectory directory;
  const QByteArray before = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(directory.path().string()));
  EXPECT_EQ(LoginItem::standardEntryPath(), q(directory.path() / "autostart" / "pelmora.desktop"));
  if (before.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", before);
  }
}

}  // namespace
}  // namespace pelmora
