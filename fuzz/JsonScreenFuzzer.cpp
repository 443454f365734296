// Bytes from outside decoded and read through the JSON screen, held against the framework's own
// parser, against a reading of our own that takes every number exactly, and against the bounds
// the screen promises: it admits what the framework reads within them, and nothing beyond.
#include "FuzzSupport.h"
#include "Mutations.h"

#include <JsonFile.h>
#include <TextScreen.h>

using namespace velmorafuzz;

namespace
{
    // The deepest of our readers: the presets file.
    constexpr int maximumDepth = 32;

    // A little beyond the largest presets file, the largest document the bounds let through.
    constexpr size_t largestExpansion = velmora::largestPresetsFileBytes + 65536;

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

    bool holdsLoneSurrogateText (const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            if (c >= 0xd800 && c <= 0xdfff)
                return true;
        }

        return false;
    }

    // A string or a key holding half of a surrogate pair on its own: its UTF-8 form is three
    // bytes that no UTF-8 reader takes.
    bool holdsLoneSurrogate (const juce::var& value)
    {
        if (value.isString())
            return holdsLoneSurrogateText (value.toString());

        if (auto* object = value.getDynamicObject())
            for (const auto& member : object->getProperties())
                if (holdsLoneSurrogateText (member.name.toString()) || holdsLoneSurrogate (member.value))
                    return true;

        if (auto* array = value.getArray())
            for (const auto& element : *array)
                if (holdsLoneSurrogate (element))
                    return true;

        return false;
    }

    // Why the file writer may refuse a value read within the bounds, if it may: a lone surrogate,
    // or a text beyond the bounds once written in the file's form (escapes lengthen keys). Empty
    // when it must write it.
    juce::String whyTheWriterMayRefuse (const juce::var& value)
    {
        if (holdsLoneSurrogate (value))
            return "a lone surrogate";

        const auto asWritten = juce::JSON::toString (value, juce::JSON::FormatOptions{}
                                                                .withSpacing (juce::JSON::Spacing::multiLine)
                                                                .withEncoding (juce::JSON::Encoding::utf8)
                                                                .withMaxDecimalPlaces (15));
        const ReferenceJson counted (asWritten, ReferenceJson::Mode::countOnly);
        return counted.valid ? boundPassed (counted, maximumDepth + 1) : juce::String ("written text unread");
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    startFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto bytes = Description::expand (data, size, largestExpansion);
    const auto text = velmora::decodeText (bytes.data(), bytes.size());

    if (! text.has_value())
        return 0;

    velmora::JsonTextFindings findings;
    const auto screened = velmora::parseJsonScreened (*text, maximumDepth, &findings);

    // A text of megabytes is there for the bounds and what is read within them: the checks that
    // read it again whole, each a second or more under the sanitizers, are left to smaller ones.
    const bool large = bytes.size() > 65536;

    // The same bytes through the entry point the stores use must read the same.
    if (! large)
    {
        const auto fromBytes = velmora::parseJsonScreened (bytes.data(), bytes.size(), maximumDepth);
        check (screened.has_value() == fromBytes.has_value() && (! screened.has_value() || sameJson (*screened, *fromBytes)),
               "bytes-and-text-read-alike", "text " + shown (*text));
    }

    // What it costs, read by our own reader before any parser sees the text.
    const ReferenceJson counted (*text, ReferenceJson::Mode::countOnly);
    const auto beyond = counted.valid ? boundPassed (counted, maximumDepth) : juce::String();

    if (! screened.has_value())
    {
        // Refusing is right only beyond the bounds, or where the framework cannot read the text.
        check (! counted.valid || beyond.isNotEmpty() || ! frameworkReads (*text), "screen-admits-what-framework-reads",
               shown (*text));
        return 0;
    }

    check (counted.valid, "reference-reads-admitted", shown (*text));
    check (beyond.isEmpty(), "admitted-within-bounds", beyond + " in " + shown (*text));

    const ReferenceJson reference (*text);
    check (reference.valid, "reference-reads-admitted", shown (*text));

    if (! large)
    {
        juce::var framework;
        const auto parsed = juce::JSON::parse (*text, framework);
        check (parsed.wasOk(), "framework-reads-admitted", parsed.getErrorMessage() + " in " + shown (*text));

        // Where the framework alone reads the text exactly (no number it overflows on, or reads
        // as an infinity where the text says zero), the screen changes nothing it reads.
        if (! hasLongDigitRun (*text) && sameJson (reference.value, framework))
        {
            juce::String where;
            check (sameJson (*screened, framework, &where), "framework-agrees", where + " in " + shown (*text));
        }
    }

    juce::String where;
    check (sameJson (*screened, reference.value, &where), "numbers-read-exactly", where + " in " + shown (*text));

    // A key given twice is told, so that a file rewritten from the value is never taken for the
    // text it was read from.
    check (findings.repeatedKey == reference.duplicateKey, "repeated-key-told",
           (reference.duplicateKey ? "missed " + shown (reference.duplicateKeyName) : juce::String ("told, but none"))
               + " in " + shown (*text));

    // Whatever the product's file writer writes of what was read reads back, by our own reader,
    // as the same value: finite numbers within the writer's rounding to 15 places (it writes an
    // infinity as null, JSON has none; so such values are left out).
    if (! large && ! screened->isVoid() && ! holdsNonFinite (*screened))
    {
        auto* wrapper = new juce::DynamicObject();
        wrapper->setProperty ("v", *screened);
        const juce::var wrapped (wrapper);

        const auto written = velmora::jsonFileTextReadingBack (wrapped, 1 << 30, maximumDepth + 1);
        check (written.has_value() || whyTheWriterMayRefuse (wrapped).isNotEmpty(), "writer-takes-what-was-read",
               shown (*text));

        if (written.has_value())
        {
            const auto writtenText = juce::String::fromUTF8 (static_cast<const char*> (written->bytes.getData()),
                                                             (int) written->bytes.getSize());
            const ReferenceJson again (writtenText);
            juce::String at;
            check (again.valid && ! holdsNonFinite (again.value) && sameJson (again.value, wrapped, &at),
                   "written-reads-back", at + " in " + shown (writtenText));
        }
    }

    return 0;
}

// libFuzzer's mutations, and ours: repeat counts moved across the bounds, text after the value.
extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    return mutateJsonInput (data, size, maxSize, seed);
}
