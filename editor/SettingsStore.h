#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>
#include <optional>

namespace velmora
{

/** The folder that holds the plug-in's per-user files (Settings.json, UserPresets.json and the
    web view's data): the user's application-data folder followed by TarnwellForge/Velmora.
    Only the path is built; nothing is created. The empty File when the platform gives no usable
    folder: callers then neither read nor write anything. */
juce::File getAppDataFolder();

/** Settings.json in getAppDataFolder(); the empty File when that folder is empty. */
juce::File getSettingsFile();

/** The few values that persist between uses of the plug-in. The store keeps nothing in memory:
    every reader loads the file anew, and every writer loads it, changes its own keys and saves
    all of them back (update, which holds off every other writer meanwhile), so a key another
    writer changed survives.

    Loading never fails: whatever cannot be read yields the defaults field by field. A key of
    the wrong type is converted as juce::var converts it, so "checkForUpdates": null loads as
    false, the same as 0 or "" (a file that says anything but a true value does not turn the
    network check on). A text key holding an object or an array loads as empty text, and both
    texts are cut to their first 40 characters.

    How a writer uses fileUnusable: when it is set, the file exists but its content could not
    be used, so the loaded values are defaults, not what the user chose. A writer that holds
    values the user set in this session (the update checker's switch) puts those in place of the
    loaded ones before saving; otherwise a damaged file would silently turn the automatic check
    back on for good. A writer that changes a key on the user's request saves even then, which
    is how a damaged file gets repaired. */
struct Settings
{
    bool checkForUpdates = true;
    juce::String lastUpdateCheck;
    juce::String latestSeen;

    /** Not stored. True when something exists at the settings path but could not be used: a
        folder or other non-file, an oversized file, an I/O error, UTF-16 text that is not
        well-formed, JSON refused by the screen (too deep, malformed numbers) or by the parser,
        or JSON that is not an object (an empty file included). Text that is not UTF-8 is read
        (see decodeText). False when there is no file (or no folder) and when the file was
        read. */
    bool fileUnusable = false;

    /** The settings on file, or the defaults. A file whose text is not UTF-8, which a save
        would write back as other bytes, or whose text holds more than the object read (anything
        but white space after it, a zero character, a key given twice in one object), which a
        save would drop, is first copied to Settings.json.bak in the same folder, replacing an
        earlier copy; nothing else is ever created. */
    static Settings load();

    /** Writes the three keys to Settings.json through a hidden temporary file in the same
        folder, creating the folder first. True when the temporary file replaced the target; on
        any failure the old file stays as it was and no temporary file is left behind. Does
        nothing and returns false when there is no application-data folder. */
    bool save() const;

    /** A writer's load-change-save, held against every other writer of the file in this process
        or another (the file's ChangeLock): loads the settings, lets change edit them, and saves
        them when change returns true. False when the lock could not be had (then change is not
        called and nothing is written), when change declined, or when the save failed. A wait
        given replaces the lock's usual one (ChangeLock::waitLimit). */
    static bool update (const std::function<bool (Settings&)>& change,
                        std::optional<std::chrono::milliseconds> wait = std::nullopt);
};

} // namespace velmora
