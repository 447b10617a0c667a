// Bytes that the code under test wrote, as the tests show them in their messages.

#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

// Every control character, and every bracket, is written as <NN> in hexadecimal, and so is <. So a
// message shows each byte the code under test wrote, and none of it reads to a person as
// GoogleTest's own report of a skip or a pass; the verdicts themselves come from exit statuses.
inline std::string visible(std::string_view bytes)
{
    constexpr std::array<char, 16> kDigits{'0', '1', '2', '3', '4', '5', '6', '7',
                                           '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::string shown;
    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        if (code < ' ' || code > '~' || byte == '[' || byte == ']' || byte == '<') {
            shown += '<';
            shown += kDigits.at(code / 16U);
            shown += kDigits.at(code % 16U);
            shown += '>';
        } else {
            shown += byte;
        }
    }
    return shown;
}

inline std::vector<std::string> visible(const std::vector<std::string>& pieces)
{
    std::vector<std::string> shown;
    shown.reserve(pieces.size());
    for (const std::string& piece : pieces) {
        shown.push_back(visible(piece));
    }
    return shown;
}
