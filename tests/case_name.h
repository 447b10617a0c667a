// How the tests' tables name their cases.

#pragma once

#include <ostream>

// A case prints as its name, in test names and failure messages, where GoogleTest would otherwise
// dump its bytes. It is in the including file's own unnamed namespace, where the case types are,
// so that GoogleTest finds it for each of them; an operator rather than a PrintTo(), which would
// tie with GoogleTest's own template of that name.
namespace {

template <typename Case>
auto operator<<(std::ostream& out, const Case& namedCase) -> decltype(out << namedCase.name)
{
    return out << namedCase.name;
}

}  // namespace
