#pragma once

#include <KeyboardLayout.h>

#include <map>
#include <utility>
#include <vector>

namespace testsupport
{

/** A keyboard layout that types what a test told it to, and remembers what it was asked. */
class FakeKeyboardLayout final : public velmora::platform::KeyboardLayout
{
public:
    void set (int scanCode, bool shift, char32_t character)    { characters[{ scanCode, shift }] = character; }

    char32_t altGrCharacter (int scanCode, bool shift) override
    {
        asked.emplace_back (scanCode, shift);
        const auto found = characters.find ({ scanCode, shift });
        return found != characters.end() ? found->second : 0;
    }

    std::vector<std::pair<int, bool>> asked;

private:
    std::map<std::pair<int, bool>, char32_t> characters;
};

} // namespace testsupport
