// A presets file as another program, another version or a damaged disk may leave it: read by
// the store, then a save through the page's path. Held against a model of what the store
// promises: it reads what the framework reads within the screen's bounds, and a save of
// presets it can write always lands, keeping every preset read.
#include "Description.h"
#include "SameJson.h"
#include "StoreFuzzSupport.h"
#include "Mutations.h"

#include <UserPresetsStore.h>

using namespace velmorafuzz;

namespace
{
    constexpr int maximumDepth = 32;
    constexpr size_t maximumFileBytes = velmora::largestPresetsFileBytes;

    // How far beyond the limit a file is made: a whole document just past it, from a count moved
    // up by more than a byte or two, as well as one cut short.
    constexpr size_t largestFileMade = maximumFileBytes + 65536;
    const juce::String probeName ("fuzz probe");

    juce::var probeValues()
    {
        auto* values = new juce::DynamicObject();
        values->setProperty ("mix", 0.5);
        return values;
    }

    // Whether the store can write these presets: only finite numbers, text, booleans and null,
    // nested within its depth, taking (as the framework writes them, 15 places, CR LF line ends)
    // a little less than the file's size limit, and within the screen's bounds once written.
    // The margin is for the writer's own form of numbers, which may take a few bytes more.
    bool storeCanWrite (const juce::var& presets)
    {
        if (! holdsOnlyWritableValues (presets, maximumDepth))
            return false;

        const auto text = juce::JSON::toString (presets, juce::JSON::FormatOptions{}
                                                             .withSpacing (juce::JSON::Spacing::multiLine)
                                                             .withMaxDecimalPlaces (15));
        const auto lines = (size_t) text.length() - (size_t) text.removeCharacters ("\n").length();

        if (text.getNumBytesAsUTF8() + lines > maximumFileBytes - 65536)
            return false;

        const ReferenceJson counted (text, ReferenceJson::Mode::countOnly);
        return counted.valid && boundPassed (counted, maximumDepth).isEmpty();
    }

    juce::var fileReadByOurReader (const juce::File& file)
    {
        const auto bytes = bytesOf (file);
        const auto text = decodeBytes (bytes.getData(), bytes.getSize()).text;

        if (! text.has_value())
            return {};

        const ReferenceJson reading (*text);
        return reading.valid ? reading.value : juce::var();
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    startFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > largestFileMade)
        return 0;

    const auto expanded = Description::expand (data, size, largestFileMade);
    const auto* bytes = reinterpret_cast<const uint8_t*> (expanded.data());
    size = expanded.size();

    const auto file = freshFile ("UserPresets.json", bytes, size);
    const auto backup = file.getSiblingFile ("UserPresets.json.bak");

    const auto read = velmora::readUserPresets();
    check (read.isObject(), "read-is-object");

    // A file beyond the limit is neither read nor replaced.
    if (size > maximumFileBytes)
    {
        check (read.getDynamicObject()->getProperties().isEmpty(), "oversized-file-not-read");
        velmora::updateUserPresets ([] (juce::DynamicObject& presets) { presets.setProperty (probeName, probeValues()); });
        check (holdsBytes (file, bytes, size), "oversized-file-kept");
        return 0;
    }

    const FileText onFile (bytes, size, maximumDepth);

    if (onFile.admitted)
    {
        juce::String where;
        check (sameJson (read, onFile.reference->value, &where), "presets-read-as-the-text-holds",
               where + " in " + onFile.shownText);
    }
    else
    {
        check (read.getDynamicObject()->getProperties().isEmpty(), "refused-file-reads-empty", onFile.shownText);
    }

    // What the save must leave: the presets the text holds (none when it is unusable), then the
    // probe. When the store can write that, the save must land.
    juce::var expected (onFile.admitted ? new juce::DynamicObject (*onFile.reference->value.getDynamicObject())
                                        : new juce::DynamicObject());
    expected.getDynamicObject()->setProperty (probeName, probeValues());
    const bool mustSave = storeCanWrite (expected);

    const auto answer = velmora::updateUserPresets ([] (juce::DynamicObject& presets)
    {
        presets.setProperty (probeName, probeValues());
    });

    check (answer.isObject(), "answer-is-object");
    const bool rewritten = ! holdsBytes (file, bytes, size);

    if (mustSave)
    {
        // A file that already holds what the save would leave keeps its bytes.
        const bool landed = rewritten || (onFile.admitted && sameJson (onFile.reference->value, expected));
        juce::String where;
        check (landed && sameJson (answer, expected, &where), "save-lands",
               (landed ? "the answer differs: " + where : juce::String ("nothing written")) + " for " + onFile.shownText);
    }

    // Whatever the reading did not take is in the .bak before the file is rewritten.
    if (rewritten && size > 0)
    {
        if (! onFile.admitted)
            check (holdsBytes (backup, bytes, size), "bak-keeps-refused-file");
        else if (onFile.readAsWindows1252)
            check (holdsBytes (backup, bytes, size), "bak-keeps-8-bit-file");
        else if (onFile.holdsMoreThanItsFirstValue)
            check (holdsBytes (backup, bytes, size), "bak-keeps-what-save-drops", onFile.whatIsDropped() + " in " + onFile.shownText);
        else if (holdsNonFinite (onFile.reference->value))
            check (holdsBytes (backup, bytes, size), "bak-keeps-what-save-drops", "a number beyond any double in " + onFile.shownText);
    }

    if (rewritten)
    {
        // The save kept every preset read and added the new one, and the file holds just that.
        auto* before = read.getDynamicObject();
        auto* after = answer.getDynamicObject();

        // A number beyond any double is written as null (JSON has no infinity): its preset stays,
        // and the bytes it came from are in the .bak (checked above).
        for (const auto& preset : before->getProperties())
            if (preset.name.toString() != probeName)
                check (after->hasProperty (preset.name)
                           && (holdsNonFinite (preset.value) || sameJson (after->getProperty (preset.name), preset.value)),
                       "save-keeps-presets", shown (preset.name.toString()));

        check (after->hasProperty (probeName) && sameJson (after->getProperty (probeName), probeValues()),
               "save-adds-preset");

        // Read again by our reader: a file of megabytes is left to the model's check above.
        juce::String where;
        check (size > 65536 || sameJson (fileReadByOurReader (file), answer, &where), "written-reads-back", where);
    }
    else
    {
        // Nothing written: the answer is the file as it was read.
        juce::String where;
        check (sameJson (answer, read, &where), "unsaved-answer-is-the-file", where);
    }

    return 0;
}

// libFuzzer's mutations, and ours: repeat counts moved across the bounds, text after the value.
extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    return mutateJsonInput (data, size, maxSize, seed);
}
