// A settings file as another program, another version or a damaged disk may leave it: loaded by
// the store, then saved as a writer saves it. A file is usable exactly when it is within the
// size limit and the framework reads an object from it within the screen's bounds.
#include "Description.h"
#include "SameJson.h"
#include "StoreFuzzSupport.h"
#include "Mutations.h"

using namespace velmorafuzz;

namespace
{
    constexpr int maximumDepth = 8;
    constexpr size_t maximumFileBytes = 16384;
    constexpr int maximumTextLength = 40;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    startFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 2 * maximumFileBytes)
        return 0;

    const auto expanded = Description::expand (data, size, 2 * maximumFileBytes);
    data = reinterpret_cast<const uint8_t*> (expanded.data());
    size = expanded.size();

    const auto file = freshFile ("Settings.json", data, size);
    const auto backup = file.getSiblingFile ("Settings.json.bak");
    const FileText onFile (data, size, maximumDepth);

    const auto loaded = velmora::Settings::load();
    const bool admitted = onFile.admitted && size <= maximumFileBytes;

    check (loaded.fileUnusable == ! admitted, "unusable-iff-refused",
           juce::String ("unusable ") + (loaded.fileUnusable ? "yes" : "no") + " for " + onFile.shownText);

    if (admitted)
    {
        // Each key read as juce::var converts the value the text holds, numbers taken exactly.
        const auto& reference = onFile.reference->value;
        const auto switchValue = reference.getProperty ("checkForUpdates", true);

        if (! switchValue.isString() && ! switchValue.isObject() && ! switchValue.isArray())
            check (loaded.checkForUpdates == (bool) switchValue, "switch-read-as-the-text-holds",
                   "checkForUpdates " + juce::String (loaded.checkForUpdates ? "on" : "off") + " from " + onFile.shownText);

        for (const auto* key : { "lastUpdateCheck", "latestSeen" })
        {
            const auto value = reference.getProperty (key, {});
            const auto& loadedText = juce::String (key) == "lastUpdateCheck" ? loaded.lastUpdateCheck : loaded.latestSeen;

            if (value.isString())
                check (loadedText == value.toString().substring (0, maximumTextLength), "text-read-as-the-text-holds",
                       juce::String (key) + " " + shown (loadedText) + " from " + onFile.shownText);
        }
    }

    auto changed = loaded;
    changed.latestSeen = "9.9.9";
    check (changed.save(), "save-succeeds");

    const bool rewritten = ! holdsBytes (file, data, size);

    // A file that could not be used at all is repaired by a save, without a copy.
    if (rewritten && admitted)
    {
        if (onFile.readAsWindows1252)
            check (holdsBytes (backup, data, size), "bak-keeps-8-bit-file");
        else if (onFile.holdsMoreThanItsFirstValue)
            check (holdsBytes (backup, data, size), "bak-keeps-what-save-drops", onFile.whatIsDropped() + " in " + onFile.shownText);
    }

    const auto again = velmora::Settings::load();
    check (! again.fileUnusable && again.checkForUpdates == changed.checkForUpdates
               && again.lastUpdateCheck == changed.lastUpdateCheck && again.latestSeen == changed.latestSeen,
           "written-reads-back");
    return 0;
}

// libFuzzer's mutations, and ours: repeat counts moved across the bounds, text after the value.
extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    return mutateJsonInput (data, size, maxSize, seed);
}
