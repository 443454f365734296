// The user's own presets: one JSON object in the application-data folder, shared by every
// instance in every host, read whole by each call that needs it and written back whole.
#include "UserPresetsStore.h"

#include "BootGuard.h"
#include "JsonFile.h"
#include "SettingsStore.h"

namespace velmora
{

namespace
{
    constexpr juce::int64 maximumFileBytes = 4194304;

    // The file nests two levels (names, then each preset's values); the store keeps whatever
    // the values hold, so it leaves room for more, and writes nothing deeper than it can read.
    constexpr int maximumDepth = 32;

    constexpr int maximumNameLength = 40;

    juce::var emptyPresets()
    {
        return new juce::DynamicObject();
    }

    struct PresetsOnFile
    {
        juce::var presets;

        // False while the file holds presets that could not be read and exist nowhere else:
        // replacing it would lose them.
        bool mayBeReplaced = true;
    };

    PresetsOnFile loadPresets (bool reportOversize)
    {
        using Outcome = JsonFileRead::Outcome;

        const auto file = getUserPresetsFile();
        const auto read = readJsonObjectFile (file, maximumFileBytes, maximumDepth);

        switch (read.outcome)
        {
            case Outcome::object:
                return { read.object, true };

            case Outcome::absent:
            case Outcome::notAFile:
                return { emptyPresets(), true };

            case Outcome::tooLarge:
                if (reportOversize)
                    writeDiagnostic (file.getFullPathName() + " ignore : " + juce::String (read.size) + " octets");

                return { emptyPresets(), false };

            case Outcome::unreadable:
            case Outcome::unusable:
                break;
        }

        if (read.size == 0)
            return { emptyPresets(), true };

        // Kept for the user to recover by hand; never read back.
        const auto copied = file.copyFileTo (file.getSiblingFile (file.getFileName() + ".bak"));
        return { emptyPresets(), copied };
    }

    bool isWritablePresets (const juce::var& presets)
    {
        return presets.getDynamicObject() != nullptr && jsonNestingDepth (presets, maximumDepth) <= maximumDepth;
    }
}

juce::File getUserPresetsFile()
{
    const auto folder = getAppDataFolder();
    return folder == juce::File() ? juce::File() : folder.getChildFile ("UserPresets.json");
}

juce::var readUserPresets()
{
    return loadPresets (true).presets;
}

void writeUserPresets (const juce::var& presets)
{
    if (isWritablePresets (presets) && loadPresets (false).mayBeReplaced)
        replaceWithJson (getUserPresetsFile(), presets);
}

juce::var updateUserPresets (const std::function<void (juce::DynamicObject& presets)>& change)
{
    auto onFile = loadPresets (true);

    if (onFile.mayBeReplaced && change != nullptr)
    {
        change (*onFile.presets.getDynamicObject());

        if (isWritablePresets (onFile.presets))
            replaceWithJson (getUserPresetsFile(), onFile.presets);
    }

    return readUserPresets();
}

juce::String sanitisePresetName (const juce::String& name)
{
    juce::String kept;
    kept.preallocateBytes (name.getNumBytesAsUTF8());

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c >= 32 && c != 127)
            kept += c;
    }

    return kept.trim().substring (0, maximumNameLength);
}

} // namespace velmora
