// A settings file as another program, another version or a damaged disk may leave it: loaded by
// the store, then saved as a writer saves it. Held against a model of the store's rules
// (SettingsModel.h): a file is usable exactly when it is within the size limit and our own reader
// reads an object from it within the screen's bounds; each key then loads as juce::var converts
// its kind of value, and a save leaves on file those values with the writer's change, read back
// by our own decoding and reader.
#include "Description.h"
#include "Mutations.h"
#include "SettingsModel.h"
#include "StoreFuzzSupport.h"

using namespace velmorafuzz;

namespace
{
    constexpr int maximumDepth = 8;

    // A larger file is not read.
    constexpr size_t maximumFileBytes = 16384;

    const juce::String newLatestSeen ("9.9.9");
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

    // Every kind of value, and the defaults where the file cannot be used.
    const auto model = admitted ? SettingsModel (*onFile.reference->value.getDynamicObject()) : SettingsModel();

    check (loaded.checkForUpdates == model.checkForUpdates, "switch-read-as-the-text-holds",
           "checkForUpdates " + juce::String (loaded.checkForUpdates ? "on" : "off") + " from " + onFile.shownText);

    check (model.lastUpdateCheck.matches (loaded.lastUpdateCheck) && model.latestSeen.matches (loaded.latestSeen),
           "text-read-as-the-text-holds",
           "lastUpdateCheck " + shown (loaded.lastUpdateCheck) + " for " + model.lastUpdateCheck.described()
               + ", latestSeen " + shown (loaded.latestSeen) + " for " + model.latestSeen.described()
               + " from " + onFile.shownText);

    // A writer's change: the version it last saw, and the switch turned over for every other input.
    const bool turnOver = size % 2 != 0;
    auto changed = loaded;
    changed.latestSeen = newLatestSeen;
    changed.checkForUpdates = loaded.checkForUpdates != turnOver;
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

    // The file as written, read by our own decoding and reader: UTF-8 without a byte-order mark,
    // holding the values the model loaded with the writer's change.
    const OurReadingOfFile written (file);
    const auto fault = written.fault();
    check (fault.isEmpty() && model.differenceOnFile (written.object, turnOver, newLatestSeen).isEmpty(),
           "written-reads-back",
           (fault.isNotEmpty() ? fault : model.differenceOnFile (written.object, turnOver, newLatestSeen))
               + " after a save of " + onFile.shownText);
    return 0;
}

// libFuzzer's mutations, and ours: repeat counts moved across the bounds, text after the value.
extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    return mutateJsonInput (data, size, maxSize, seed);
}
