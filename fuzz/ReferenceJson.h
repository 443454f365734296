#pragma once

// A reader of JSON text of our own, to hold the product's reading against, and what a value
// read holds.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>

namespace velmorafuzz
{

/** JSON text read by a reader of our own, by the grammar of the framework's parser
    (juce::JSON::parse), written out here and decided here alone, so that where this reader
    calls a text malformed, the framework does too, and the other way round:
    - the text is white space only (no value), or one object or array; whatever follows it is
      not read (see trailing);
    - white space is what the C library's iswspace takes in the "C" locale the process runs in:
      tab, line feed, vertical tab, form feed, carriage return and space;
    - a comma may end a list or an object: [1,] and {"a":1,};
    - an object's keys are strings in double quotes, and not empty; values may be strings in
      either quote; within one, a backslash followed by b, f, n, r, t or a stands for that
      control character, by u for the UTF-16 code unit of four hexadecimal digits (a high
      surrogate only with a low one in a second such escape right after it; a low one alone is
      malformed), and by any other character for that character; a zero character, written or
      escaped, is malformed;
    - true, false and null in lower case;
    - a number is a minus sign (white space may follow it) or none, digits, an optional point
      with any number of digits after it, and an optional exponent: e or E, an optional sign
      and at least one digit (an e without digits is not part of the number, which then ends
      before it). Digits without a point or an exponent whose value fits an int64 read as an
      integer (an int when it fits 31 bits: "-0" is 0); every other number reads as the double
      it stands for exactly, digits of any length and exponents of any size (as the screen
      promises), a value below the normal doubles as zero and one beyond them as an infinity,
      and a minus sign before it kept (-0.0).
    Left open, and read as malformed: a text nested deeper than 200 levels, far beyond the
    nesting any reader of the product takes (32 at most).
    It also tells what a reading of the first value alone would drop: text after it, a key given
    twice in one object (the later one wins, in the first one's place, as in the framework). */
class ReferenceJson
{
public:
    /** countOnly reads and counts without making values, so that a text of megabytes costs
        little more than its length (value is at most an empty object or array); what it tells
        of the text is told in either mode. */
    enum class Mode { build, countOnly };

    explicit ReferenceJson (const juce::String& textToRead, Mode modeToUse = Mode::build)
        : text (textToRead), s (text.toRawUTF8()), size (text.getNumBytesAsUTF8()), building (modeToUse == Mode::build)
    {
        skipSpace();

        if (at == size)
            return;     // white space only: no value

        if (s[at] != '{' && s[at] != '[')
        {
            fail();
            return;
        }

        value = readValue (0);

        if (! valid)
            return;

        skipSpace();
        trailing = at < size;
    }

    bool valid = true;
    juce::var value;
    bool trailing = false;          // anything but white space after the first value
    bool duplicateKey = false;
    juce::String duplicateKeyName;
    int nodes = 0;                  // values, objects and arrays read, all levels together
    bool numberBeyondDoubles = false;   // a number read as an infinity
    double largestDouble = 0;           // the largest magnitude of a finite number read as a double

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

    /** The deepest nesting read; deeper texts are left open (see the class). */
    static constexpr int deepestRead = 200;

private:
    const juce::String text;
    const char* const s;
    const size_t size;
    const bool building;
    size_t at = 0;

    void fail()     { valid = false; }

    static bool isSpace (char c)    { return c == ' ' || (c >= '\t' && c <= '\r'); }
    static bool isDigit (char c)    { return c >= '0' && c <= '9'; }

    char peek() const               { return at < size ? s[at] : '\0'; }

    void skipSpace()
    {
        while (at < size && isSpace (s[at]))
            ++at;
    }

    bool readWord (const char* word)
    {
        const auto length = std::strlen (word);

        if (size - at < length || std::memcmp (s + at, word, length) != 0)
            return false;

        at += length;
        return true;
    }

    juce::var readValue (int depth)
    {
        skipSpace();
        const auto c = peek();

        if (c == '{' || c == '[')
        {
            if (depth + 1 > deepestRead)
            {
                fail();
                return {};
            }

            deepest = std::max (deepest, depth + 1);
        }

        ++nodes;

        if (c == '{')   return readObject (depth);
        if (c == '[')   return readArray (depth);

        if (c == '"' || c == '\'')
        {
            ++at;
            return readString (c, nullptr, building);
        }

        if (readWord ("true"))      return true;
        if (readWord ("false"))     return false;
        if (readWord ("null"))      return {};

        if (c == '-' || isDigit (c))
            return readNumber();

        fail();
        return {};
    }

    static void appendUtf8 (std::string& out, juce::uint32 c)
    {
        if (c < 0x80)
        {
            out += (char) c;
        }
        else if (c < 0x800)
        {
            out += (char) (0xC0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            out += (char) (0xE0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3F));
            out += (char) (0x80 | (c & 0x3F));
        }
        else
        {
            out += (char) (0xF0 | (c >> 18));
            out += (char) (0x80 | ((c >> 12) & 0x3F));
            out += (char) (0x80 | ((c >> 6) & 0x3F));
            out += (char) (0x80 | (c & 0x3F));
        }
    }

    // Four hexadecimal digits after "\u"; -1 where one is missing.
    long readCodeUnit()
    {
        long unit = 0;

        for (int k = 0; k < 4; ++k)
        {
            const auto c = peek();
            const int digit = isDigit (c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;

            if (digit < 0)
                return -1;

            unit = unit * 16 + digit;
            ++at;
        }

        return unit;
    }

    // A string after its opening quote, up to and with its closing one; raw gets the bytes
    // between the quotes as written. The text is made only when asked for.
    juce::var readString (char quote, std::string* raw, bool decode)
    {
        const auto begin = at;
        std::string out;

        for (;;)
        {
            if (at == size)
            {
                fail();
                return {};
            }

            const auto c = s[at++];

            if (c == quote)
                break;

            if (c != '\\')
            {
                if (decode)
                    out += c;

                continue;
            }

            if (at == size)
            {
                fail();
                return {};
            }

            const auto e = s[at++];
            juce::uint32 code = (juce::uint8) e;

            // Any other character stands for itself: a character beyond ASCII is copied as its
            // bytes are written, this first one here and the rest as they come.
            if ((juce::uint8) e >= 0x80)
            {
                if (decode)
                    out += e;

                continue;
            }

            switch (e)
            {
                case 'a': code = 0x07; break;
                case 'b': code = 0x08; break;
                case 'f': code = 0x0C; break;
                case 'n': code = 0x0A; break;
                case 'r': code = 0x0D; break;
                case 't': code = 0x09; break;

                case 'u':
                {
                    const auto unit = readCodeUnit();

                    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
                    {
                        fail();
                        return {};
                    }

                    code = (juce::uint32) unit;

                    if (unit >= 0xD800 && unit <= 0xDBFF)
                    {
                        if (! readWord ("\\u"))
                        {
                            fail();
                            return {};
                        }

                        const auto low = readCodeUnit();

                        if (low < 0xDC00 || low > 0xDFFF)
                        {
                            fail();
                            return {};
                        }

                        code = 0x10000 + (((juce::uint32) unit - 0xD800) << 10) + ((juce::uint32) low - 0xDC00);
                    }

                    break;
                }

                default:
                    break;
            }

            if (code == 0)
            {
                fail();
                return {};
            }

            if (decode)
                appendUtf8 (out, code);
        }

        if (raw != nullptr)
            raw->assign (s + begin, at - 1 - begin);

        if (! decode)
            return {};

        return juce::String::fromUTF8 (out.data(), (int) out.size());
    }

    juce::var readNumber()
    {
        bool negative = false;

        if (peek() == '-')
        {
            negative = true;
            ++at;
            skipSpace();
        }

        const auto begin = at;

        while (isDigit (peek()))
            ++at;

        if (at == begin)
        {
            fail();
            return {};
        }

        bool isInteger = true;

        if (peek() == '.')
        {
            isInteger = false;
            ++at;

            while (isDigit (peek()))
                ++at;
        }

        if (peek() == 'e' || peek() == 'E')
        {
            auto digits = at + 1;

            if (digits < size && (s[digits] == '+' || s[digits] == '-'))
                ++digits;

            if (digits < size && isDigit (s[digits]))
            {
                isInteger = false;
                at = digits;

                while (isDigit (peek()))
                    ++at;
            }
        }

        const std::string token (s + begin, at - begin);

        if (isInteger)
        {
            const auto significant = token.find_first_not_of ('0');
            const auto digits = significant == std::string::npos ? std::string ("0") : token.substr (significant);

            if (digits.size() < 19 || (digits.size() == 19 && digits <= "9223372036854775807"))
            {
                if (! building)
                    return {};

                const auto whole = (juce::int64) std::strtoll (digits.c_str(), nullptr, 10);
                const auto signedWhole = negative ? -whole : whole;
                return (whole >> 31) != 0 ? juce::var (signedWhole) : juce::var ((int) signedWhole);
            }
        }

        auto exact = std::strtod (token.c_str(), nullptr);

        // Below the normal doubles, zero: the framework's reader takes such a value for zero
        // however it is written, and the screen promises no more.
        if (std::abs (exact) < std::numeric_limits<double>::min())
            exact = 0.0;

        if (std::isinf (exact))
            numberBeyondDoubles = true;
        else
            largestDouble = std::max (largestDouble, exact);

        return negative ? -exact : exact;
    }

    juce::var readArray (int depth)
    {
        ++at;
        juce::Array<juce::var> elements;

        for (;;)
        {
            skipSpace();

            if (peek() == ']')
            {
                ++at;
                return elements;
            }

            if (at == size)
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
            const auto c = peek();
            ++at;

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
        ++at;
        auto* object = new juce::DynamicObject();
        juce::var result (object);
        juce::uint64 membersHere = 0;
        std::set<juce::String> keysHere;    // when not building: the object tells them

        for (;;)
        {
            skipSpace();

            if (peek() == '}')
            {
                ++at;
                return result;
            }

            if (peek() != '"')
            {
                fail();
                return {};
            }

            ++at;
            std::string raw;
            const auto key = readString ('"', &raw, true).toString();

            if (! valid || raw.empty())
            {
                fail();
                return {};
            }

            skipSpace();

            if (peek() != ':')
            {
                fail();
                return {};
            }

            ++at;
            ++members;
            memberSearches += membersHere++;
            memberKeyBytes += raw.size();

            if (rawKeys.insert (raw).second)
                keyBytes += raw.size();

            auto member = readValue (depth + 1);

            if (! valid)
                return {};

            // A key already there takes the new value in its place and adds no member.
            const auto before = building ? object->getProperties().size() : (int) keysHere.size();

            if (building)
                object->setProperty (key, member);
            else
                keysHere.insert (key);

            if ((building ? object->getProperties().size() : (int) keysHere.size()) == before)
            {
                duplicateKey = true;
                duplicateKeyName = key;
            }

            skipSpace();
            const auto c = peek();
            ++at;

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
