#pragma once

// The bounds the JSON screen documents, counted on a reading of our own, and the framework's
// parser asked, within them, whether it reads a text.

#include "ReferenceJson.h"

#include <TextScreen.h>

#include <juce_core/juce_core.h>

#include <string>

namespace velmorafuzz
{

/** The bounds the JSON screen documents for what it admits, checked on a reading of our own:
    nesting, members, the searches of earlier members they cost, distinct keys and their bytes,
    every member's key bytes, and values. Empty when the text is within all of them; otherwise
    the first one passed, by name. */
inline juce::String boundPassed (const ReferenceJson& reading, int maxDepth)
{
    if (reading.deepest > maxDepth)
        return "nesting of " + juce::String (reading.deepest);

    if (reading.members > velmora::maxJsonMembers)
        return juce::String (reading.members) + " members";

    if (reading.memberSearches > velmora::maxJsonMemberSearches)
        return juce::String ((juce::int64) reading.memberSearches) + " member searches";

    if (reading.rawKeys.size() > (size_t) velmora::maxJsonKeys)
        return juce::String ((juce::int64) reading.rawKeys.size()) + " distinct keys";

    if (reading.keyBytes > velmora::maxJsonKeyBytes)
        return juce::String ((juce::int64) reading.keyBytes) + " bytes of distinct keys";

    if (reading.memberKeyBytes > velmora::maxJsonMemberKeyBytes)
        return juce::String ((juce::int64) reading.memberKeyBytes) + " bytes of members' keys";

    if (reading.nodes > velmora::maxJsonValues)
        return juce::String (reading.nodes) + " values";

    return {};
}

/** The text with every run of ten digits or more cut to its first nine. The framework's parser
    adds up a number's digits in an int64 and an exponent's in an int, which such runs overflow:
    undefined behaviour, which the screen keeps from it. Whether the parser reads a text without
    an error does not depend on how long its runs of digits are, so the shorter text answers
    that for this one. */
inline juce::String withShortDigitRuns (const juce::String& text)
{
    const auto* s = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    std::string out;
    size_t run = 0;

    for (size_t i = 0; i < size; ++i)
    {
        run = s[i] >= '0' && s[i] <= '9' ? run + 1 : 0;

        if (run < 10)
            out += s[i];
    }

    return out.size() == size ? text : juce::String::fromUTF8 (out.data(), (int) out.size());
}

/** Whether the framework's own parser, alone, reads the text without an error. Only for text
    whose reading of our own is within the screen's bounds: beyond them it may recurse without
    end or take minutes. */
inline bool frameworkReads (const juce::String& text)
{
    juce::var ignored;
    return juce::JSON::parse (withShortDigitRuns (text), ignored).wasOk();
}

/** Whether the screen must admit the text: the framework reads it and it is within the screen's
    documented bounds (see boundPassed). Counted first, so a text beyond the bounds never
    reaches the framework's parser. */
inline bool screenMustAdmit (const juce::String& text, int maxDepth)
{
    const ReferenceJson counted (text, ReferenceJson::Mode::countOnly);
    return counted.valid && boundPassed (counted, maxDepth).isEmpty() && frameworkReads (text);
}

} // namespace velmorafuzz
