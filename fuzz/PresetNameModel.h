#pragma once

// What the page's preset names are promised to become when they are stored.

#include <juce_core/juce_core.h>

namespace velmorafuzz
{

/** The text without the code points a stored name loses: those below 32, and 127. */
inline juce::String withoutControls (const juce::String& text)
{
    juce::String kept;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (const auto c = p.getAndAdvance(); c >= 32 && c != 127)
            kept += juce::String::charToString (c);

    return kept;
}

/** A preset name as the page's names are promised to be stored: code points below 32 and 127
    gone, white space trimmed from both ends, then the first 40 code points. */
inline juce::String expectedPresetName (const juce::String& name)
{
    return withoutControls (name).trim().substring (0, 40);
}

} // namespace velmorafuzz
