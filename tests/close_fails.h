// What the end-to-end tests and print-backwards-close-fails agree on.

#pragma once

// Its status where it cannot make close(2) fail on this machine: automake's status for a test that
// cannot run here, which the program under test never exits with.
constexpr int kCannotRunHere = 77;
