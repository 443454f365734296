#pragma once

// What every fuzz target shares: named checks that stop the run with a clear message, a
// throw-away user folder, a MIDI backend without devices, and a reading of JSON text of our own
// to hold the product's reading against, the screen's bounds counted on it, and inputs given as
// compact descriptions of large texts.

#include <MidiInputBackend.h>
#include <TextScreen.h>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmorafuzz
{

/** Whether a check is switched off by name in VELMORA_FUZZ_IGNORE (names separated by commas),
    so a campaign can run on past a fault already known and reported. */
inline bool isIgnored (const char* name)
{
    static const auto ignored = []
    {
        std::set<std::string> names;

        if (const char* list = std::getenv ("VELMORA_FUZZ_IGNORE"))
            for (const auto& n : juce::StringArray::fromTokens (list, ",", {}))
                names.insert (n.trim().toStdString());

        return names;
    }();

    return ignored.count (name) != 0;
}

/** Stops the run when the condition does not hold: the check's name and what was seen go to the
    standard error stream, and abort() lets libFuzzer keep the input. */
inline void check (bool condition, const char* name, const juce::String& details = {})
{
    if (condition || isIgnored (name))
        return;

    std::fprintf (stderr, "\n==velmora-fuzz== check failed: %s\n%s\n", name, details.toRawUTF8());
    std::fflush (stderr);
    std::abort();
}

/** Up to 300 characters of text for a message, with control characters escaped. */
inline juce::String shown (const juce::String& text)
{
    juce::String out;

    for (auto p = text.getCharPointer(); ! p.isEmpty() && out.length() < 300;)
    {
        const auto c = p.getAndAdvance();
        out += c < 32 ? "\\x" + juce::String::toHexString ((int) c) : juce::String::charToString (c);
    }

    return out;
}

inline juce::String shown (const juce::var& value)
{
    return shown (juce::JSON::toString (value, true));
}

//==============================================================================
/** Starts JUCE once, makes the calling thread its message thread, and points HOME at a new
    empty folder, so the stores never touch a real user's files. */
inline const juce::File& startFuzzing()
{
    // Never shut down: the targets keep their instances to the end of the process.
    static auto* initialiser = new juce::ScopedJuceInitialiser_GUI();

    struct TemporaryHome
    {
        TemporaryHome()
        {
            ::unsetenv ("XDG_CONFIG_HOME");
            ::unsetenv ("DISPLAY");
            ::unsetenv ("WAYLAND_DISPLAY");
            folder = juce::File::createTempFile ("velmora-fuzz-home");
            folder.createDirectory();
            ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        }

        ~TemporaryHome()    { folder.deleteRecursively(); }

        juce::File folder;
    };

    static TemporaryHome home;
    juce::ignoreUnused (initialiser);
    return home.folder;
}

inline void writeBytes (const juce::File& file, const void* data, size_t size)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();

    // The framework removes a file it is asked to fill with nothing.
    if (size == 0)
        file.create();
    else
        file.replaceWithData (data, size);
}

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

} // namespace velmorafuzz

// The framework's own step of its message loop (juce_events, Linux): one pending message, or
// false at once when there is none. runDispatchLoopUntil would sleep a millisecond instead.
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace velmorafuzz
{

/** Delivers whatever the calls posted to the message thread, so it neither piles up nor runs
    into the next input. A bounded number: a message that posts another forever stops here. */
inline void deliverPostedMessages()
{
    for (int i = 0; i < 10000 && juce::detail::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

/** No MIDI devices: a state that switches them on opens nothing of the machine's. */
class NoMidiDevices final : public velmora::MidiInputBackend
{
public:
    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override     { return {}; }

    std::unique_ptr<velmora::OpenedMidiInput> openDevice (const juce::String&, juce::MidiInputCallback&) override
    {
        return nullptr;
    }
};

//==============================================================================
namespace detail
{
    /** sameJson's walk: on a difference, where gets what differs, and each level on the way back
        puts its step in front, so a path is made only for the one difference reported. */
    inline bool sameJsonAt (const juce::var& a, const juce::var& b, juce::String& where)
    {
        auto differs = [&] (const juce::String& what)
        {
            where = ": " + what;
            return false;
        };

        const bool aNumber = a.isInt() || a.isInt64() || a.isDouble();
        const bool bNumber = b.isInt() || b.isInt64() || b.isDouble();

        if (aNumber || bNumber)
        {
            if (! (aNumber && bNumber))
                return differs ("a number and " + shown (aNumber ? b : a));

            if ((a.isInt() || a.isInt64()) && (b.isInt() || b.isInt64()))
                return (juce::int64) a == (juce::int64) b || differs (a.toString() + " against " + b.toString());

            const double x = a, y = b;

            if (x == y || (std::isnan (x) && std::isnan (y)))
                return true;

            if (std::isfinite (x) && std::isfinite (y) && std::abs (x - y) <= 1e-15 * (1.0 + std::max (std::abs (x), std::abs (y))))
                return true;

            return differs (juce::String (x, 17) + " against " + juce::String (y, 17));
        }

        if (a.isString() || b.isString())
            return (a.isString() && b.isString() && a.toString() == b.toString())
                || differs (shown (a.toString()) + " against " + shown (b.toString()));

        if (a.isBool() || b.isBool())
            return (a.isBool() && b.isBool() && (bool) a == (bool) b) || differs ("booleans differ");

        if (a.isVoid() || b.isVoid())
            return (a.isVoid() && b.isVoid()) || differs ("null against a value");

        if (auto* x = a.getDynamicObject())
        {
            auto* y = b.getDynamicObject();

            if (y == nullptr)
                return differs ("an object against another kind");

            const auto& xs = x->getProperties();
            const auto& ys = y->getProperties();

            if (xs.size() != ys.size())
                return differs (juce::String (xs.size()) + " members against " + juce::String (ys.size()));

            for (int i = 0; i < xs.size(); ++i)
            {
                if (xs.getName (i) != ys.getName (i))
                    return differs ("member " + juce::String (i) + " is " + shown (xs.getName (i).toString())
                                    + " against " + shown (ys.getName (i).toString()));

                if (! sameJsonAt (*xs.getVarPointerAt (i), *ys.getVarPointerAt (i), where))
                {
                    where = "." + shown (xs.getName (i).toString()) + where;
                    return false;
                }
            }

            return true;
        }

        if (auto* x = a.getArray())
        {
            auto* y = b.getArray();

            if (y == nullptr)
                return differs ("an array against another kind");

            if (x->size() != y->size())
                return differs (juce::String (x->size()) + " elements against " + juce::String (y->size()));

            for (int i = 0; i < x->size(); ++i)
            {
                if (! sameJsonAt (x->getReference (i), y->getReference (i), where))
                {
                    where = "[" + juce::String (i) + "]" + where;
                    return false;
                }
            }

            return true;
        }

        return differs ("values of a kind JSON has not");
    }
}

/** Two values the same as JSON: numbers by value whatever their type (an int read one way may be
    a double the other), a difference of 1e-15 allowed, relative and absolute, for the framework's
    rounding of long mantissas and its writing of 15 decimal places at most, objects as their
    members in order, arrays element by element. where, when given and empty, gets the path to
    the first difference and what differs there. */
inline bool sameJson (const juce::var& a, const juce::var& b, juce::String* where = nullptr)
{
    juce::String found;

    if (detail::sameJsonAt (a, b, found))
        return true;

    if (where != nullptr && where->isEmpty())
        *where = "$" + found;

    return false;
}

//==============================================================================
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

//==============================================================================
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

//==============================================================================
/** The bounds the JSON screen documents for what it admits, checked on a reading of our own:
    nesting, members, the searches of earlier members they cost, distinct keys and their bytes,
    every member's key bytes, and values. Empty when the text is within all of them; otherwise
    the first one passed, by name. */
inline juce::String boundPassed (const ReferenceJson& reading, int maxDepth)
{
    if (reading.deepest > maxDepth)
        return "nesting of " + juce::String (reading.deepest);

    if (reading.members > velmora::maxJsonMembers)
        return juce::String (reading.members) + " members";

    if (reading.memberSearches > velmora::maxJsonMemberSearches)
        return juce::String ((juce::int64) reading.memberSearches) + " member searches";

    if (reading.rawKeys.size() > (size_t) velmora::maxJsonKeys)
        return juce::String ((juce::int64) reading.rawKeys.size()) + " distinct keys";

    if (reading.keyBytes > velmora::maxJsonKeyBytes)
        return juce::String ((juce::int64) reading.keyBytes) + " bytes of distinct keys";

    if (reading.memberKeyBytes > velmora::maxJsonMemberKeyBytes)
        return juce::String ((juce::int64) reading.memberKeyBytes) + " bytes of members' keys";

    if (reading.nodes > velmora::maxJsonValues)
        return juce::String (reading.nodes) + " values";

    return {};
}

/** The text with every run of ten digits or more cut to its first nine. The framework's parser
    adds up a number's digits in an int64 and an exponent's in an int, which such runs overflow:
    undefined behaviour, which the screen keeps from it. Whether the parser reads a text without
    an error does not depend on how long its runs of digits are, so the shorter text answers
    that for this one. */
inline juce::String withShortDigitRuns (const juce::String& text)
{
    const auto* s = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    std::string out;
    size_t run = 0;

    for (size_t i = 0; i < size; ++i)
    {
        run = s[i] >= '0' && s[i] <= '9' ? run + 1 : 0;

        if (run < 10)
            out += s[i];
    }

    return out.size() == size ? text : juce::String::fromUTF8 (out.data(), (int) out.size());
}

/** Whether the framework's own parser, alone, reads the text without an error. Only for text
    whose reading of our own is within the screen's bounds: beyond them it may recurse without
    end or take minutes. */
inline bool frameworkReads (const juce::String& text)
{
    juce::var ignored;
    return juce::JSON::parse (withShortDigitRuns (text), ignored).wasOk();
}

/** Whether the screen must admit the text: the framework reads it and it is within the screen's
    documented bounds (see boundPassed). Counted first, so a text beyond the bounds never
    reaches the framework's parser. */
inline bool screenMustAdmit (const juce::String& text, int maxDepth)
{
    const ReferenceJson counted (text, ReferenceJson::Mode::countOnly);
    return counted.valid && boundPassed (counted, maxDepth).isEmpty() && frameworkReads (text);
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

/** A preset name as the page's names are promised to be stored: code points below 32 and 127
    gone, white space trimmed from both ends, then the first 40 code points. */
inline juce::String expectedPresetName (const juce::String& name)
{
    juce::String kept;

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
        if (const auto c = p.getAndAdvance(); c >= 32 && c != 127)
            kept += juce::String::charToString (c);

    return kept.trim().substring (0, 40);
}

//==============================================================================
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
