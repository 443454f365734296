#pragma once

// What every fuzz target shares: named checks that stop the run with a clear message, a
// throw-away user folder, a MIDI backend without devices, and a reading of JSON text of our own
// to hold the product's reading against.

#include <MidiInputBackend.h>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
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
/** Two values the same as JSON: numbers by value whatever their type (an int read one way may be
    a double the other), a difference of 1e-15 allowed, relative and absolute, for the framework's
    rounding of long mantissas and its writing of 15 decimal places at most, objects as their members in order, arrays element by element. */
inline bool sameJson (const juce::var& a, const juce::var& b, juce::String* where = nullptr, const juce::String& path = "$")
{
    auto differs = [&] (const juce::String& what)
    {
        if (where != nullptr && where->isEmpty())
            *where = path + ": " + what;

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
            const auto key = xs.getName (i).toString();

            if (key != ys.getName (i).toString())
                return differs ("member " + juce::String (i) + " is " + shown (key) + " against " + shown (ys.getName (i).toString()));

            if (! sameJson (xs.getValueAt (i), ys.getValueAt (i), where, path + "." + shown (key)))
                return false;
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
            if (! sameJson (x->getReference (i), y->getReference (i), where, path + "[" + juce::String (i) + "]"))
                return false;

        return true;
    }

    return differs ("values of a kind JSON has not");
}

//==============================================================================
/** JSON text read by a reader of our own, as the framework's grammar has it (single-quoted
    strings too), for text the product admitted. Its numbers are read exactly by the C library,
    digits of any length and exponents of any size, so a number whose digits are all zero reads as
    zero; strings go through the framework's own string reader. It also tells what a reading of
    the first value alone would drop: text after it, a zero character, a key given twice in one
    object (the later one wins, as in the framework). */
class ReferenceJson
{
public:
    explicit ReferenceJson (const juce::String& textToRead) : text (textToRead)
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
    std::vector<double> numbers;    // every number read, in document order
    int nodes = 0;                  // values, objects and arrays read, all levels together

    bool dropsAnything() const      { return trailing || duplicateKey; }

private:
    juce::String text;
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

    juce::var readString()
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
        // The framework's string reader on the literal alone: no numbers, no nesting.
        const auto decoded = juce::JSON::fromString (juce::String (start, p));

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

        const bool isInteger = token.find_first_of (".eE") == std::string::npos;
        char* end = nullptr;
        const double exact = std::strtod (token.c_str(), &end);
        numbers.push_back (negative ? -exact : exact);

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

            elements.add (readValue (depth + 1));

            if (! valid)
                return {};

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

            const auto key = readString().toString();
            skipSpace();

            if (! valid || key.isEmpty() || p.getAndAdvance() != ':')
            {
                fail();
                return {};
            }

            auto member = readValue (depth + 1);

            if (! valid)
                return {};

            if (object->hasProperty (key))
            {
                duplicateKey = true;
                duplicateKeyName = key;
            }

            object->setProperty (key, member);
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

/** Whether a value holds an infinity or NaN anywhere, which JSON text cannot hold. */
inline bool holdsNonFinite (const juce::var& value)
{
    if (value.isDouble())
        return ! std::isfinite ((double) value);

    if (auto* object = value.getDynamicObject())
        for (const auto& member : object->getProperties())
            if (holdsNonFinite (member.value))
                return true;

    if (auto* array = value.getArray())
        for (const auto& element : *array)
            if (holdsNonFinite (element))
                return true;

    return false;
}

/** How many values, objects and arrays a parsed value holds, itself included. */
inline int countNodes (const juce::var& value)
{
    int n = 1;

    if (auto* object = value.getDynamicObject())
        for (const auto& member : object->getProperties())
            n += countNodes (member.value);
    else if (auto* array = value.getArray())
        for (const auto& element : *array)
            n += countNodes (element);

    return n;
}

} // namespace velmorafuzz
