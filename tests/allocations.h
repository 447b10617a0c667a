// How many times the test program has asked operator new for memory, and how much malloc holds.

#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Counted by this program's own operator new, which every new expression and every standard
// container and stream of the program's reaches.
long long allocationsSoFar();

// The bytes that malloc has handed out and not had back, from every thread, where this build can
// tell (operator new's among them, since it takes them from malloc); otherwise why it cannot.
struct MallocInUse {
    std::optional<std::size_t> bytes;
    std::string whyUnseen;
};
MallocInUse mallocInUse();
