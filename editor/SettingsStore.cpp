// The settings file: the update check's switch, when it last ran and what it last announced.
#include "SettingsStore.h"

#include "ChangeLock.h"
#include "JsonFile.h"

#include <ApplicationData.h>
#include <TextScreen.h>

namespace velmora
{

namespace
{
    constexpr juce::int64 maximumFileBytes = 16384;

    // The file nests one level; keys the store does not know may hold a little more.
    constexpr int maximumDepth = 8;

    constexpr int maximumTextLength = 40;

    const juce::Identifier checkForUpdatesKey { "checkForUpdates" };
    const juce::Identifier lastUpdateCheckKey { "lastUpdateCheck" };
    const juce::Identifier latestSeenKey { "latestSeen" };

    juce::String textOf (const juce::DynamicObject& object, const juce::Identifier& key)
    {
        return jsonValueText (object.getProperty (key)).substring (0, maximumTextLength);
    }
}

juce::File getAppDataFolder()
{
    return platform::velmoraDataFolder();
}

juce::File getSettingsFile()
{
    const auto folder = getAppDataFolder();
    return folder == juce::File() ? juce::File() : folder.getChildFile ("Settings.json");
}

Settings Settings::load()
{
    Settings settings;
    const auto file = getSettingsFile();
    const auto read = readJsonObjectFile (file, maximumFileBytes, maximumDepth);

    if (read.outcome != JsonFileRead::Outcome::object)
    {
        settings.fileUnusable = read.outcome != JsonFileRead::Outcome::absent;
        return settings;
    }

    // The next save writes the texts back as UTF-8, other bytes than the user's, and without
    // whatever the object does not hold (text after it, a key given twice): those are kept.
    if (read.readAsWindows1252 || read.dropsText)
        keepBackupCopy (file, maximumFileBytes);

    const auto& object = *read.object.getDynamicObject();

    if (object.hasProperty (checkForUpdatesKey))
        settings.checkForUpdates = static_cast<bool> (object.getProperty (checkForUpdatesKey));

    settings.lastUpdateCheck = textOf (object, lastUpdateCheckKey);
    settings.latestSeen = textOf (object, latestSeenKey);
    return settings;
}

bool Settings::save() const
{
    auto* object = new juce::DynamicObject();
    const juce::var file (object);
    object->setProperty (checkForUpdatesKey, checkForUpdates);
    object->setProperty (lastUpdateCheckKey, lastUpdateCheck);
    object->setProperty (latestSeenKey, latestSeen);
    return replaceWithJson (getSettingsFile(), file);
}

bool Settings::update (const std::function<bool (Settings&)>& change,
                       std::optional<std::chrono::milliseconds> wait)
{
    // Without it, a writer that loaded before another saved would write back the other's keys
    // as they were: the update check's time, saved as a check ends, could undo the switch the
    // user had just turned off.
    const ChangeLock lock (getSettingsFile(), wait);

    if (! lock.isHeld())
        return false;

    auto settings = load();
    return change (settings) && settings.save();
}

} // namespace velmora
