#pragma once

// A version as the update announcement's rule reads it, by a reader of our own.

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <string>

namespace velmorafuzz
{

using Version = std::array<long, 3>;

/** A version's UTF-8 bytes as the announcement's rule reads them: ASCII white space around (tab,
    line feed, vertical tab, form feed, carriage return, space), an optional v or V, one to three
    parts of ASCII digits up to 1000000 each, joined by dots; parts not given are 0. Nothing
    where the text breaks the rule. */
inline std::optional<Version> versionOf (const juce::String& text)
{
    std::string s = text.toStdString();
    const auto isSpace = [] (char c) { return c == ' ' || (c >= 9 && c <= 13); };

    while (! s.empty() && isSpace (s.front()))
        s.erase (s.begin());

    while (! s.empty() && isSpace (s.back()))
        s.pop_back();

    if (s.empty())
        return std::nullopt;

    if (s[0] == 'v' || s[0] == 'V')
    {
        s.erase (s.begin());

        if (s.empty())
            return std::nullopt;
    }

    Version parts {};
    size_t at = 0;

    for (size_t part = 0; part < 3; ++part)
    {
        const auto start = at;
        long value = 0;

        while (at < s.size() && s[at] >= '0' && s[at] <= '9')
            if ((value = value * 10 + (s[at++] - '0')) > 1000000)
                return std::nullopt;

        if (at == start)
            return std::nullopt;

        parts[part] = value;

        if (at == s.size())
            return parts;

        if (s[at++] != '.' || part == 2)
            return std::nullopt;
    }

    return std::nullopt;
}

} // namespace velmorafuzz
