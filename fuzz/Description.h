#pragma once

// Inputs of any size from short ones: compact descriptions that a target expands into text of up
// to megabytes, and a writer of them for the seeds.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace velmorafuzz
{

/** Inputs of any size from short ones. An input whose first byte is 0 is a description, which
    expands into the bytes the target reads; any other input is those bytes itself. In a
    description:
        1 n0 n1 n2 L body   the body's L bytes (fewer when the input ends first), itself a
                            description, expanded n0 + 256 n1 + 65536 n2 times;
        2                   the number of the innermost repetition under way, in decimal;
        3 b                 the byte b as it is;
    and any other byte stands for itself. The expansion ends at limit bytes, or after limit
    repetitions. So a few dozen
    bytes describe a document of megabytes near any bound (thousands of distinct keys, long
    values, many references), which mutating the text byte by byte never comes near. */
class Description
{
public:
    static std::string expand (const uint8_t* data, size_t size, size_t limit)
    {
        if (! isDescription (data, size))
            return std::string (reinterpret_cast<const char*> (data), size);

        Description d (limit);
        d.run (data + 1, size - 1, 0, 0);
        return std::move (d.out);
    }

    static bool isDescription (const uint8_t* data, size_t size)   { return size > 0 && data[0] == 0; }

private:
    explicit Description (size_t limitToUse) : limit (limitToUse) {}

    void run (const uint8_t* data, size_t size, juce::uint32 index, int level)
    {
        for (size_t i = 0; i < size && out.size() < limit;)
        {
            const auto b = data[i++];

            if (b == 1 && level < 8)
            {
                juce::uint32 count = 0;

                for (int k = 0; k < 3 && i < size; ++k)
                    count |= (juce::uint32) data[i++] << (8 * k);

                const size_t length = i < size ? std::min ((size_t) data[i], size - i - 1) : 0;
                i += i < size ? 1 : 0;

                // Repetitions of nothing add nothing: each one counts against a budget of its own.
                for (juce::uint32 n = 0; n < count && out.size() < limit && length > 0 && steps++ < limit; ++n)
                    run (data + i, length, n, level + 1);

                i += length;
            }
            else if (b == 2)
            {
                out += std::to_string (index);
            }
            else if (b == 3 && i < size)
            {
                out += (char) data[i++];
            }
            else
            {
                // A run of plain bytes at once, up to the next one that means more.
                const auto* next = std::find_if (data + i, data + size, [] (uint8_t c) { return c >= 1 && c <= 3; });
                out += (char) b;
                out.append (reinterpret_cast<const char*> (data + i), (size_t) (next - (data + i)));
                i = (size_t) (next - data);
            }
        }

        if (out.size() > limit)
            out.resize (limit);
    }

    const size_t limit;
    size_t steps = 0;
    std::string out;
};

/** Writes a description (see Description): text, numbers of repetitions, repetitions. */
class DescriptionWriter
{
public:
    DescriptionWriter()                                 { bytes.push_back (0); }

    DescriptionWriter& text (const std::string& s)      { for (auto c : s) literal ((uint8_t) c); return *this; }
    DescriptionWriter& number()                         { bytes.push_back (2); return *this; }

    DescriptionWriter& repeat (juce::uint32 count, const DescriptionWriter& body)
    {
        jassert (body.bytes.size() - 1 <= 255 && count < (1u << 24));
        bytes.push_back (1);

        for (int k = 0; k < 3; ++k)
            bytes.push_back ((uint8_t) (count >> (8 * k)));

        bytes.push_back ((uint8_t) (body.bytes.size() - 1));
        bytes.insert (bytes.end(), body.bytes.begin() + 1, body.bytes.end());
        return *this;
    }

    DescriptionWriter& repeat (juce::uint32 count, const std::string& body)
    {
        return repeat (count, DescriptionWriter().text (body));
    }

    juce::MemoryBlock block() const     { return { bytes.data(), bytes.size() }; }

private:
    void literal (uint8_t b)
    {
        if (b <= 3)
            bytes.push_back (3);

        bytes.push_back (b);
    }

    std::vector<uint8_t> bytes;
};

} // namespace velmorafuzz
