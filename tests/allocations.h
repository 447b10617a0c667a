// How many times the test program has asked operator new for memory.

#pragma once

// Counted by this program's own operator new, which every new expression and every standard
// container and stream of the program's reaches.
long long allocationsSoFar();
