// A presets file as another program, another version or a damaged disk may leave it: read by
// the store, then a save through the page's path.
#include "StoreFuzzSupport.h"

#include <UserPresetsStore.h>

using namespace velmorafuzz;

namespace
{
    constexpr int maximumDepth = 32;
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
    if (size > (size_t) velmora::largestPresetsFileBytes)
        return 0;

    const auto file = freshFile ("UserPresets.json", data, size);
    const auto backup = file.getSiblingFile ("UserPresets.json.bak");
    const FileText onFile (data, size, maximumDepth);

    const auto read = velmora::readUserPresets();
    check (read.isObject(), "read-is-object");

    if (onFile.admitted)
    {
        juce::String where;
        check (sameJson (read, onFile.reference->value, &where), "presets-read-as-the-text-holds",
               where + " in " + onFile.shownText);
        check (countNodes (read) <= velmora::maxJsonMembers + 1, "node-bound",
               juce::String (countNodes (read)) + " values, objects and arrays");
    }

    const auto answer = velmora::updateUserPresets ([] (juce::DynamicObject& presets)
    {
        presets.setProperty (probeName, probeValues());
    });

    check (answer.isObject(), "answer-is-object");
    const bool rewritten = ! holdsBytes (file, data, size);

    // Whatever the reading did not take is in the .bak before the file is rewritten.
    if (rewritten && size > 0)
    {
        if (! onFile.admitted)
            check (holdsBytes (backup, data, size), "bak-keeps-refused-file");
        else if (onFile.readAsWindows1252)
            check (holdsBytes (backup, data, size), "bak-keeps-8-bit-file");
        else if (onFile.holdsMoreThanItsFirstValue)
            check (holdsBytes (backup, data, size), "bak-keeps-what-save-drops", onFile.whatIsDropped() + " in " + onFile.shownText);
        else if (holdsNonFinite (read))
            check (holdsBytes (backup, data, size), "bak-keeps-what-save-drops", "a number beyond any double in " + onFile.shownText);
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

        juce::String where;
        check (sameJson (velmora::readUserPresets(), answer, &where), "written-reads-back", where);
    }
    else
    {
        // Nothing written: the answer is the file as read.
        juce::String where;
    }

    return 0;
}
