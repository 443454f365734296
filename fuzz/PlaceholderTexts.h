#pragma once

// The texts the framework gives values that have none of their own, which must never reach a
// file, the saved state or the page unless the page itself sent them.

#include "PresetNameModel.h"

#include <juce_core/juce_core.h>

#include <cstring>

namespace velmorafuzz
{

/** juce::var's text of an object ("Object 0x" and its address) and of an array. A function's
    and binary data's have texts of their own too, but JSON holds neither. */
inline const juce::StringArray& placeholderTexts()
{
    static const juce::StringArray texts { "Object 0x", "[Array]" };
    return texts;
}

/** Whether a text holds another as it stands, or once the characters a stored name loses
    (those below 32, and 127) are gone: "[Ar\x7fray]" is stored as "[Array]". */
inline bool containsEvenWithoutControls (const juce::String& haystack, const juce::String& text)
{
    return haystack.contains (text) || withoutControls (haystack).contains (text);
}

/** Whether a string anywhere in the value, or a key, holds the text (see above). */
inline bool holdsText (const juce::var& value, const juce::String& text)
{
    if (value.isString())
        return containsEvenWithoutControls (value.toString(), text);

    if (auto* object = value.getDynamicObject())
    {
        for (const auto& member : object->getProperties())
            if (containsEvenWithoutControls (member.name.toString(), text) || holdsText (member.value, text))
                return true;
    }
    else if (auto* array = value.getArray())
    {
        for (const auto& element : *array)
            if (holdsText (element, text))
                return true;
    }

    return false;
}

/** The placeholder texts the page sent itself, somewhere in its calls: those may come back. */
inline juce::StringArray placeholdersSent (const juce::var& calls)
{
    juce::StringArray sent;

    for (const auto& text : placeholderTexts())
        if (holdsText (calls, text))
            sent.add (text);

    return sent;
}

/** The first placeholder text in the bytes, read as UTF-8, that the page did not send; empty
    when there is none. */
inline juce::String placeholderIn (const void* data, size_t size, const juce::StringArray& sent)
{
    const auto* begin = static_cast<const char*> (data);

    for (const auto& text : placeholderTexts())
    {
        if (sent.contains (text))
            continue;

        const auto* needle = text.toRawUTF8();
        const auto length = std::strlen (needle);

        for (size_t i = 0; i + length <= size; ++i)
            if (std::memcmp (begin + i, needle, length) == 0)
                return text;
    }

    return {};
}

inline juce::String placeholderIn (const juce::String& text, const juce::StringArray& sent)
{
    return placeholderIn (text.toRawUTF8(), text.getNumBytesAsUTF8(), sent);
}

} // namespace velmorafuzz
