// Bytes from outside decoded and read through the JSON screen, held against a decoding of our
// own, the framework's own parser, a reading of our own that takes every number exactly, and the
// bounds the screen promises: it admits what the framework reads within them, and nothing beyond;
// and what it tells of the text that the value read does not hold.
#include "Checks.h"
#include "Description.h"
#include "Harness.h"
#include "JsonBounds.h"
#include "OwnDecoding.h"
#include "ReferenceJson.h"
#include "SameJson.h"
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

    // Whether the framework's writer, at the 15 decimal places the product's files are written
    // with, writes this finite double as a number that reads back beyond any double. Rounding
    // to those places moves a value by far less than a thousandth, so only doubles this near the
    // largest are worth writing.
    bool writtenBeyondDoubles (double value)
    {
        if (! std::isfinite (value) || std::abs (value) < 1.79e308)
            return false;

        const auto written = juce::JSON::toString (juce::var (value), juce::JSON::FormatOptions{}.withMaxDecimalPlaces (15));
        return std::isinf (std::strtod (written.toRawUTF8(), nullptr));
    }

    juce::String told (bool finding)     { return finding ? "told, but none" : "missed"; }

    juce::String described (const std::optional<juce::String>& text, bool readAsWindows1252, bool endedAtZero)
    {
        return ! text.has_value() ? juce::String ("refused")
                                  : shown (*text) + (readAsWindows1252 ? " (8-bit)" : "") + (endedAtZero ? " (cut at a zero)" : "");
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

    // The bytes as text, by our own reading of the documented rules, and by the product's.
    const auto decoded = decodeBytes (bytes.data(), bytes.size());
    bool readAsWindows1252 = false, endedAtZero = false;
    const auto productText = velmora::decodeText (bytes.data(), bytes.size(), &readAsWindows1252, &endedAtZero);

    check (productText == decoded.text
               && (! productText.has_value()
                   || (readAsWindows1252 == decoded.readAsWindows1252 && endedAtZero == decoded.endedAtZero)),
           "text-decoded-as-documented",
           described (productText, readAsWindows1252, endedAtZero) + " against "
               + described (decoded.text, decoded.readAsWindows1252, decoded.endedAtZero));

    const auto& text = decoded.text;

    if (! text.has_value())
        return 0;

    // Read from the bytes, as the stores read their files, with all the screen tells.
    velmora::JsonTextFindings findings;
    const auto screened = velmora::parseJsonScreened (bytes.data(), bytes.size(), maximumDepth, nullptr, &findings);

    // A text of megabytes is there for the bounds and what is read within them: the checks that
    // read it again whole, each a second or more under the sanitizers, are left to smaller ones.
    const bool large = bytes.size() > 65536;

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

    if (! large)
    {
        // Runs of ten digits or more are where the screen may rewrite a number (a long integer,
        // a long exponent), which the framework alone would overflow on.
        const auto shortened = withShortDigitRuns (*text);
        juce::var framework;
        const auto parsed = juce::JSON::parse (shortened, framework);
        check (parsed.wasOk(), "framework-reads-admitted", parsed.getErrorMessage() + " in " + shown (*text));

        // Where the framework alone reads the text exactly (no number it overflows on, or reads
        // as another value), the screen changes nothing it reads.
        if (shortened == *text && sameJson (reference.value, framework))
        {
            juce::String where;
            check (sameJson (*screened, framework, &where), "framework-agrees", where + " in " + shown (*text));
        }
    }

    juce::String where;
    check (sameJson (*screened, reference.value, &where), "numbers-read-exactly", where + " in " + shown (*text));

    // What the text holds that the value does not is told, so that a file rewritten from the
    // value is never taken for the text it was read from.
    check (findings.textAfterTheValue == reference.trailing, "text-after-the-value-told",
           told (findings.textAfterTheValue) + " in " + shown (*text));
    check (findings.endedAtZero == decoded.endedAtZero, "zero-character-told",
           told (findings.endedAtZero) + " after " + shown (*text));
    check (findings.repeatedKey == reference.duplicateKey, "repeated-key-told",
           (reference.duplicateKey ? "missed " + shown (reference.duplicateKeyName) : juce::String ("told, but none"))
               + " in " + shown (*text));

    // Numbers as our reader takes them, exactly: the value read is the same (checked above), so
    // an infinity in one is one in the other.
    check (findings.numberBeyondDoubles == holdsNonFinite (reference.value), "number-beyond-doubles-told",
           told (findings.numberBeyondDoubles) + " in " + shown (*text));

    check (findings.numberWrittenBeyondDoubles == holdsDouble (reference.value, writtenBeyondDoubles),
           "number-written-beyond-doubles-told", told (findings.numberWrittenBeyondDoubles) + " in " + shown (*text));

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
