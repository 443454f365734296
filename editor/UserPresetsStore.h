#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace velmora
{

/** UserPresets.json in getAppDataFolder(): one JSON object, preset name to the values object
    the page saved, in the order the names were first saved. The empty File when there is no
    application-data folder. */
juce::File getUserPresetsFile();

/** The presets on file, always as a juce::DynamicObject (a new empty one when there are none or
    the file cannot be used). A file above 4 MiB is left alone and reported on the standard error
    stream. A file that exists but cannot be used (I/O error, UTF-16 text that is not
    well-formed, JSON the screen or the parser refuses, JSON that is not an object) is copied to
    UserPresets.json.bak, replacing an earlier copy, when it is not empty. Text that is not
    UTF-8 reads as the framework reads it (see decodeText), and its file is copied the same way:
    a save writes it back as other bytes. So is a file whose text holds more than the object read
    (anything but white space after it, a zero character, a key given twice in one object, a
    number beyond any double), which a save would drop, and one holding a double so near the
    largest that a save writes it as a smaller one (see largestDoubleWrittenFinite). Nothing
    else is ever created. */
juce::var readUserPresets();

/** Writes the object to the file through a hidden temporary file in the same folder, creating
    the folder first. Nothing is written when there is no application-data folder, when presets
    holds no object or one that readUserPresets would not read back as written (above 4 MiB as
    written, nested too deeply, beyond the JSON screen's bounds on members, or not UTF-8, as a
    lone surrogate in a name or a string makes it), or when the file on disk holds bytes that a
    write would lose and that could not be kept elsewhere: a file too large to read, or one
    whose .bak copy failed (unusable, not UTF-8, or holding more than the object read). A double
    beyond largestDoubleWrittenFinite is written as that one. So a caller that read an empty
    set because the file was refused never replaces the user's presets with it. A write that
    fails part-way leaves the old file as it was. The check and the write hold the file's
    ChangeLock; when it cannot be had, nothing is written and a line on the standard error stream
    says so. */
void writeUserPresets (const juce::var& presets);

/** The read-change-write round of a save or a delete, for the native functions: reads the file
    and, when it may be replaced (see writeUserPresets), lets change edit the presets in place and
    writes them back. Returns what the page should see: the presets on file afterwards (after a
    write, the object its bytes were checked to read back as; otherwise the file read anew), so
    a write that did not happen shows as such. change is not called when the file must be kept.
    The whole round holds the file's ChangeLock, so no other writer, in this process or another,
    changes the file between the read and the write; when the lock cannot be had, change is not
    called, a line on the standard error stream says so, and the file read anew is returned. */
juce::var updateUserPresets (const std::function<void (juce::DynamicObject& presets)>& change);

/** A preset name from the page made safe to store and show: code points below 32 and 127
    removed (128 to 159 are kept), white space trimmed from both ends as iswspace counts it, then
    cut to its first 40 code points (so a cut name may end with a space). May be empty. */
juce::String sanitisePresetName (const juce::String& name);

} // namespace velmora
