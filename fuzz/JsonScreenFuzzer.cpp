// Bytes from outside decoded and read through the JSON screen, held against a decoding of our
// own, a reading of our own that follows the framework parser's grammar and takes every number
// exactly, and the bounds the screen documents, as numbers of our own: it admits what that
// grammar reads within them, and nothing else; what it tells of the text that the value read
// does not hold; and what the file writer writes of it, decoded by glibc's iconv.
#include "Checks.h"
#include "Description.h"
#include "FileWriterModel.h"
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

    // A little beyond the largest presets file (4194304 bytes), the largest document the bounds
    // let through.
    constexpr size_t largestExpansion = 4194304 + 65536;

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
    const KeysLetGo keysLetGo;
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

    // What it costs, and what it holds that its value does not, by our own reader, counting only.
    const ReferenceJson counted (*text, ReferenceJson::Mode::countOnly);
    const auto beyond = counted.valid ? boundPassed (counted, maximumDepth) : juce::String();

    if (! screened.has_value())
    {
        // Refusing is right only beyond the bounds, or where the text is not JSON by the grammar.
        check (! counted.valid || beyond.isNotEmpty(), "screen-admits-what-reference-reads", shown (*text));
        return 0;
    }

    check (counted.valid, "reference-reads-admitted", shown (*text));
    check (beyond.isEmpty(), "admitted-within-bounds", beyond + " in " + shown (*text));

    // The value read, held against ours whole (in smaller texts: every form of number and string
    // turns up in them far more often than in a text of megabytes, read in a thousandth of the
    // time).
    std::optional<ReferenceJson> reference;

    if (! large)
    {
        reference.emplace (*text);
        juce::String where;
        check (sameJson (*screened, reference->value, &where), "numbers-read-exactly", where + " in " + shown (*text));
    }

    // What the text holds that the value does not is told, so that a file rewritten from the
    // value is never taken for the text it was read from.
    check (findings.textAfterTheValue == counted.trailing, "text-after-the-value-told",
           told (findings.textAfterTheValue) + " in " + shown (*text));
    check (findings.endedAtZero == decoded.endedAtZero, "zero-character-told",
           told (findings.endedAtZero) + " after " + shown (*text));
    check (findings.repeatedKey == counted.duplicateKey, "repeated-key-told",
           (counted.duplicateKey ? "missed " + shown (counted.duplicateKeyName) : juce::String ("told, but none"))
               + " in " + shown (*text));

    // Numbers as our reader takes them, exactly. The value holds every number of the text but
    // those a key given again in its object replaced: only then, where it matters, is the value
    // asked rather than the count.
    const auto valueHolds = [&] (bool textHolds, bool (*isSuch) (double))
    {
        if (! textHolds || ! counted.duplicateKey)
            return textHolds;

        if (! reference.has_value())
            reference.emplace (*text);

        return holdsDouble (reference->value, isSuch);
    };

    check (findings.numberBeyondDoubles == valueHolds (counted.numberBeyondDoubles, [] (double d) { return std::isinf (d); }),
           "number-beyond-doubles-told", told (findings.numberBeyondDoubles) + " in " + shown (*text));

    // Whether the writer writes a double beyond all of them grows with its magnitude: the largest
    // one tells.
    check (findings.numberWrittenBeyondDoubles == valueHolds (writtenBeyondDoubles (counted.largestDouble), writtenBeyondDoubles),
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
        check (written.has_value() || whyTheWriterMayRefuse (wrapped, maximumDepth + 1).isNotEmpty(), "writer-takes-what-was-read",
               shown (*text));

        if (written.has_value())
        {
            // UTF-8 by the standard, as a decoder no one here wrote reads it.
            const auto writtenText = utf8Text (written->bytes.getData(), written->bytes.getSize());
            const ReferenceJson again (writtenText.value_or (juce::String()));
            juce::String at;
            check (writtenText.has_value() && again.valid && ! holdsNonFinite (again.value) && sameJson (again.value, wrapped, &at),
                   "written-reads-back",
                   writtenText.has_value() ? at + " in " + shown (*writtenText)
                                           : "not UTF-8: " + shown (juce::String::fromUTF8 (static_cast<const char*> (written->bytes.getData()),
                                                                                            (int) written->bytes.getSize())));
        }
    }

    return 0;
}

// libFuzzer's mutations, and ours: repeat counts moved across the bounds, text after the value,
// and most descriptions made small.
extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    return mutateJsonInputMostlyShort (data, size, maxSize, seed);
}
