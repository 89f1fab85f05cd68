// The call application's process entry.

#include "call/run.hpp"

int main(int argc, char** argv) {
  const auto options = call::parse_arguments(argc, argv);
  if (!options) return 2;
  return call::run(*options);
}
