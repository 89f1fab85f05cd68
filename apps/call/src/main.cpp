// The call application's process entry.

#include "call/run.hpp"

int main() { return call::run(); }
