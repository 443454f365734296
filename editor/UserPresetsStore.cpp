// The user's own presets: one JSON object in the application-data folder, shared by every
// instance in every host, read whole by each call that needs it and written back whole.
#include "UserPresetsStore.h"

#include "BootGuard.h"
#include "ChangeLock.h"
#include "JsonFile.h"
#include "SettingsStore.h"

#include <TextScreen.h>

#include <algorithm>
#include <iterator>
#include <optional>

namespace velmora
{

namespace
{
    // The JSON screen's bounds on members are those of a file of this size.
    constexpr juce::int64 maximumFileBytes = (juce::int64) largestPresetsFileBytes;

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

        // False while the file holds bytes that a write would not give back and that exist
        // nowhere else: replacing it would lose them.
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
                // Written back, text that was not UTF-8 becomes other bytes for good (a UTF-8
                // name beside one 8-bit byte reads as two characters per accent), and text the
                // object does not hold is gone (a second object after the first, as when two
                // files are joined; the first of two presets of one name): the bytes the user
                // had are kept first, as for a file that could not be used.
                if (read.readAsWindows1252 || read.dropsText)
                    return { read.object, keepBackupCopy (file, maximumFileBytes) };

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
        return { emptyPresets(), keepBackupCopy (file, maximumFileBytes) };
    }

    void reportLockNotHad()
    {
        const auto file = getUserPresetsFile();

        if (file != juce::File())
            writeDiagnostic (file.getFullPathName() + " not changed: "
                             + platform::lockFileFor (file).getFileName() + " could not be taken");
    }

    // A file the reader would refuse hides every preset from the page and blocks each later
    // change, so the user could not even delete their way back: such a file is never written.
    std::optional<JsonFileText> writablePresets (const juce::var& presets)
    {
        return jsonFileTextReadingBack (presets, maximumFileBytes, maximumDepth);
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
    const auto text = writablePresets (presets);

    if (! text.has_value())
        return;

    // Whether the file may be replaced must still hold when it is.
    const ChangeLock lock (getUserPresetsFile());

    if (! lock.isHeld())
    {
        reportLockNotHad();
        return;
    }

    if (loadPresets (false).mayBeReplaced)
        replaceWithJson (getUserPresetsFile(), *text);
}

juce::var updateUserPresets (const std::function<void (juce::DynamicObject& presets)>& change)
{
    // Another host shares the file: what it writes between this read and this write would be
    // lost, or a preset it deleted brought back.
    const ChangeLock lock (getUserPresetsFile());

    if (! lock.isHeld())
    {
        reportLockNotHad();
        return readUserPresets();
    }

    auto onFile = loadPresets (true);

    if (onFile.mayBeReplaced && change != nullptr)
    {
        change (*onFile.presets.getDynamicObject());

        // The bytes written are those the check has just read back, so that object is what the
        // file now holds: a full file is not parsed a third time while the page waits.
        if (const auto text = writablePresets (onFile.presets))
            if (replaceWithJson (getUserPresetsFile(), *text))
                return text->readBack;
    }

    return readUserPresets();
}

juce::String sanitisePresetName (const juce::String& name)
{
    // One reading of the name that keeps only what can survive the cut: appending to a
    // juce::String measures it anew every time, so a name of megabytes built that way would
    // cost the square of its length.
    juce::juce_wchar kept[maximumNameLength];
    size_t length = 0;          // code points after the leading white space
    size_t trimmedLength = 0;   // the same up to the last one that is no white space

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c < 32 || c == 127)
            continue;

        const bool isSpace = juce::CharacterFunctions::isWhitespace (c);

        if (length == 0 && isSpace)
            continue;

        if (length < std::size (kept))
            kept[length] = c;

        ++length;

        if (! isSpace)
            trimmedLength = length;
    }

    return juce::String (juce::CharPointer_UTF32 (kept),
                         juce::CharPointer_UTF32 (kept + std::min (trimmedLength, std::size (kept))));
}

} // namespace velmora
