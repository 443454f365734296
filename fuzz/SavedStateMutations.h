#pragma once

// Our own changes to a saved state's XML text, which byte-wise mutation is slow to make: an
// attribute copied after itself, white space around its '=', a number in its value written in
// another form, two of one element's attributes swapped. The frame's length follows the text.

#include "Description.h"
#include "Mutations.h"

#include <juce_core/juce_core.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace velmorafuzz
{

/** Changes to XML text that byte-wise mutation is slow to make, each one at an attribute
    written name="value": a copy of it right after itself, white space around its "=", a
    number in its value written in another form, or two of one element's attributes swapped.
    Everything is drawn from the numbers given, so a run repeats from its seed. */
class AttributeMutation
{
public:
    explicit AttributeMutation (MutationRandom& randomToUse) : random (randomToUse) {}

    /** Changes text in place; false when it holds no attribute to work on. */
    bool apply (std::string& text)
    {
        const auto attributes = findAttributes (text);

        if (attributes.empty())
            return false;

        const auto& a = attributes[below (attributes.size())];

        switch (below (8))
        {
            case 0: case 1: case 2:
            {
                auto value = text.substr (a.valueBegin, a.valueEnd - a.valueBegin);

                if (below (3) != 0)
                    value = changedValue (value);

                const char quote = below (4) == 0 ? (char) ('"' + '\'' - text[a.valueBegin - 1]) : text[a.valueBegin - 1];
                const auto copy = space (true) + text.substr (a.nameBegin, a.nameEnd - a.nameBegin)
                                + space (false) + "=" + space (false) + quote + value + quote;
                text.insert (a.valueEnd + 1, copy);
                return true;
            }

            case 3:
                text.replace (a.nameEnd, a.valueBegin - 1 - a.nameEnd, space (false) + "=" + space (false));
                return true;

            case 4: case 5: case 6:
                text.replace (a.valueBegin, a.valueEnd - a.valueBegin,
                              changedValue (text.substr (a.valueBegin, a.valueEnd - a.valueBegin)));
                return true;

            default:
            {
                // Another attribute of the same element: nothing but attributes between them.
                const auto& b = attributes[below (attributes.size())];
                const auto& first = a.nameBegin < b.nameBegin ? a : b;
                const auto& second = a.nameBegin < b.nameBegin ? b : a;

                if (first.nameBegin == second.nameBegin
                    || text.find_first_of ("<>", first.valueEnd) < second.nameBegin)
                    return false;

                const auto firstText = text.substr (first.nameBegin, first.valueEnd + 1 - first.nameBegin);
                const auto secondText = text.substr (second.nameBegin, second.valueEnd + 1 - second.nameBegin);
                text.replace (second.nameBegin, secondText.size(), firstText);
                text.replace (first.nameBegin, firstText.size(), secondText);
                return true;
            }
        }
    }

private:
    struct Attribute
    {
        size_t nameBegin, nameEnd, valueBegin, valueEnd;    // the value between its quotes
    };

    MutationRandom& random;

    size_t below (size_t n)     { return random.below (n); }

    static bool isSpace (char c)    { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isName (char c)     { return std::isalnum ((unsigned char) c) || c == '_' || c == '-' || c == '.' || c == ':'; }

    // Each "=" with a name before it and a quoted value after it, white space allowed between.
    static std::vector<Attribute> findAttributes (const std::string& text)
    {
        std::vector<Attribute> found;

        for (auto eq = text.find ('='); eq != std::string::npos && found.size() < 4096; eq = text.find ('=', eq + 1))
        {
            auto nameEnd = eq;

            while (nameEnd > 0 && isSpace (text[nameEnd - 1]))
                --nameEnd;

            auto nameBegin = nameEnd;

            while (nameBegin > 0 && isName (text[nameBegin - 1]))
                --nameBegin;

            auto quote = eq + 1;

            while (quote < text.size() && isSpace (text[quote]))
                ++quote;

            if (nameBegin == nameEnd || quote >= text.size() || (text[quote] != '"' && text[quote] != '\''))
                continue;

            const auto closing = text.find (text[quote], quote + 1);

            if (closing == std::string::npos)
                break;

            found.push_back ({ nameBegin, nameEnd, quote + 1, closing });
            eq = closing;
        }

        return found;
    }

    // White space of a few characters, sometimes none; before a copied attribute at least one.
    std::string space (bool atLeastOne)
    {
        static const char* const pieces[] { " ", "\t", "\n", "\r\n", "  ", "\r" };
        std::string s = atLeastOne ? " " : "";

        for (auto n = below (4); n > 0; --n)
            s += detail::oneOf (pieces, random);

        if (below (16) == 0)
            s += "<!-- -->";

        return s;
    }

    std::string digits (size_t count)
    {
        std::string s;

        for (size_t i = 0; i < count; ++i)
            s += (char) ('0' + below (10));

        return s;
    }

    std::string exponent (bool large)
    {
        static const char* const signs[] { "", "+", "-" };
        std::string e = below (2) == 0 ? "e" : "E";
        e += large ? signs[below (2)] : signs[below (3)];
        e += std::string (below (4) == 0 ? below (6) : 0, '0');

        static const char* const largeOnes[] { "400", "999", "309", "308", "4000", "2147483648", "99999999999" };
        return e + (large ? detail::oneOf (largeOnes, random) : std::to_string (below (1000)));
    }

    // A number in another form: its first number changed, or the whole value for one when
    // it holds none.
    std::string changedValue (const std::string& value)
    {
        const auto begin = value.find_first_of ("0123456789");
        auto numberBegin = begin == std::string::npos ? value.size() : begin;
        auto numberEnd = numberBegin;

        while (numberBegin > 0 && std::strchr ("+-.", value[numberBegin - 1]) != nullptr)
            --numberBegin;

        while (numberEnd < value.size() && std::strchr ("0123456789.eE+-", value[numberEnd]) != nullptr)
            ++numberEnd;

        if (begin == std::string::npos)
            numberBegin = numberEnd = 0;

        const auto number = value.substr (numberBegin, numberEnd - numberBegin);
        const auto mantissa = number.substr (0, number.find_first_of ("eE"));
        const std::string sign = below (3) == 0 ? "-" : "";
        std::string written;

        switch (below (9))
        {
            case 0:     written = sign + (below (2) == 0 ? "0" : "0." + std::string (below (4), '0')) + exponent (true); break;
            case 1:     written = sign + std::to_string (1 + below (9)) + "e-" + (below (2) == 0 ? "400" : "324"); break;
            case 2:     written = (mantissa.empty() ? "1" : mantissa) + exponent (below (2) == 0); break;
            case 3:     written = sign + std::string (1 + below (20), '0') + (mantissa.empty() ? "0" : mantissa); break;
            case 4:     written = (mantissa.empty() ? "0" : mantissa) + (mantissa.find ('.') == std::string::npos ? "." : "")
                                + digits (1 + below (below (4) == 0 ? 400 : 30)); break;
            case 5:
            {
                static const char* const edges[] { "1.7976931348623157e308", "4.9e-324", "2.2250738585072014e-308", "-0", "0", "1", ".5", "5.", "+1",
                                                   "nan", "-inf", "Infinity", "1e309", "0.001e310", "0.0000000000000000001e19",
                                                   "\x0b" "0.25", "\xc2\xa0" "0.75", "+", "-.", "1e+" };
                written = detail::oneOf (edges, random);
                break;
            }
            default:    written = sign + std::to_string (below (20)) + "." + digits (1 + below (6)); break;
        }

        return value.substr (0, numberBegin) + written + value.substr (numberEnd);
    }
};

/** One or two of our changes to an input, framed, described or plain; 0 when none applies. */
inline size_t mutateAttributes (uint8_t* data, size_t size, size_t maxSize, MutationRandom& random)
{
    const bool described = Description::isDescription (data, size);
    const bool framed = ! described && size >= 8 && std::memcmp (data, "VC2!", 4) == 0;
    const size_t begin = described ? 1 : framed ? 8 : 0;
    std::string text (reinterpret_cast<const char*> (data) + begin, size - begin);
    AttributeMutation mutation (random);
    bool changed = false;

    for (int n = 1 + (int) (random.below (3) == 0); n > 0; --n)
        changed = mutation.apply (text) || changed;

    if (! changed || begin + text.size() > maxSize)
        return 0;

    std::memcpy (data + begin, text.data(), text.size());

    if (framed)
    {
        const auto length = (juce::uint32) text.size();

        for (int k = 0; k < 4; ++k)
            data[4 + k] = (uint8_t) (length >> (8 * k));
    }

    return begin + text.size();
}

} // namespace velmorafuzz
