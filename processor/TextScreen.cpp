#include "TextScreen.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora
{

bool isWellFormedUtf8 (const char* text, size_t size) noexcept
{
    const auto* bytes = reinterpret_cast<const juce::uint8*> (text);
    size_t i = 0;

    while (i < size && bytes[i] != 0)
    {
        const auto lead = bytes[i++];

        if (lead < 0x80)
            continue;

        int continuation = 0;
        juce::uint8 low = 0x80, high = 0xBF;    // the allowed range of the first continuation byte

        if (lead >= 0xC2 && lead <= 0xDF)       continuation = 1;
        else if (lead == 0xE0)                  { continuation = 2; low = 0xA0; }
        else if (lead == 0xED)                  { continuation = 2; high = 0x9F; }
        else if (lead >= 0xE1 && lead <= 0xEF)  continuation = 2;
        else if (lead == 0xF0)                  { continuation = 3; low = 0x90; }
        else if (lead >= 0xF1 && lead <= 0xF3)  continuation = 3;
        else if (lead == 0xF4)                  { continuation = 3; high = 0x8F; }
        else                                    return false;

        for (int n = 0; n < continuation; ++n, ++i)
            if (i >= size || bytes[i] < (n == 0 ? low : 0x80) || bytes[i] > (n == 0 ? high : 0xBF))
                return false;
    }

    return true;
}

juce::String withBoundedExponents (const juce::String& text)
{
    // Read as UTF-8 bytes: every character looked for is ASCII, and indexing or measuring a
    // juce::String walks it from its start, which on a value of megabytes costs hours.
    const char* const s = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    std::string result;
    size_t copiedUpTo = 0;

    for (size_t i = 0; i < size; ++i)
    {
        if (s[i] != 'e' && s[i] != 'E')
            continue;

        auto digits = i + 1;

        if (digits < size && (s[digits] == '+' || s[digits] == '-'))
            ++digits;

        auto significant = digits;

        while (significant < size && s[significant] == '0')
            ++significant;

        auto end = significant;

        while (end < size && juce::CharacterFunctions::isDigit (s[end]))
            ++end;

        if (end - significant > 9)
        {
            result.append (s + copiedUpTo, digits - copiedUpTo).append ("999");
            copiedUpTo = end;
        }

        i = end - 1;
    }

    if (copiedUpTo == 0)
        return text;

    result.append (s + copiedUpTo, size - copiedUpTo);
    return juce::String::fromUTF8 (result.data(), (int) result.size());
}

//==============================================================================
namespace
{
    std::optional<juce::String> decodeUtf16 (const juce::uint8* bytes, size_t size, bool bigEndian, bool& endedAtZero)
    {
        if (size % 2 != 0)
            return std::nullopt;

        std::vector<juce::juce_wchar> codePoints;
        codePoints.reserve (size / 2 + 1);

        const auto unitAt = [&] (size_t i) -> juce::uint32
        {
            return bigEndian ? (juce::uint32) ((bytes[i] << 8) | bytes[i + 1])
                             : (juce::uint32) ((bytes[i + 1] << 8) | bytes[i]);
        };

        for (size_t i = 0; i < size; i += 2)
        {
            auto unit = unitAt (i);

            if (unit == 0)
            {
                endedAtZero = true;
                break;
            }

            if (unit >= 0xDC00 && unit <= 0xDFFF)
                return std::nullopt;

            if (unit >= 0xD800 && unit <= 0xDBFF)
            {
                if (i + 3 >= size)
                    return std::nullopt;

                const auto low = unitAt (i + 2);

                if (low < 0xDC00 || low > 0xDFFF)
                    return std::nullopt;

                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }

            codePoints.push_back ((juce::juce_wchar) unit);
        }

        codePoints.push_back (0);
        return juce::String (juce::CharPointer_UTF32 (codePoints.data()));
    }

    std::optional<juce::String> readText (const void* data, size_t size, bool& readAsWindows1252, bool& endedAtZero)
    {
        if (data == nullptr || size == 0)
            return juce::String();

        const auto* bytes = static_cast<const juce::uint8*> (data);

        if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
            return decodeUtf16 (bytes + 2, size - 2, true, endedAtZero);

        if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
            return decodeUtf16 (bytes + 2, size - 2, false, endedAtZero);

        auto* text = reinterpret_cast<const char*> (bytes);

        if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (text))
        {
            text += 3;
            size -= 3;
        }

        const auto length = static_cast<size_t> (std::find (text, text + size, '\0') - text);
        endedAtZero = length < size;

        if (isWellFormedUtf8 (text, length))
            return juce::String::fromUTF8 (text, (int) length);

        readAsWindows1252 = true;

        // As the framework reads a file that is not UTF-8: every byte of it, the well-formed
        // sequences included, as its Windows-1252 character. A byte that code page leaves
        // undefined becomes U+0007, as there.
        std::vector<juce::juce_wchar> codePoints (length + 1, 0);

        for (size_t i = 0; i < length; ++i)
            codePoints[i] = juce::CharacterFunctions::getUnicodeCharFromWindows1252Codepage ((juce::uint8) text[i]);

        return juce::String (juce::CharPointer_UTF32 (codePoints.data()));
    }
}

std::optional<juce::String> decodeText (const void* data, size_t size, bool* readAsWindows1252, bool* endedAtZero)
{
    bool windows1252 = false, zero = false;
    const auto decoded = readText (data, size, windows1252, zero);

    if (readAsWindows1252 != nullptr)
        *readAsWindows1252 = windows1252;

    if (endedAtZero != nullptr)
        *endedAtZero = zero;

    return decoded;
}

//==============================================================================
namespace
{
    bool isAsciiDigit (char c) noexcept       { return c >= '0' && c <= '9'; }

    bool isAsciiWhitespace (char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

    // One number as the framework's JSON reader takes it: a run of digits, then an optional
    // fraction and an optional exponent with at least one digit. Indices into the text.
    struct NumberToken
    {
        size_t integerBegin, integerEnd, fractionBegin, fractionEnd;
        size_t exponentBegin = 0, exponentEnd = 0;   // the exponent's digits, after any sign
        bool hasExponent = false, negativeExponent = false;
        size_t end;
    };

    NumberToken readNumberToken (const char* text, size_t size, size_t begin) noexcept
    {
        NumberToken t {};
        auto i = begin;
        t.integerBegin = i;

        while (i < size && isAsciiDigit (text[i]))
            ++i;

        t.integerEnd = t.fractionBegin = t.fractionEnd = i;

        if (i < size && text[i] == '.')
        {
            t.fractionBegin = ++i;

            while (i < size && isAsciiDigit (text[i]))
                ++i;

            t.fractionEnd = i;
        }

        if (i < size && (text[i] == 'e' || text[i] == 'E'))
        {
            auto digits = i + 1;
            const bool negative = digits < size && text[digits] == '-';

            if (digits < size && (text[digits] == '-' || text[digits] == '+'))
                ++digits;

            if (digits < size && isAsciiDigit (text[digits]))
            {
                t.hasExponent = true;
                t.negativeExponent = negative;
                t.exponentBegin = i = digits;

                while (i < size && isAsciiDigit (text[i]))
                    ++i;

                t.exponentEnd = i;
            }
        }

        t.end = i;
        return t;
    }

    size_t firstNonZero (const char* text, size_t begin, size_t end) noexcept
    {
        while (begin < end && text[begin] == '0')
            ++begin;

        return begin;
    }

    // The reader adds up the integer digits in an int64 before it looks at what follows them,
    // and the exponent's digits in an int.
    bool overflowsTheReader (const char* text, const NumberToken& t) noexcept
    {
        constexpr const char* int64Max = "9223372036854775807";
        constexpr size_t int64MaxDigits = 19;

        const auto significant = firstNonZero (text, t.integerBegin, t.integerEnd);
        const auto digits = t.integerEnd - significant;

        if (digits > int64MaxDigits
             || (digits == int64MaxDigits && std::memcmp (text + significant, int64Max, digits) > 0))
            return true;

        return t.hasExponent && t.exponentEnd - firstNonZero (text, t.exponentBegin, t.exponentEnd) > 9;
    }

    // The reader skips the zeros of a number that has no other digit and keeps its exponent
    // alone, which beyond the range of doubles makes that zero an infinity.
    bool isZeroReadAsInfinity (const char* text, const NumberToken& t) noexcept
    {
        if (! t.hasExponent || t.negativeExponent
             || firstNonZero (text, t.integerBegin, t.integerEnd) != t.integerEnd
             || firstNonZero (text, t.fractionBegin, t.fractionEnd) != t.fractionEnd)
            return false;

        constexpr int beyondAnyDouble = std::numeric_limits<double>::max_exponent10;
        int exponent = 0;

        for (auto i = firstNonZero (text, t.exponentBegin, t.exponentEnd); i < t.exponentEnd && exponent <= beyondAnyDouble; ++i)
            exponent = exponent * 10 + (text[i] - '0');

        return exponent > beyondAnyDouble;
    }

    // The reader of a number with a fraction or an exponent keeps its first 18 digits, the zeros
    // after the point among them, and takes a written exponent beyond the range of doubles for a
    // value beyond it wherever the point stands: 0.001e310 (1e307) reads as an infinity,
    // 0.<twenty zeros>12e30 (1.2e9) as zero, and the digits it drops can carry a value past a
    // point halfway between two doubles, or across the largest one.
    bool mayBeMisreadByTheReader (const char* text, const NumberToken& t) noexcept
    {
        const bool hasFraction = t.fractionBegin > t.integerEnd;

        if (! hasFraction && ! t.hasExponent)
            return false;   // an integer, read whole unless it overflows

        const auto integerDigits = t.integerEnd - firstNonZero (text, t.integerBegin, t.integerEnd);
        const auto keptDigits = integerDigits + (t.fractionEnd - t.fractionBegin);
        int writtenExponent = 0;

        for (auto i = firstNonZero (text, t.exponentBegin, t.exponentEnd); i < t.exponentEnd && writtenExponent < 1000; ++i)
            writtenExponent = writtenExponent * 10 + (text[i] - '0');

        if (t.negativeExponent)
            writtenExponent = -writtenExponent;

        // Within these the reader hands the C library the number as written.
        return keptDigits > 18 || writtenExponent < std::numeric_limits<double>::min_exponent10 - 1
                               || writtenExponent > std::numeric_limits<double>::max_exponent10 + 1;
    }

    // The value the number stands for, when the framework's reader would overflow on it or take
    // it for another; nothing when it reads the number as it is.
    std::optional<double> valueMisreadByTheReader (const char* text, const NumberToken& t)
    {
        const bool overflows = overflowsTheReader (text, t) || isZeroReadAsInfinity (text, t);

        if (! overflows && ! mayBeMisreadByTheReader (text, t))
            return std::nullopt;

        const std::string written (text + t.integerBegin, text + t.end);
        static const auto cLocale = ::newlocale (LC_ALL_MASK, "C", nullptr);
        auto exact = ::strtod_l (written.c_str(), nullptr, cLocale);

        // A value below the normal doubles reads as zero however it is written, as the reader
        // reads one written in its shortest form.
        if (std::abs (exact) < std::numeric_limits<double>::min())
            exact = 0.0;

        if (! overflows)
        {
            auto reading = juce::CharPointer_UTF8 (written.c_str());

            if (juce::exactlyEqual (juce::CharacterFunctions::readDoubleValue (reading), exact))
                return std::nullopt;
        }

        return exact;
    }

    // A double as the reader takes it exactly: its shortest form, with an exponent that keeps an
    // 'e' after the number from joining it into another one.
    void appendExactForm (juce::MemoryOutputStream& out, double value)
    {
        if (std::isinf (value))
        {
            out << "1e999";
            return;
        }

        char form[32];
        const auto written = std::to_chars (std::begin (form), std::end (form), value, std::chars_format::scientific);
        out.write (form, (size_t) (written.ptr - form));
    }

    // Counts what the parser will spend on values and object members, as the walk meets them,
    // and notes which key each member of each object has.
    class MemberBudget
    {
    public:
        void open()     { openObjects.push_back ({ objectsOpened++, 0 }); ++valuesMet; }
        void close()    { if (! openObjects.empty()) openObjects.pop_back(); }

        // The start of a string, a number or a literal: a value, or a member's key.
        void addValueOrKey()    { ++valuesMet; }

        // A colon outside strings: a member, whose key is the string just before it (anything
        // else there is a syntax error). False once the text is beyond the bounds.
        bool addMember (std::string_view key)
        {
            const auto [entry, isNew] = keys.try_emplace (key, (juce::uint32) keys.size());

            if (isNew)
                keyBytes += key.size();

            memberKeyBytes += key.size();

            if (! openObjects.empty())
            {
                auto& object = openObjects.back();
                searches += (juce::uint64) object.members++;
                memberKeys.push_back (((juce::uint64) object.serial << 32) | entry->second);
            }

            return searches <= maxJsonMemberSearches && ++members <= maxJsonMembers
                && keys.size() <= (size_t) maxJsonKeys && keyBytes <= maxJsonKeyBytes
                && memberKeyBytes <= maxJsonMemberKeyBytes;
        }

        // The values the parser will make: a member's key was counted as the start of a string.
        bool valuesWithinBounds() const noexcept   { return valuesMet - (juce::uint64) members <= (juce::uint64) maxJsonValues; }

        // Each distinct key as written, with its number in the order met.
        const std::unordered_map<std::string_view, juce::uint32>& distinctKeys() const noexcept  { return keys; }

        // For each member: the object's number in its upper half and its key's in the lower.
        std::vector<juce::uint64>& keysOfMembers() noexcept   { return memberKeys; }

    private:
        struct OpenObject { juce::uint32 serial; int members; };

        std::vector<OpenObject> openObjects;   // each open object or array
        juce::uint32 objectsOpened = 0;
        juce::uint64 searches = 0, valuesMet = 0;
        size_t keyBytes = 0, memberKeyBytes = 0;
        int members = 0;
        std::unordered_map<std::string_view, juce::uint32> keys;
        std::vector<juce::uint64> memberKeys;
    };

    // A key as the parser reads it from its text between the quotes: escapes are left to the
    // parser's own reading of a string. Nothing where that reading fails.
    std::optional<juce::String> keyFromText (std::string_view raw)
    {
        if (raw.find ('\\') == std::string_view::npos)
            return juce::String::fromUTF8 (raw.data(), (int) raw.size());

        const auto key = juce::JSON::fromString ("\"" + juce::String::fromUTF8 (raw.data(), (int) raw.size()) + "\"");

        if (! key.isString())
            return std::nullopt;

        return key.toString();
    }

    // The document's keys entered into the pool of identifiers in sorted order, and held there
    // until the parse is over: the parser then finds each of them by a search of the pool, where
    // entering them in the document's order would move, for each new key, every name sorted
    // after it. repeatedKey tells whether one object gives a key twice, as the parser reads keys
    // (written with an escape or without, a key is the same).
    std::vector<juce::Identifier> keysEnteredInOrder (MemberBudget& members, bool& repeatedKey)
    {
        struct Key { juce::String text; juce::uint32 number; };

        const auto& rawKeys = members.distinctKeys();
        std::vector<Key> keys;
        keys.reserve (rawKeys.size());

        for (const auto& [raw, number] : rawKeys)
            if (auto key = keyFromText (raw); key.has_value() && key->isNotEmpty())
                keys.push_back ({ std::move (*key), number });

        std::sort (keys.begin(), keys.end(), [] (const Key& a, const Key& b)
        {
            return std::strcmp (a.text.toRawUTF8(), b.text.toRawUTF8()) < 0;
        });

        // Keys written apart that read the same take one number; a key the parser cannot read
        // keeps one of its own, beyond the others.
        std::vector<juce::uint32> sameKey (rawKeys.size());

        for (size_t i = 0; i < sameKey.size(); ++i)
            sameKey[i] = (juce::uint32) (rawKeys.size() + i);

        std::vector<juce::Identifier> identifiers;
        identifiers.reserve (keys.size());

        for (size_t i = 0; i < keys.size(); ++i)
        {
            if (i == 0 || keys[i].text != keys[i - 1].text)
                identifiers.emplace_back (keys[i].text);

            sameKey[keys[i].number] = (juce::uint32) (identifiers.size() - 1);
        }

        auto& memberKeys = members.keysOfMembers();

        for (auto& member : memberKeys)
            member = (member & ~(juce::uint64) 0xffffffff) | sameKey[(size_t) (member & 0xffffffff)];

        std::sort (memberKeys.begin(), memberKeys.end());
        repeatedKey = std::adjacent_find (memberKeys.begin(), memberKeys.end()) != memberKeys.end();
        return identifiers;
    }

    size_t endOfString (const char* text, size_t size, size_t openingQuote) noexcept
    {
        const auto quote = text[openingQuote];

        for (auto i = openingQuote + 1; i < size && text[i] != 0; ++i)
        {
            if (text[i] == '\\')
                ++i;
            else if (text[i] == quote)
                return i + 1;
        }

        return size;
    }
}

namespace
{
    // The doubles in a value that its writer cannot give back as they are. Walked only after the
    // screen has bounded the value's depth and size.
    struct DoublesNotWrittenBack
    {
        bool infinity = false, beyondTheWritersLargest = false;

        void look (const juce::var& value)
        {
            if (value.isDouble())
            {
                const auto d = (double) value;

                if (! std::isfinite (d))
                    infinity = true;
                else if (std::abs (d) > largestDoubleWrittenFinite)
                    beyondTheWritersLargest = true;
            }
            else if (const auto* array = value.getArray())
            {
                for (const auto& element : *array)
                    look (element);
            }
            else if (const auto* object = value.getDynamicObject())
            {
                for (const auto& property : object->getProperties())
                    look (property.value);
            }
        }
    };
}

std::optional<juce::var> parseJsonScreened (const juce::String& text, int maxDepth, JsonTextFindings* findings)
{
    // Walks the text as the parser will, up to the end of the top-level value, which is where
    // the parser stops. Only ASCII characters carry syntax, so the UTF-8 bytes serve.
    const char* s = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();

    juce::MemoryOutputStream rewritten;
    size_t copiedUpTo = 0;
    bool anyRewritten = false;
    int depth = 0;
    bool opened = false;
    MemberBudget members;
    std::string_view lastString;
    bool textAfterTheValue = false;

    for (size_t i = 0; i < size && s[i] != 0;)
    {
        const auto c = s[i];

        if (depth == 0)
        {
            if (opened)
            {
                textAfterTheValue = ! std::all_of (s + i, s + size, isAsciiWhitespace);
                break;
            }

            if (c == '{' || c == '[')
            {
                opened = true;
                members.open();

                if (++depth > maxDepth)
                    return std::nullopt;
            }
            else if (! isAsciiWhitespace (c) && (juce::uint8) c < 0x80)
            {
                break;   // the parser stops here with an error
            }

            ++i;
            continue;
        }

        if (c == '"' || c == '\'')
        {
            const auto end = endOfString (s, size, i);
            members.addValueOrKey();
            lastString = std::string_view (s + i + 1, (end < size ? end - 1 : size) - (i + 1));
            i = end;
        }
        else if (c == '{' || c == '[')
        {
            if (++depth > maxDepth)
                return std::nullopt;

            members.open();
            ++i;
        }
        else if (c == '}' || c == ']')
        {
            --depth;
            members.close();
            ++i;
        }
        else if (c == ':')
        {
            if (! members.addMember (lastString))
                return std::nullopt;

            ++i;
        }
        else if (c == '-')
        {
            ++i;

            while (i < size && isAsciiWhitespace (s[i]))
                ++i;

            if (i >= size || ! isAsciiDigit (s[i]))
                return std::nullopt;
        }
        else if (isAsciiDigit (c))
        {
            const auto token = readNumberToken (s, size, i);
            members.addValueOrKey();

            if (const auto exact = valueMisreadByTheReader (s, token))
            {
                rewritten.write (s + copiedUpTo, i - copiedUpTo);
                appendExactForm (rewritten, *exact);
                copiedUpTo = token.end;
                anyRewritten = true;
            }

            i = token.end;
        }
        else
        {
            if (c == 't' || c == 'f' || c == 'n')   // true, false, null: no other letter is JSON
                members.addValueOrKey();

            ++i;
        }
    }

    if (! members.valuesWithinBounds())
        return std::nullopt;

    bool repeatedKey = false;
    const auto keys = keysEnteredInOrder (members, repeatedKey);

    if (findings != nullptr)
    {
        findings->textAfterTheValue = textAfterTheValue;
        findings->repeatedKey = repeatedKey;
    }

    juce::var result;
    juce::Result parsed = juce::Result::ok();

    if (! anyRewritten)
    {
        parsed = juce::JSON::parse (text, result);
    }
    else
    {
        rewritten.write (s + copiedUpTo, size - copiedUpTo);
        parsed = juce::JSON::parse (rewritten.toUTF8(), result);
    }

    if (parsed.failed())
        return std::nullopt;

    if (findings != nullptr)
    {
        DoublesNotWrittenBack doubles;
        doubles.look (result);
        findings->numberBeyondDoubles = doubles.infinity;
        findings->numberWrittenBeyondDoubles = doubles.beyondTheWritersLargest;
    }

    return result;
}

std::optional<juce::var> parseJsonScreened (const void* data, size_t size, int maxDepth, bool* readAsWindows1252,
                                            JsonTextFindings* findings)
{
    bool endedAtZero = false;

    if (findings != nullptr)
        *findings = {};

    if (const auto text = decodeText (data, size, readAsWindows1252, &endedAtZero))
    {
        if (findings != nullptr)
            findings->endedAtZero = endedAtZero;

        return parseJsonScreened (*text, maxDepth, findings);
    }

    return std::nullopt;
}

juce::String jsonValueText (const juce::var& value)
{
    if (value.isObject() || value.isArray())
        return {};

    return value.toString();
}

} // namespace velmora
