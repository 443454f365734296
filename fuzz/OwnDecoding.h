#pragma once

// Bytes decoded into text by the rules the product's readers document, by nothing of theirs.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmorafuzz
{

/** The code points of UTF-8 as the standard has it (shortest forms, no surrogates, nothing
    beyond U+10FFFF), added to codePoints when given; false where the bytes break it. */
inline bool readStrictUtf8 (const char* text, size_t size, std::vector<juce::juce_wchar>* codePoints = nullptr)
{
    const auto* b = reinterpret_cast<const uint8_t*> (text);

    for (size_t i = 0; i < size;)
    {
        const auto lead = b[i];
        const int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;

        if (extra < 0 || i + (size_t) extra >= size)
            return false;

        juce::uint32 code = extra == 0 ? lead : (juce::uint32) (lead & (0x3F >> extra));

        for (int k = 1; k <= extra; ++k)
        {
            if ((b[i + (size_t) k] & 0xC0) != 0x80)
                return false;

            code = (code << 6) | (b[i + (size_t) k] & 0x3F);
        }

        const juce::uint32 shortest[] { 0, 0x80, 0x800, 0x10000 };

        if (code < shortest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;

        if (codePoints != nullptr)
            codePoints->push_back ((juce::juce_wchar) code);

        i += (size_t) extra + 1;
    }

    return true;
}

inline bool isStrictUtf8 (const char* text, size_t size)     { return readStrictUtf8 (text, size); }

/** A byte read as its Windows-1252 character, as the framework reads a file that is not UTF-8:
    0x80 to 0x9F are the code page's own characters, and the five it leaves undefined come out as
    U+0007 there; every other byte is the code point of its value. */
inline juce::juce_wchar windows1252Character (uint8_t b)
{
    static constexpr juce::uint16 from0x80[32] {
        0x20AC, 0x0007, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,     // 80 to 87
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0007, 0x017D, 0x0007,     // 88 to 8F
        0x0007, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,     // 90 to 97
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0007, 0x017E, 0x0178      // 98 to 9F
    };

    return b >= 0x80 && b < 0xA0 ? (juce::juce_wchar) from0x80[b - 0x80] : (juce::juce_wchar) b;
}

/** Bytes from outside as the text the product's readers promise to see in them, read here by
    the rules they document and by nothing of theirs: UTF-16 in either byte order after its
    byte-order mark, otherwise UTF-8 with or without one, where text that is not well-formed
    UTF-8 reads byte by byte as Windows-1252. The text ends at the first U+0000. */
struct DecodedBytes
{
    std::optional<juce::String> text;   // nothing for UTF-16 that is not well-formed
    bool readAsWindows1252 = false;
    bool endedAtZero = false;           // a U+0000 cut the text short of its bytes
};

inline DecodedBytes decodeBytes (const void* data, size_t size)
{
    const auto* b = static_cast<const uint8_t*> (data);
    DecodedBytes decoded;
    std::vector<juce::juce_wchar> codePoints;

    const auto asText = [&]
    {
        codePoints.push_back (0);
        return juce::String (juce::CharPointer_UTF32 (codePoints.data()));
    };

    if (size >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE)))
    {
        const bool bigEndian = b[0] == 0xFE;
        const auto* units = b + 2;
        const auto count = (size - 2) / 2;

        // An odd byte is half a unit: the text is not well-formed, whatever stands before it.
        if ((size - 2) % 2 != 0)
            return decoded;

        const auto unit = [&] (size_t i) -> juce::uint32
        {
            return bigEndian ? (juce::uint32) (units[2 * i] << 8 | units[2 * i + 1])
                             : (juce::uint32) (units[2 * i + 1] << 8 | units[2 * i]);
        };

        for (size_t i = 0; i < count; ++i)
        {
            const auto u = unit (i);

            if (u == 0)
            {
                decoded.endedAtZero = true;
                break;
            }

            if (u >= 0xDC00 && u <= 0xDFFF)
                return decoded;

            if (u >= 0xD800 && u <= 0xDBFF)
            {
                if (i + 1 >= count || unit (i + 1) < 0xDC00 || unit (i + 1) > 0xDFFF)
                    return decoded;

                codePoints.push_back ((juce::juce_wchar) (0x10000 + ((u - 0xD800) << 10) + (unit (++i) - 0xDC00)));
                continue;
            }

            codePoints.push_back ((juce::juce_wchar) u);
        }

        decoded.text = asText();
        return decoded;
    }

    const auto* text = reinterpret_cast<const char*> (b);

    if (size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
    {
        text += 3;
        size -= 3;
    }

    const auto length = (size_t) (std::find (text, text + size, '\0') - text);
    decoded.endedAtZero = length < size;

    if (! readStrictUtf8 (text, length, &codePoints))
    {
        decoded.readAsWindows1252 = true;
        codePoints.clear();

        for (size_t i = 0; i < length; ++i)
            codePoints.push_back (windows1252Character ((uint8_t) text[i]));
    }

    decoded.text = asText();
    return decoded;
}

} // namespace velmorafuzz
