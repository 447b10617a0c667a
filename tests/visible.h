// Bytes that the code under test wrote, as the tests show them in their messages.

#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

// GoogleTest escapes control bytes in a string itself, as \n or \xNN, but where a string also
// holds bytes above 0x7f that make valid UTF-8 it prints it once more "As Text", raw: the code's
// line feeds then start lines of the message that could read as GoogleTest's own report. So each
// byte above 0x7f is written <NN> in hexadecimal, and so is <, so that no two strings show alike.
inline std::string visible(std::string_view bytes)
{
    constexpr std::array<char, 16> kDigits{'0', '1', '2', '3', '4', '5', '6', '7',
                                           '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::string shown;
    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        if (code > 0x7fU || byte == '<') {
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
