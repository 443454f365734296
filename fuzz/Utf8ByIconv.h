#pragma once

// Bytes read as UTF-8 by the C library's converter (glibc's iconv), a decoder no one here wrote.

#include <juce_core/juce_core.h>

#include <iconv.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace velmorafuzz
{

/** The text of bytes that are UTF-8 by the standard, as glibc's iconv reads them: nothing where
    it refuses them (an overlong form, a surrogate, a code point beyond U+10FFFF, a stray or
    missing continuation byte, a sequence cut short at the end), and nothing for a U+0000, which
    no juce::String can hold. A byte-order mark stays, as U+FEFF. */
inline std::optional<juce::String> utf8ByIconv (const void* data, size_t size)
{
    const auto converter = ::iconv_open ("UTF-32LE", "UTF-8");

    if (converter == (iconv_t) -1)
        return std::nullopt;

    std::vector<char> out (size * 4 + 4);
    auto* in = const_cast<char*> (static_cast<const char*> (data));
    auto* next = out.data();
    size_t inLeft = size, outLeft = out.size();
    const auto converted = ::iconv (converter, &in, &inLeft, &next, &outLeft);
    ::iconv_close (converter);

    if (converted == (size_t) -1 || inLeft != 0)
        return std::nullopt;

    std::vector<juce::juce_wchar> codePoints;

    for (auto* unit = out.data(); unit < next; unit += 4)
    {
        const auto* b = reinterpret_cast<const juce::uint8*> (unit);
        const auto c = (juce::juce_wchar) (b[0] | b[1] << 8 | b[2] << 16 | (juce::uint32) b[3] << 24);

        if (c == 0)
            return std::nullopt;

        codePoints.push_back (c);
    }

    codePoints.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (codePoints.data()));
}

} // namespace velmorafuzz
