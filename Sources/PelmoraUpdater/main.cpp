/*
 * Hands the arguments after the program name, skipping argv[0] only when argc is above zero, to
 * the updater's run and exits with its status.
 */
#include <string>
#include <vector>

#include "PelmoraUpdater/AppUpdater.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return pelmora::AppUpdater::run(arguments);
}
