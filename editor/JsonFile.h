#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace velmora
{

/** What reading a JSON file that should hold one object found. */
struct JsonFileRead
{
    enum class Outcome
    {
        object,     // the file holds an object: see `object`
        absent,     // no file at the path, or no path
        notAFile,   // a folder or another kind of non-file stands at the path
        tooLarge,   // above the size limit: not read
        unreadable, // it could not be opened or read
        unusable    // read, but not a JSON object: malformed text, refused by the screen, or
                    // JSON of another kind (an empty file included)
    };

    Outcome outcome = Outcome::absent;
    juce::int64 size = -1;  // the size on disk, when known
    juce::var object;       // holds a juce::DynamicObject when outcome is object

    // The text was not UTF-8 and was read byte by byte as Windows-1252 (see decodeText): written
    // back, it would not be the same bytes.
    bool readAsWindows1252 = false;

    // The text holds more than the object read from it (see JsonTextFindings): anything but
    // white space after the object, a zero character and what followed it, a key given twice
    // in one object, or a number that the writer cannot give back (an infinity, or a double
    // beyond largestDoubleWrittenFinite). Written back, the file would lose it.
    bool dropsText = false;
};

/** Reads a JSON object from a file of the user's: one attribute query decides whether there is
    a regular file of at most maximumBytes bytes to read (no folder, FIFO or device is ever
    opened); its text, decoded as decodeText does (UTF-8, UTF-16 with a byte-order mark, and
    any other bytes as the framework reads them), passes the JSON screen with the given nesting
    limit before the framework parses it. Creates nothing. */
JsonFileRead readJsonObjectFile (const juce::File& file, juce::int64 maximumBytes, int maximumDepth);

/** Copies the regular file (links followed) of at most maximumBytes bytes, byte for byte, to
    the file of the same name with ".bak" added in the same folder. The copy is written whole
    to a hidden temporary file made with the file's permission bits, which then replaces an
    earlier copy in one step. True when it did; otherwise an earlier copy stays as it was. */
bool keepBackupCopy (const juce::File& file, juce::int64 maximumBytes);

/** A value as replaceWithJson writes it, with the object readJsonObjectFile reads back from
    those very bytes. */
struct JsonFileText
{
    juce::MemoryBlock bytes;
    juce::var readBack;     // holds a juce::DynamicObject
};

/** The bytes replaceWithJson writes for value, when readJsonObjectFile, with these limits,
    reads them back as an object that holds all they say: they fit in maximumBytes, are UTF-8
    throughout (a string holding a lone surrogate is not), pass the screen and the parser, and
    hold no number that reads as an infinity. Nothing otherwise; a value nested deeper than
    maximumDepth is refused before it is turned into text. */
std::optional<JsonFileText> jsonFileTextReadingBack (const juce::var& value, juce::int64 maximumBytes, int maximumDepth);

/** How many levels of objects and arrays value nests (a number is 0, {} is 1), counting no
    further than limit + 1, so a value that holds itself is safe to measure. */
int jsonNestingDepth (const juce::var& value, int limit);

/** Writes value as the framework's multi-line JSON (UTF-8 text, CR LF line ends, at most 15
    decimal places; a double beyond largestDoubleWrittenFinite, of either sign, as that one,
    since those places would make it a number beyond any double) to a hidden temporary file
    beside target, through a 16384-byte buffer, creating target's folder first; the temporary
    file then replaces target. True when it did. When target is a symbolic link, the link stays
    and the file at the end of its chain is replaced, from a temporary file beside that one; the
    replaced file keeps its permission bits.
    The temporary file is created with those bits already (the umask may only narrow them), so
    while it is written it is never more open than the file it replaces; a new target gets the
    framework's 0644, narrowed by the umask. When anything fails (no target path, the folder or
    the temporary file cannot be made, a write fails part-way, links that loop) target stays as
    it was and the temporary file is removed. */
bool replaceWithJson (const juce::File& target, const juce::var& value);

/** replaceWithJson with text already made, and checked, by jsonFileTextReadingBack. */
bool replaceWithJson (const juce::File& target, const JsonFileText& text);

/** Lets a test look at a save in progress: while set, replaceWithJson calls it with the
    temporary file as soon as that file exists, before any of the text is written to it. Set,
    used and cleared on the thread that saves; an empty function clears it. */
void setTemporaryFileObserver (std::function<void (const juce::File& temporaryFile)> observer);

} // namespace velmora
