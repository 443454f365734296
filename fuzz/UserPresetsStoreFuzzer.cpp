// A presets file as another program, another version or a damaged disk may leave it: read by
// the store, then a save through the page's path. Held against a model of what the store
// promises (PresetsModel.h): it reads what our own reader reads within the screen's bounds, a save
// of presets it can write always lands, and the file then holds every preset the text held, each
// number as the writer gives it back, read by our own decoding and reader; whatever a save would
// lose is in the .bak first.
#include "Description.h"
#include "Mutations.h"
#include "PresetsModel.h"
#include "SameJson.h"
#include "StoreFuzzSupport.h"

#include <UserPresetsStore.h>

using namespace velmorafuzz;

namespace
{
    constexpr int maximumDepth = 32;
    constexpr size_t maximumFileBytes = PresetsModel::largestFileBytes;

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
    const bool mustSave = PresetsModel::storeCanWrite (expected, maximumDepth);

    const auto answer = velmora::updateUserPresets ([] (juce::DynamicObject& presets)
    {
        presets.setProperty (probeName, probeValues());
    });

    check (answer.isObject(), "answer-is-object");
    const bool rewritten = ! holdsBytes (file, bytes, size);

    // A file that already holds what the save would leave keeps its bytes.
    if (mustSave)
        check (rewritten || (onFile.admitted && PresetsModel::sameAsWritten (onFile.reference->value, expected, nullptr)),
               "save-lands", "nothing written for " + onFile.shownText);

    // Whatever the reading did not take, or a save would write as another value, is in the .bak
    // before the file is rewritten.
    if (rewritten && size > 0)
    {
        if (! onFile.admitted)
            check (holdsBytes (backup, bytes, size), "bak-keeps-refused-file");
        else if (onFile.readAsWindows1252)
            check (holdsBytes (backup, bytes, size), "bak-keeps-8-bit-file");
        else if (onFile.holdsMoreThanItsFirstValue)
            check (holdsBytes (backup, bytes, size), "bak-keeps-what-save-drops", onFile.whatIsDropped() + " in " + onFile.shownText);
        else if (holdsNonFinite (onFile.reference->value))
            check (holdsBytes (backup, bytes, size), "bak-keeps-number-beyond-doubles", onFile.shownText);
        else if (PresetsModel::holdsDoubleWrittenSmaller (onFile.reference->value))
            check (holdsBytes (backup, bytes, size), "bak-keeps-number-written-smaller", onFile.shownText);
    }

    if (rewritten)
    {
        // The file as it is now, read by our own decoding and reader: the save kept every preset
        // the text held, each number as the writer gives it back (a number beyond any double as
        // null, JSON having no infinity: its bytes are in the .bak), and added the new one; the
        // answer is what the file holds.
        const OurReadingOfFile now (file);
        juce::String where;
        check (now.fault().isEmpty() && PresetsModel::sameAsWritten (now.object, expected, &where),
               "save-keeps-presets",
               now.fault() + (where.isEmpty() ? "" : "on file against what the text held" + where) + " after a save of " + onFile.shownText);

        where = {};
        check (sameJson (answer, now.object, &where), "saved-answer-is-the-file", where);
    }
    else
    {
        // Nothing written: the answer is what the file holds, or nothing when it is unusable.
        juce::String where;
        check (sameJson (answer, onFile.admitted ? onFile.reference->value : juce::var (new juce::DynamicObject()), &where),
               "unsaved-answer-is-the-file", where + " for " + onFile.shownText);
    }

    return 0;
}

// libFuzzer's mutations, and ours: repeat counts moved across the bounds, text after the value.
extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    return mutateJsonInput (data, size, maxSize, seed);
}
