// Links the C++ runtime's standard streams into print-backwards-in-c, which sets them up at start
// as the program's runtime does, so that whatever calls a runtime's start-up makes (libstdc++'s
// futex, libc++'s gettid) stand on both sides of the comparison, measured rather than listed.

#include <iostream>

// Referenced rather than called: the reference is what has a static link take in the streams and
// their set-up. The C program never calls it.
std::ostream& printBackwardsInCStreams();
std::ostream& printBackwardsInCStreams()
{
    return std::cout;
}
