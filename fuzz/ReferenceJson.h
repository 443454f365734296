#pragma once

// A reader of JSON text of our own, to hold the product's reading against, and what a value
// read holds.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>

namespace velmorafuzz
{

/** JSON text read by a reader of our own, as the framework's grammar has it (single-quoted
    strings too), for text the product admitted. Its numbers are read exactly by the C library,
    digits of any length and exponents of any size, so a number whose digits are all zero reads as
    zero (and so does one below the normal doubles); strings go through the framework's own
    string reader. It also tells what a reading of
    the first value alone would drop: text after it, a zero character, a key given twice in one
    object (the later one wins, as in the framework). */
class ReferenceJson
{
public:
    /** countOnly reads and counts without making values, so that a text of megabytes beyond
        every bound costs no more than its length (value is at most an empty object or array). */
    enum class Mode { build, countOnly };

    explicit ReferenceJson (const juce::String& textToRead, Mode modeToUse = Mode::build)
        : text (textToRead), building (modeToUse == Mode::build)
    {
        p = text.getCharPointer();
        skipSpace();

        if (p.isEmpty())
        {
            valid = true;   // white space only: no value
            return;
        }

        value = readValue (0);

        if (! valid)
            return;

        skipSpace();
        trailing = ! p.isEmpty();
    }

    bool valid = true;
    juce::var value;
    bool trailing = false;          // anything but white space after the first value
    bool duplicateKey = false;
    juce::String duplicateKeyName;
    int nodes = 0;                  // values, objects and arrays read, all levels together

    // What the first value costs a parser that adds members one by one: members as written
    // (a key given twice counts twice), the searches of an object's earlier members each one
    // makes, the distinct keys as written (escapes left as they are) and their bytes, every
    // member's key bytes, and the deepest nesting of objects and arrays ({} is 1).
    juce::int64 members = 0;
    juce::uint64 memberSearches = 0;
    std::set<std::string> rawKeys;
    juce::uint64 keyBytes = 0, memberKeyBytes = 0;
    int deepest = 0;

    bool dropsAnything() const      { return trailing || duplicateKey; }

private:
    juce::String text;
    const bool building;
    juce::String::CharPointerType p { nullptr };

    void fail()     { valid = false; }

    void skipSpace()
    {
        while (! p.isEmpty() && juce::CharacterFunctions::isWhitespace (*p))
            ++p;
    }

    juce::var readValue (int depth)
    {
        if (depth > 200)
        {
            fail();
            return {};
        }

        skipSpace();
        ++nodes;
        const auto c = *p;

        if (c == '{' || c == '[')
            deepest = std::max (deepest, depth + 1);

        if (c == '{')   return readObject (depth);
        if (c == '[')   return readArray (depth);
        if (c == '"' || c == '\'')  return readString();

        for (auto* word : { "true", "false", "null" })
        {
            auto q = p;
            auto* w = word;

            while (*w != 0 && ! q.isEmpty() && *q == (juce::juce_wchar) *w)
            {
                ++q;
                ++w;
            }

            if (*w == 0)
            {
                p = q;
                return word[0] == 'n' ? juce::var() : juce::var (word[0] == 't');
            }
        }

        if (c == '-' || juce::CharacterFunctions::isDigit (c))
            return readNumber();

        fail();
        return {};
    }

    juce::var readString (std::string* raw = nullptr)
    {
        const auto start = p;
        const auto quote = p.getAndAdvance();

        while (! p.isEmpty() && *p != quote)
        {
            if (p.getAndAdvance() == '\\' && ! p.isEmpty())
                ++p;
        }

        if (p.isEmpty())
        {
            fail();
            return {};
        }

        ++p;
        const juce::String literal (start, p);

        if (raw != nullptr)
        {
            const auto bytes = literal.toStdString();
            *raw = bytes.substr (1, bytes.size() - 2);
        }

        // The framework's string reader on the literal alone: no numbers, no nesting.
        const auto decoded = juce::JSON::fromString (literal);

        if (! decoded.isString())
            fail();

        return decoded;
    }

    juce::var readNumber()
    {
        std::string token;
        bool negative = false;

        if (*p == '-')
        {
            negative = true;
            ++p;
            skipSpace();    // the framework allows white space after the sign
        }

        while (! p.isEmpty() && (juce::CharacterFunctions::isDigit (*p) || *p == '.' || *p == 'e' || *p == 'E'
                                 || ((*p == '+' || *p == '-') && ! token.empty() && (token.back() == 'e' || token.back() == 'E'))))
            token += (char) p.getAndAdvance();

        if (token.empty() || ! juce::CharacterFunctions::isDigit ((juce::juce_wchar) token[0]))
        {
            fail();
            return {};
        }

        if (! building)
            return {};

        const bool isInteger = token.find_first_of (".eE") == std::string::npos;
        char* end = nullptr;
        auto exact = std::strtod (token.c_str(), &end);

        // Below the normal doubles, zero: the framework's reader takes such a value for zero
        // however it is written, and the screen promises no more.
        if (std::abs (exact) < std::numeric_limits<double>::min())
            exact = 0.0;

        if (isInteger && token.size() <= 18)
        {
            const auto whole = (juce::int64) std::strtoll (token.c_str(), nullptr, 10);
            const auto signedWhole = negative ? -whole : whole;
            return (whole >> 31) != 0 ? juce::var (signedWhole) : juce::var ((int) signedWhole);
        }

        return negative ? -exact : exact;
    }

    // As the framework's parser: a comma may end a list.
    juce::var readArray (int depth)
    {
        ++p;
        juce::Array<juce::var> elements;

        for (;;)
        {
            skipSpace();

            if (*p == ']')
            {
                ++p;
                return elements;
            }

            if (p.isEmpty())
            {
                fail();
                return {};
            }

            auto element = readValue (depth + 1);

            if (! valid)
                return {};

            if (building)
                elements.add (std::move (element));

            skipSpace();
            const auto c = p.getAndAdvance();

            if (c == ']')
                return elements;

            if (c != ',')
            {
                fail();
                return {};
            }
        }
    }

    juce::var readObject (int depth)
    {
        ++p;
        auto* object = new juce::DynamicObject();
        juce::var result (object);
        juce::uint64 membersHere = 0;

        for (;;)
        {
            skipSpace();

            if (*p == '}')
            {
                ++p;
                return result;
            }

            if (*p != '"')
            {
                fail();
                return {};
            }

            std::string raw;
            const auto key = readString (&raw).toString();
            skipSpace();

            if (! valid || key.isEmpty() || p.getAndAdvance() != ':')
            {
                fail();
                return {};
            }

            ++members;
            memberSearches += membersHere++;
            memberKeyBytes += raw.size();

            if (rawKeys.insert (raw).second)
                keyBytes += raw.size();

            auto member = readValue (depth + 1);

            if (! valid)
                return {};

            if (building)
            {
                // A key already there takes the new value in its place and adds no member.
                const auto before = object->getProperties().size();
                object->setProperty (key, member);

                if (object->getProperties().size() == before)
                {
                    duplicateKey = true;
                    duplicateKeyName = key;
                }
            }
            skipSpace();
            const auto c = p.getAndAdvance();

            if (c == '}')
                return result;

            if (c != ',')
            {
                fail();
                return {};
            }
        }
    }
};

/** Whether a value holds, anywhere in it, a double for which the predicate is true. */
template <typename Predicate>
bool holdsDouble (const juce::var& value, Predicate&& predicate)
{
    if (value.isDouble())
        return predicate ((double) value);

    if (auto* object = value.getDynamicObject())
        for (const auto& member : object->getProperties())
            if (holdsDouble (member.value, predicate))
                return true;

    if (auto* array = value.getArray())
        for (const auto& element : *array)
            if (holdsDouble (element, predicate))
                return true;

    return false;
}

/** Whether a value holds an infinity or NaN anywhere, which JSON text cannot hold. */
inline bool holdsNonFinite (const juce::var& value)
{
    return holdsDouble (value, [] (double d) { return ! std::isfinite (d); });
}

/** Whether a value holds nothing but finite numbers, text, booleans and null, within objects
    and arrays nested no deeper than maxDepth (a number is 0 deep, {} 1). */
inline bool holdsOnlyWritableValues (const juce::var& value, int maxDepth)
{
    if (value.isDouble())
        return std::isfinite ((double) value);

    if (value.isInt() || value.isInt64() || value.isString() || value.isBool() || value.isVoid())
        return true;

    if (maxDepth <= 0)
        return false;

    if (auto* object = value.getDynamicObject())
    {
        for (const auto& member : object->getProperties())
            if (! holdsOnlyWritableValues (member.value, maxDepth - 1))
                return false;

        return true;
    }

    if (auto* array = value.getArray())
    {
        for (const auto& element : *array)
            if (! holdsOnlyWritableValues (element, maxDepth - 1))
                return false;

        return true;
    }

    return false;
}

} // namespace velmorafuzz
