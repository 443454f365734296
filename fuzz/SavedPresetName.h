#pragma once

// The preset name a saved state holds, read from the state's bytes by a reading of our own.

#include "OwnDecoding.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <optional>
#include <vector>

namespace velmorafuzz
{

/** The root element's presetName attribute in a state as the processor saves it: the
    framework's frame (the bytes "VC2!", the text's length as four bytes, least significant
    first, the text, a zero byte) around UTF-8 XML text, whose root start tag is read here
    attribute by attribute, with the references XML has (&amp; &lt; &gt; &quot; &apos; and
    numeric ones, decimal or hexadecimal) replaced. Nothing when the state holds no such
    attribute or is not so made. */
inline std::optional<juce::String> savedPresetName (const juce::MemoryBlock& state)
{
    const auto* bytes = static_cast<const uint8_t*> (state.getData());
    const auto size = state.getSize();

    if (size < 9 || std::memcmp (bytes, "VC2!", 4) != 0)
        return std::nullopt;

    const auto length = (size_t) bytes[4] | (size_t) bytes[5] << 8 | (size_t) bytes[6] << 16 | (size_t) bytes[7] << 24;

    if (length + 9 != size || bytes[size - 1] != 0)
        return std::nullopt;

    const auto codePoints = utf8CodePoints (reinterpret_cast<const char*> (bytes + 8), length);

    if (! codePoints.has_value())
        return std::nullopt;

    const auto& text = *codePoints;

    size_t i = 0;
    const auto at = [&] (size_t k) { return k < text.size() ? text[k] : (juce::juce_wchar) 0; };
    const auto isSpace = [] (juce::juce_wchar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const auto skipSpace = [&] { while (isSpace (at (i))) ++i; };

    // Declarations and processing instructions before the root.
    for (skipSpace(); at (i) == '<' && at (i + 1) == '?'; skipSpace())
    {
        while (i < text.size() && ! (at (i) == '?' && at (i + 1) == '>'))
            ++i;

        i += 2;
    }

    if (at (i) != '<')
        return std::nullopt;

    // The root's name, then its attributes up to the end of its start tag.
    for (++i; i < text.size() && ! isSpace (at (i)) && at (i) != '>' && at (i) != '/'; ++i) {}

    for (;;)
    {
        skipSpace();

        if (i >= text.size() || at (i) == '>' || at (i) == '/')
            return std::nullopt;

        juce::String name;

        for (; i < text.size() && at (i) != '=' && ! isSpace (at (i)); ++i)
            name += juce::String::charToString (at (i));

        skipSpace();

        if (at (i) != '=')
            return std::nullopt;

        ++i;
        skipSpace();
        const auto quote = at (i);

        if (quote != '"' && quote != '\'')
            return std::nullopt;

        juce::String value;

        for (++i; i < text.size() && at (i) != quote; ++i)
        {
            if (at (i) != '&')
            {
                value += juce::String::charToString (at (i));
                continue;
            }

            const auto start = ++i;

            while (i < text.size() && at (i) != ';' && at (i) != quote)
                ++i;

            if (at (i) != ';')
                return std::nullopt;

            juce::String reference;

            for (auto k = start; k < i; ++k)
                reference += juce::String::charToString (at (k));

            juce::juce_wchar c = 0;

            if (reference == "amp")         c = '&';
            else if (reference == "lt")     c = '<';
            else if (reference == "gt")     c = '>';
            else if (reference == "quot")   c = '"';
            else if (reference == "apos")   c = '\'';
            else if (reference.startsWith ("#x") && reference.length() > 2 && reference.substring (2).containsOnly ("0123456789abcdefABCDEF"))
                c = (juce::juce_wchar) reference.substring (2).getHexValue32();
            else if (reference.startsWith ("#") && reference.length() > 1 && reference.substring (1).containsOnly ("0123456789"))
                c = (juce::juce_wchar) reference.substring (1).getIntValue();

            if (c == 0)
                return std::nullopt;

            value += juce::String::charToString (c);
        }

        if (at (i) != quote)
            return std::nullopt;

        ++i;

        if (name == "presetName")
            return value;
    }
}

} // namespace velmorafuzz
