#pragma once

// Bytes decoded into text by the rules the product's readers document, with glibc's iconv as the
// decoder: only the steps iconv has no word for are ours (where UTF-16 is chosen, the byte-order
// marks, the cut at a zero character, and what becomes of the five bytes Windows-1252 leaves
// undefined).

#include <juce_core/juce_core.h>

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace velmorafuzz
{

namespace detail
{
    /** One iconv conversion into UTF-32 (in this machine's byte order), opened once for the
        process: the targets run on one thread. */
    class ToCodePoints
    {
    public:
        explicit ToCodePoints (const char* from) : descriptor (iconv_open ("UTF-32LE", from))
        {
            if (descriptor == (iconv_t) -1)
            {
                std::fprintf (stderr, "iconv cannot convert from %s\n", from);
                std::abort();
            }
        }

        /** The code points of the bytes; nothing when iconv finds a sequence invalid or cut short.
            With undefinedByte, a byte iconv calls invalid becomes that character instead, and the
            conversion goes on after it. */
        std::optional<std::vector<juce::juce_wchar>> convert (const void* data, size_t size,
                                                              std::optional<juce::juce_wchar> undefinedByte = {}) const
        {
            static_assert (sizeof (juce::juce_wchar) == 4);

            if (size == 0)
                return std::vector<juce::juce_wchar>();

            iconv (descriptor, nullptr, nullptr, nullptr, nullptr);

            // No byte of these encodings makes more than one code point.
            std::vector<juce::juce_wchar> codePoints (size);
            auto* in = const_cast<char*> (static_cast<const char*> (data));
            size_t inLeft = size;
            auto* out = reinterpret_cast<char*> (codePoints.data());
            size_t outLeft = size * sizeof (juce::juce_wchar);

            for (;;)
            {
                const auto result = iconv (descriptor, &in, &inLeft, &out, &outLeft);
                const auto error = errno;

                if (result != (size_t) -1)
                    break;

                if (error != EILSEQ || ! undefinedByte.has_value() || inLeft == 0 || outLeft < sizeof (juce::juce_wchar))
                    return std::nullopt;

                const juce::juce_wchar replacement = (juce::juce_wchar) juce::ByteOrder::swapIfBigEndian ((juce::uint32) *undefinedByte);
                std::memcpy (out, &replacement, sizeof (replacement));
                out += sizeof (replacement);
                outLeft -= sizeof (replacement);
                ++in;
                --inLeft;
            }

            codePoints.resize ((size_t) (reinterpret_cast<juce::juce_wchar*> (out) - codePoints.data()));

            for (auto& c : codePoints)
                c = (juce::juce_wchar) juce::ByteOrder::swapIfBigEndian ((juce::uint32) c);

            return codePoints;
        }

    private:
        iconv_t descriptor;
    };

    inline const ToCodePoints& fromUtf8()           { static const ToCodePoints c ("UTF-8");        return c; }
    inline const ToCodePoints& fromUtf16Le()        { static const ToCodePoints c ("UTF-16LE");     return c; }
    inline const ToCodePoints& fromUtf16Be()        { static const ToCodePoints c ("UTF-16BE");     return c; }
    inline const ToCodePoints& fromWindows1252()    { static const ToCodePoints c ("WINDOWS-1252"); return c; }

    inline juce::String textOf (std::vector<juce::juce_wchar> codePoints)
    {
        codePoints.push_back (0);
        return juce::String (juce::CharPointer_UTF32 (codePoints.data()));
    }
}

/** The code points of UTF-8 as iconv reads it: shortest forms, no surrogates, nothing beyond
    U+10FFFF, no sequence cut short; nothing where the bytes break it. */
inline std::optional<std::vector<juce::juce_wchar>> utf8CodePoints (const char* text, size_t size)
{
    return detail::fromUtf8().convert (text, size);
}

inline bool isStrictUtf8 (const char* text, size_t size)
{
    return utf8CodePoints (text, size).has_value();
}

/** The text of bytes that are UTF-8 as iconv reads them; nothing where it refuses them, and for
    a U+0000, which no juce::String can hold. A byte-order mark stays, as U+FEFF. */
inline std::optional<juce::String> utf8Text (const void* data, size_t size)
{
    const auto codePoints = utf8CodePoints (static_cast<const char*> (data), size);

    if (! codePoints.has_value() || std::find (codePoints->begin(), codePoints->end(), 0) != codePoints->end())
        return std::nullopt;

    return detail::textOf (*codePoints);
}

/** The character the product's readers give a byte Windows-1252 leaves undefined (0x81, 0x8D,
    0x8F, 0x90, 0x9D): the framework's reading of such a file makes it U+0007, where glibc's
    iconv calls the byte invalid. */
constexpr juce::juce_wchar undefinedWindows1252Character = 0x0007;

/** Bytes from outside as the text the product's readers promise to see in them: UTF-16 in either
    byte order after its byte-order mark, otherwise UTF-8 with or without one, where text that is
    not well-formed UTF-8 reads byte by byte as Windows-1252. The text ends at the first U+0000. */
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

    if (size >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE)))
    {
        // An odd byte is half a unit: the text is not well-formed, whatever stands before it.
        if ((size - 2) % 2 != 0)
            return decoded;

        const auto* units = b + 2;
        const auto count = (size - 2) / 2;
        size_t length = 0;

        while (length < count && (units[2 * length] != 0 || units[2 * length + 1] != 0))
            ++length;

        decoded.endedAtZero = length < count;

        // A surrogate cut off by the zero is half a pair, which iconv refuses as cut short.
        const auto& converter = b[0] == 0xFE ? detail::fromUtf16Be() : detail::fromUtf16Le();

        if (const auto codePoints = converter.convert (units, 2 * length))
            decoded.text = detail::textOf (*codePoints);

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

    if (auto codePoints = utf8CodePoints (text, length))
    {
        decoded.text = detail::textOf (std::move (*codePoints));
        return decoded;
    }

    decoded.readAsWindows1252 = true;
    const auto codePoints = detail::fromWindows1252().convert (text, length, undefinedWindows1252Character);

    // Every byte is either a character of the code page or one it leaves undefined.
    if (! codePoints.has_value() || codePoints->size() != length)
    {
        std::fprintf (stderr, "iconv read %d bytes of Windows-1252 as %d characters\n",
                      (int) length, codePoints.has_value() ? (int) codePoints->size() : -1);
        std::abort();
    }

    decoded.text = detail::textOf (*codePoints);
    return decoded;
}

} // namespace velmorafuzz
