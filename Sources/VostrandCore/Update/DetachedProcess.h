#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// Starting a program that outlives whoever started it: the update installer
// after the application has quit, the application after the installer is done.
namespace vostrand::DetachedProcess {

// The program was found but the system refused to execute it (not executable,
// not a program, missing interpreter); code() holds the reason.
class ExecError : public std::system_error {
 public:
  using std::system_error::system_error;
};

// Runs `program` with `arguments` (after the program name) in a session of
// its own, as a child of no process of ours (it is reparented at once, so it
// leaves no zombie), with its standard streams on /dev/null, "/" as its
// working directory, default signal handling and no other descriptor of this
// process. Returns once the program has been executed. Throws ExecError when
// executing fails, std::system_error when no process can be made.
void start(const std::filesystem::path& program, const std::vector<std::string>& arguments = {});

}  // namespace vostrand::DetachedProcess
