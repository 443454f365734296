#pragma once

// Mutations of our own that the targets mix with libFuzzer's. Byte-wise mutation almost never
// makes two kinds of input the checks are about: a description's repeat count (three bytes
// that must change together, by an amount that fits the bound it is near) moved to either side
// of a bound, and text right after a JSON document's top-level value (one place among
// thousands), where a zero character or a second value is what a reading of the value alone
// would drop.

#include "Description.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

extern "C" size_t LLVMFuzzerMutate (uint8_t* data, size_t size, size_t maxSize);

namespace velmorafuzz
{

/** Numbers drawn from a mutation's seed, so that a run repeats from its seed. */
class MutationRandom
{
public:
    explicit MutationRandom (unsigned int seed) : state (seed * 2654435761u + 0x9e3779b9u) {}

    juce::uint32 next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

    size_t below (size_t n)     { return n == 0 ? 0 : next() % n; }

private:
    juce::uint32 state;
};

/** libFuzzer's own mutations, and some of the time one of ours: ours(data, size, maxSize,
    random) gives the new size, or 0 when it finds nothing to change or would grow the input
    beyond maxSize, and libFuzzer's then take its place. A description is a few repeats and the
    text around them, which byte-wise mutation mostly breaks: there ours take half of the
    mutations, elsewhere a quarter. */
template <typename OurMutation>
size_t mixedMutation (uint8_t* data, size_t size, size_t maxSize, unsigned int seed, OurMutation&& ours)
{
    const unsigned int share = Description::isDescription (data, size) ? 2 : 4;

    if (seed % share == 0)
    {
        MutationRandom random (seed / share);

        if (const auto mutated = ours (data, size, maxSize, random); mutated > 0)
            return mutated;
    }

    return LLVMFuzzerMutate (data, size, maxSize);
}

//==============================================================================
/** Where a description's repeats are, read as Description::expand reads them. */
class DescriptionLayout
{
public:
    DescriptionLayout (const uint8_t* data, size_t sizeToRead) : size (sizeToRead), unfinished (sizeToRead)
    {
        walk (data, 1, size, 0);
    }

    const size_t size;
    std::vector<size_t> counts;         // the first of each repeat's three count bytes
    std::vector<size_t> cutLengths;     // length bytes that promise more than the input holds
    size_t unfinished;                  // where an operation the input ends inside begins, or size

private:
    // An operation cut short by the end of a repeat's body adds nothing there; only one cut
    // short by the end of the input is unfinished.
    void walk (const uint8_t* data, size_t begin, size_t end, int level)
    {
        for (size_t i = begin; i < end;)
        {
            const auto op = i;
            const auto b = data[i++];

            if (b == 1 && level < 8)
            {
                if (end - i < 4)
                {
                    unfinished = end == size ? op : size;
                    return;
                }

                const auto lengthAt = i + 3;
                const auto length = std::min ((size_t) data[lengthAt], end - lengthAt - 1);
                counts.push_back (i);

                if (data[lengthAt] > length)
                    cutLengths.push_back (lengthAt);

                walk (data, lengthAt + 1, lengthAt + 1 + length, level + 1);

                if (unfinished < size)
                    return;

                i = lengthAt + 1 + length;
            }
            else if (b == 3)
            {
                if (i == end)
                {
                    unfinished = end == size ? op : size;
                    return;
                }

                ++i;
            }
        }
    }
};

/** Where a description's repeat counts stand (their first bytes); none for any other input. */
inline std::vector<size_t> repeatCountsOf (const uint8_t* data, size_t size)
{
    return Description::isDescription (data, size) ? DescriptionLayout (data, size).counts : std::vector<size_t>();
}

/** A repeat count's three bytes, least significant first. */
inline juce::uint64 repeatCountAt (const uint8_t* count)
{
    return count[0] | (juce::uint64) count[1] << 8 | (juce::uint64) count[2] << 16;
}

inline void setRepeatCount (uint8_t* count, juce::uint64 value)
{
    for (int k = 0; k < 3; ++k)
        count[k] = (uint8_t) (value >> (8 * k));
}

/** A repeat of a description, chosen at random, done another number of times: a step up or
    down of any size up to a few times the count (small ones as often as large ones), twice or
    half as many, or the count scaled by a factor between 9/8 and 4 either way. From a
    description near a bound, some land on each side of it. The size stays; 0 when there is no
    repeat. */
inline size_t moveRepeatCount (uint8_t* data, size_t size, MutationRandom& random)
{
    const auto counts = repeatCountsOf (data, size);

    if (counts.empty())
        return 0;

    auto* count = data + counts[random.below (counts.size())];
    const auto was = repeatCountAt (count);
    const juce::uint64 most = (1u << 24) - 1;
    juce::uint64 moved = was;

    switch (random.below (4))
    {
        case 0: case 1:
        {
            size_t bits = 0;

            while ((was >> bits) != 0)
                ++bits;

            const juce::uint64 step = 1 + random.below ((size_t) 1 << random.below (bits + 2));
            moved = random.below (2) == 0 ? was + step : was - std::min (was, step);
            break;
        }

        case 2:     moved = random.below (2) == 0 ? was * 2 : was / 2; break;

        case 3:
        {
            const juce::uint64 eighths = 9 + random.below (24);
            moved = random.below (2) == 0 ? was * eighths / 8 : was * 8 / eighths;
            break;
        }
    }

    moved = std::min (moved, most);

    if (moved == was)
        moved = was == most ? was - 1 : was + 1;

    setRepeatCount (count, moved);
    return size;
}

/** Each repeat of a description done a few times at most: one to eight times, never more than
    before (a repeat done no times stays so). The same make of document, small: read in a
    thousandth of the time of one near the bounds. The size stays; 0 when there is no repeat. */
inline size_t shrinkRepeatCounts (uint8_t* data, size_t size, MutationRandom& random)
{
    const auto counts = repeatCountsOf (data, size);

    if (counts.empty())
        return 0;

    for (const auto at : counts)
    {
        const auto was = repeatCountAt (data + at);
        setRepeatCount (data + at, was == 0 ? 0 : 1 + random.below ((size_t) std::min<juce::uint64> (was, 8)));
    }

    return size;
}

//==============================================================================
namespace detail
{
    /** How an input holds its text: a description (whose text bytes 0 to 3 are escaped), UTF-16
        in either byte order after its mark, or bytes (UTF-8, with or without a mark, or not). */
    struct TextForm
    {
        explicit TextForm (const uint8_t* data, size_t size)
        {
            if (Description::isDescription (data, size))
            {
                described = true;
            }
            else if (size >= 2 && ((data[0] == 0xFE && data[1] == 0xFF) || (data[0] == 0xFF && data[1] == 0xFE)))
            {
                unitBytes = 2;
                bigEndian = data[0] == 0xFE;
                start = 2;
            }
            else if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
            {
                start = 3;
            }
        }

        bool described = false, bigEndian = false;
        size_t unitBytes = 1, start = 0;

        juce::uint32 unitAt (const uint8_t* data, size_t at) const
        {
            return unitBytes == 1 ? data[at] : bigEndian ? (juce::uint32) (data[at] << 8 | data[at + 1])
                                                         : (juce::uint32) (data[at + 1] << 8 | data[at]);
        }

        // Bytes as characters of this form: each a code unit of its own in UTF-16.
        std::string encoded (const std::string& bytes) const
        {
            std::string out;

            for (const auto c : bytes)
            {
                if (described && (uint8_t) c <= 3)
                    out += '\3';

                if (unitBytes == 2 && bigEndian)
                    out += '\0';

                out += c;

                if (unitBytes == 2 && ! bigEndian)
                    out += '\0';
            }

            return out;
        }
    };

    /** Where the input's top-level object or array begins and ends, in bytes, as the screen
        reads it: strings in either quote skipped, brackets counted. The end is the input's own
        when it holds no whole one (or is a description, whose expansion ends there). */
    inline std::pair<size_t, size_t> topLevelValue (const uint8_t* data, size_t size, const TextForm& form)
    {
        if (form.described)
            return { size, size };

        const auto units = (size - form.start) / form.unitBytes;
        const auto unit = [&] (size_t k) { return form.unitAt (data, form.start + k * form.unitBytes); };
        size_t k = 0;

        while (k < units && (unit (k) == ' ' || unit (k) == '\t' || unit (k) == '\r' || unit (k) == '\n'))
            ++k;

        const auto begin = form.start + k * form.unitBytes;

        if (k == units || (unit (k) != '{' && unit (k) != '['))
            return { size, size };

        juce::uint32 quote = 0;

        for (int depth = 0; k < units && unit (k) != 0; ++k)
        {
            const auto c = unit (k);

            if (quote != 0)
            {
                k += c == '\\' ? 1 : 0;
                quote = c == quote ? 0 : quote;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '{' || c == '[')
            {
                ++depth;
            }
            else if ((c == '}' || c == ']') && --depth == 0)
            {
                return { begin, form.start + (k + 1) * form.unitBytes };
            }
        }

        return { size, size };
    }

    template <size_t n>
    const char* oneOf (const char* const (&pieces)[n], MutationRandom& random)
    {
        return pieces[random.below (n)];
    }
}

/** Text put right after the top-level value: a zero character and what may follow it, white
    space, a second value (sometimes a copy of the first), or other text. In UTF-16 input each
    byte of it is a character; in a description it goes at the end of the expansion. 0 when it
    would grow the input beyond maxSize. */
inline size_t addTextAfterValue (uint8_t* data, size_t size, size_t maxSize, MutationRandom& random)
{
    static const char* const spaces[] { " ", "\t", "\n", "\r\n", "\r", "  " };
    static const char* const values[] { "{}", "[]", "0", "-1", "1e400", "\"x\"", "null", "true", "[0]", "{\"A\":{\"mix\":0}}" };
    static const char* const others[] { "x", ",", "}", "]", ":", "/", "//", "/*", "#", "\\", "\xef\xbb\xbf", "\xff", "\xc3\xa9", "\xed\xa0\x80" };

    const detail::TextForm form (data, size);
    auto [valueBegin, valueEnd] = detail::topLevelValue (data, size, form);

    // In a description, first complete what the input ends inside of: a repeat cut short would
    // repeat the new text, an escape or a repeat's header would take its first bytes.
    size_t cut = size;

    if (form.described)
    {
        for (auto end = DescriptionLayout (data, cut).unfinished; end < cut; end = DescriptionLayout (data, cut).unfinished)
            cut = end;

        valueBegin = valueEnd = cut;
    }

    std::string text = random.below (4) == 0 ? detail::oneOf (spaces, random) : "";
    bool copyOfValue = false;

    // Half of them a zero character: the other kinds byte-wise mutation makes now and then.
    switch (random.below (6))
    {
        case 0: case 1: case 2:
            text += '\0';

            switch (random.below (4))
            {
                case 0:     break;
                case 1:     text += detail::oneOf (values, random); break;
                case 2:     text += detail::oneOf (others, random); break;
                default:    copyOfValue = valueBegin < valueEnd; break;
            }
            break;

        case 3:
            for (auto n = 1 + random.below (3); n > 0; --n)
                text += detail::oneOf (spaces, random);
            break;

        case 4:
            copyOfValue = valueBegin < valueEnd && random.below (2) == 0;
            text += copyOfValue ? "" : detail::oneOf (values, random);
            break;

        default:
            text += detail::oneOf (others, random);
            break;
    }

    const auto inserted = form.encoded (text) + (copyOfValue ? std::string (data + valueBegin, data + valueEnd) : "");

    if (cut + inserted.size() > maxSize)
        return 0;

    if (form.described)
    {
        // The repeats the input ended inside now end where it does, before the new text.
        for (const auto at : DescriptionLayout (data, cut).cutLengths)
            data[at] = (uint8_t) (cut - at - 1);
    }

    std::memmove (data + valueEnd + inserted.size(), data + valueEnd, cut - valueEnd);
    std::memcpy (data + valueEnd, inserted.data(), inserted.size());
    return cut + inserted.size();
}

/** A number of a JSON text in UTF-8, outside its strings and not zero, written again as the
    same value with its point moved by up to 40 places either way and its exponent made up for
    it: 1.5 as 0.0015e3 or 1500000e-6. A reader that takes digits and exponent apart, or keeps
    only so many digits, then has to make the same value of them. 0 when the text holds no such
    number, or when the new form would grow the input beyond maxSize. */
inline size_t renotateNumber (uint8_t* data, size_t size, size_t maxSize, MutationRandom& random)
{
    const detail::TextForm form (data, size);

    if (form.described || form.unitBytes != 1)
        return 0;

    // Numbers outside strings: a digit that no letter, digit, point or sign runs into.
    std::vector<std::pair<size_t, size_t>> numbers;
    char quote = 0;

    for (size_t i = form.start; i < size;)
    {
        const auto c = (char) data[i];

        if (quote != 0)
        {
            i += c == '\\' ? 2 : 1;
            quote = c == quote ? 0 : quote;
            continue;
        }

        if (c == '"' || c == '\'')
        {
            quote = c;
            ++i;
            continue;
        }

        const bool joined = i > 0 && (std::isalnum (data[i - 1]) || data[i - 1] == '.' || data[i - 1] == '+');

        if (c < '0' || c > '9' || joined)
        {
            ++i;
            continue;
        }

        auto end = i;

        while (end < size && (std::isdigit (data[end]) || data[end] == '.' || data[end] == 'e' || data[end] == 'E'
                              || ((data[end] == '+' || data[end] == '-') && (data[end - 1] == 'e' || data[end - 1] == 'E'))))
            ++end;

        // A zero reads as zero however it is written: only numbers with another digit count.
        const auto mantissaEnd = std::find_if (data + i, data + end, [] (uint8_t b) { return b == 'e' || b == 'E'; });

        if (std::any_of (data + i, mantissaEnd, [] (uint8_t b) { return b >= '1' && b <= '9'; }))
            numbers.emplace_back (i, end);

        i = end;
    }

    if (numbers.empty())
        return 0;

    const auto [begin, end] = numbers[random.below (numbers.size())];
    const std::string number (data + begin, data + end);
    const auto exponentAt = number.find_first_of ("eE");
    const auto mantissa = number.substr (0, exponentAt);
    const auto point = mantissa.find ('.');

    // One point at most, and an exponent of a few digits: anything else is left to the reader.
    if (std::count (mantissa.begin(), mantissa.end(), '.') > 1)
        return 0;

    long exponent = 0;

    if (exponentAt != std::string::npos)
    {
        const auto written = number.substr (exponentAt + 1);

        if (written.empty() || written.size() > 6 || written.find_first_of ("0123456789") == std::string::npos)
            return 0;

        exponent = std::strtol (written.c_str(), nullptr, 10);
    }

    auto digits = mantissa;
    long pointAt = (long) (point == std::string::npos ? mantissa.size() : point);

    if (point != std::string::npos)
        digits.erase (point, 1);

    // Moved left by a positive shift, right by a negative one.
    const long shift = (long) random.below (40) + 1;
    const long moved = random.below (2) == 0 ? shift : -shift;

    if (moved > pointAt)
    {
        digits.insert (0, (size_t) (moved - pointAt), '0');
        pointAt = moved;
    }

    if (pointAt - moved > (long) digits.size())
        digits.append ((size_t) (pointAt - moved) - digits.size(), '0');

    const auto newPoint = (size_t) (pointAt - moved);
    std::string written = newPoint == 0 ? "0" : digits.substr (0, newPoint);

    if (newPoint < digits.size())
        written += "." + digits.substr (newPoint);

    written += (random.below (2) == 0 ? "e" : "E") + std::to_string (exponent + moved);

    if (size - number.size() + written.size() > maxSize)
        return 0;

    std::memmove (data + begin + written.size(), data + end, size - end);
    std::memcpy (data + begin, written.data(), written.size());
    return size - number.size() + written.size();
}

/** A member of an object in a JSON text in UTF-8 given again right after itself, its key
    sometimes with one character written as an escape: a key given twice, which a reading of
    the value alone keeps once. 0 when the text holds no member, or when the copy would grow the
    input beyond maxSize. */
inline size_t repeatMember (uint8_t* data, size_t size, size_t maxSize, MutationRandom& random)
{
    const detail::TextForm form (data, size);

    if (form.described || form.unitBytes != 1)
        return 0;

    struct Member { size_t begin, end; };
    std::vector<Member> members;
    std::vector<std::pair<bool, size_t>> open;      // whether an object, and where its member began
    size_t lastString = 0, lastStringEnd = 0;

    for (size_t i = form.start; i < size;)
    {
        const auto c = (char) data[i];

        if (c == '"' || c == '\'')
        {
            auto end = i + 1;

            while (end < size && data[end] != (uint8_t) c)
                end += data[end] == '\\' ? 2 : 1;

            lastString = i;
            lastStringEnd = end = std::min (end + 1, size);
            i = end;
            continue;
        }

        const bool inObject = ! open.empty() && open.back().first;

        if (c == ':' && inObject && lastStringEnd > 0)
            open.back().second = lastString;
        else if ((c == ',' || c == '}') && inObject && open.back().second != std::string::npos)
            members.push_back ({ open.back().second, i });

        if (c == ',' && ! open.empty())
            open.back().second = std::string::npos;
        else if (c == '{' || c == '[')
            open.emplace_back (c == '{', std::string::npos);
        else if ((c == '}' || c == ']') && ! open.empty())
            open.pop_back();

        ++i;
    }

    if (members.empty())
        return 0;

    const auto member = members[random.below (members.size())];
    std::string copy (data + member.begin, data + member.end);

    // A key written otherwise reads the same: its first letter as a \u escape.
    if (random.below (3) == 0 && copy.size() > 1 && std::isalpha ((unsigned char) copy[1]))
    {
        char escape[8];
        std::snprintf (escape, sizeof (escape), "\\u%04x", (unsigned int) (unsigned char) copy[1]);
        copy.replace (1, 1, escape);
    }

    copy = "," + copy;

    if (size + copy.size() > maxSize)
        return 0;

    std::memmove (data + member.end + copy.size(), data + member.end, size - member.end);
    std::memcpy (data + member.end, copy.data(), copy.size());
    return size + copy.size();
}

/** The JSON targets' mutations: in a description, three times out of four a repeat count
    moved; otherwise text after the top-level value, or in plain text as often a number written
    in another notation or a member given twice. */
inline size_t mutateJsonInput (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    return mixedMutation (data, size, maxSize, seed, [] (uint8_t* d, size_t s, size_t most, MutationRandom& random)
    {
        if (Description::isDescription (d, s))
            return random.below (4) != 0 ? moveRepeatCount (d, s, random) : addTextAfterValue (d, s, most, random);

        const auto kind = random.below (4);

        if (kind == 0)
            if (const auto renotated = renotateNumber (d, s, most, random); renotated > 0)
                return renotated;

        if (kind == 1)
            if (const auto repeated = repeatMember (d, s, most, random); repeated > 0)
                return repeated;

        return addTextAfterValue (d, s, most, random);
    });
}

/** mutateJsonInput for a target whose descriptions expand into megabytes, each read for a second
    or more: seven times in eight a description is made small instead (shrinkRepeatCounts), so
    that a turn given to one near the bounds goes mostly to its make rather than to its size, and
    the time to the many small inputs; the mutations that follow in the same turn work on the
    small one. Its seeds keep the inputs at and beyond each bound. */
inline size_t mutateJsonInputMostlyShort (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    if (Description::isDescription (data, size))
    {
        MutationRandom random (seed ^ 0x5bd1e995u);

        if (random.below (8) < 7)
            if (const auto shrunk = shrinkRepeatCounts (data, size, random); shrunk > 0)
                return shrunk;
    }

    return mutateJsonInput (data, size, maxSize, seed);
}

} // namespace velmorafuzz

/*  libFuzzer gives an input that adds no coverage of its own no turn to be mutated, and the seeds
    near each bound are such inputs: where their turns matter, scripts/fuzz keeps them in the
    corpus (-keep_seed) and picks the other input of a cross-over from all of it alike
    (-cross_over_uniform_dist). So each target that takes our mutations crosses over in this way
    of its own: the other input, when it is a description, with one of its repeat counts moved.
    One time in four: most descriptions expand into megabytes, slow to read, and the other
    mutations need the time too. Defined here once for the one source file of each such target. */
extern "C" size_t LLVMFuzzerCustomCrossOver (const uint8_t*, size_t, const uint8_t* other, size_t otherSize,
                                             uint8_t* out, size_t maxOutSize, unsigned int seed)
{
    if (seed % 4 != 0 || ! velmorafuzz::Description::isDescription (other, otherSize) || otherSize > maxOutSize)
        return 0;

    std::memcpy (out, other, otherSize);
    velmorafuzz::MutationRandom random (seed / 4);
    return velmorafuzz::moveRepeatCount (out, otherSize, random);
}
