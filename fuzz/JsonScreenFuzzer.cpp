// Bytes from outside decoded and read through the JSON screen, held against the framework's own
// parser and against a reading of our own that takes every number exactly.
#include "FuzzSupport.h"

#include <TextScreen.h>

using namespace velmorafuzz;

namespace
{
    // The deepest of our readers: the presets file.
    constexpr int maximumDepth = 32;

    // A run of ten digits or more is where the screen may rewrite a number (a long integer, a
    // long exponent), which the framework alone would read wrapped around.
    bool hasLongDigitRun (const juce::String& text)
    {
        int run = 0;

        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if ((run = juce::CharacterFunctions::isDigit (*p) ? run + 1 : 0) >= 10)
                return true;

        return false;
    }

    void countMembers (const juce::var& value, juce::int64& members, std::set<juce::String>& keys)
    {
        if (auto* object = value.getDynamicObject())
        {
            for (const auto& member : object->getProperties())
            {
                ++members;
                keys.insert (member.name.toString());
                countMembers (member.value, members, keys);
            }
        }
        else if (auto* array = value.getArray())
        {
            for (const auto& element : *array)
                countMembers (element, members, keys);
        }
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    startFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    bool endedAtZero = false;
    const auto text = velmora::decodeText (data, size, nullptr, &endedAtZero);

    if (! text.has_value())
        return 0;

    const auto screened = velmora::parseJsonScreened (*text, maximumDepth);

    // The same bytes through the entry point the stores use must read the same.
    const auto fromBytes = velmora::parseJsonScreened (data, size, maximumDepth);
    check (screened.has_value() == fromBytes.has_value() && (! screened.has_value() || sameJson (*screened, *fromBytes)),
           "bytes-and-text-read-alike", "text " + shown (*text));

    if (! screened.has_value())
        return 0;

    juce::var framework;
    const auto parsed = juce::JSON::parse (*text, framework);
    check (parsed.wasOk(), "framework-reads-admitted", parsed.getErrorMessage() + " in " + shown (*text));

    const ReferenceJson reference (*text);
    check (reference.valid, "reference-reads-admitted", shown (*text));

    // Where the framework alone reads the text exactly (no number it overflows on, or reads as
    // an infinity where the text says zero), the screen changes nothing it reads.
    if (! hasLongDigitRun (*text) && sameJson (reference.value, framework))
    {
        juce::String where;
        check (sameJson (*screened, framework, &where), "framework-agrees", where + " in " + shown (*text));
    }

    juce::String where;
    check (sameJson (*screened, reference.value, &where), "numbers-read-exactly", where + " in " + shown (*text));

    // Cost: what the screen promises, and what a document may hold at most, which is what the
    // largest real presets file holds (its root, and each preset's object and values).
    juce::int64 members = 0;
    std::set<juce::String> keys;
    countMembers (*screened, members, keys);
    check (members <= velmora::maxJsonMembers, "member-bound", juce::String (members) + " members");
    check ((int) keys.size() <= velmora::maxJsonKeys, "key-bound", juce::String ((int) keys.size()) + " keys");
    check (countNodes (*screened) <= velmora::maxJsonMembers + 1, "node-bound",
           juce::String (countNodes (*screened)) + " values, objects and arrays");

    // What the framework writes of what was read reads back the same (it writes an infinity as
    // null: JSON has none).
    if (! screened->isVoid() && ! holdsNonFinite (*screened))
    {
        const auto written = juce::JSON::toString (*screened, false, 15);
        const auto again = velmora::parseJsonScreened (written, maximumDepth + 1);
        juce::String at;
        check (again.has_value() && sameJson (*again, *screened, &at), "written-reads-back", at + " in " + shown (written));
    }

    return 0;
}
