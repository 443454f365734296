#pragma once

// Answers to the update check, each under the read cap, that the framework's own reading of bytes
// into text gets wrong: their malformed and zero bytes reach its JSON parser past the screen in
// front of it, or its reader runs past the end of the bytes.
#include <juce_core/juce_core.h>

#include <vector>

namespace velmora::test
{

struct BrokenAnswer
{
    const char* what;
    juce::MemoryBlock body;
    const char* error;      // what a check that reads it reports
};

inline juce::MemoryBlock bytesFrom (std::initializer_list<juce::uint8> bytes)
{
    return { bytes.begin(), bytes.size() };
}

inline std::vector<BrokenAnswer> brokenAnswers()
{
    // A bracket, a stray lead byte and a zero byte, then 65000 brackets: the parser nests once
    // for each until the check thread's stack runs out.
    auto deep = bytesFrom ({ '[', 0xCA, 0x00 });
    juce::MemoryBlock brackets (65000);
    brackets.fillWith ('[');
    deep.append (brackets.getData(), brackets.getSize());

    // The same way in, then an integer that overflows the parser's number reader.
    auto longNumber = bytesFrom ({ '[', 0xCA, 0x00 });
    longNumber.append ("[99999999999999999999999]", 25);

    return {
        { "deep nesting after a stray byte and a zero byte", deep, "not a JSON object" },
        { "a long integer after a stray byte and a zero byte", longNumber, "not a JSON object" },
        { "a UTF-8 byte-order mark alone", bytesFrom ({ 0xEF, 0xBB, 0xBF }), "empty answer" },
    };
}

} // namespace velmora::test
