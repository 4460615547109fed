/*
 * Hands the arguments after the program name, with the standard streams, to AgentClient::main and
 * returns its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "PelmoraAgent/AgentClient.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return pelmora::AgentClient::main(arguments, std::cout, std::cerr);
}
