#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace velmora::platform
{

/** What reading a small file of the user's found. */
struct FileContents
{
    enum class Outcome
    {
        read,       // bytes holds the whole file
        missing,    // nothing at the path, or the path is empty
        notAFile,   // a folder, FIFO, device or socket: never opened
        tooLarge,   // larger than the limit: not read
        failed      // it may exist but could not be opened or read
    };

    Outcome outcome = Outcome::missing;
    juce::int64 size = -1;      // the size on disk, when known
    juce::MemoryBlock bytes;
};

/** Reads a whole regular file of at most maximumBytes bytes (a file of exactly that size is
    read). One attribute query of the path decides whether there is a regular file to read and
    how large it is; a failed query means nothing is read. Nothing else is ever opened, and the
    opening never waits, so a FIFO put in the file's place cannot block the caller, not even one
    swapped in after the query. Creates nothing. A file that grows past the limit while it is
    read counts as too large. */
FileContents readRegularFile (const juce::File& file, juce::int64 maximumBytes);

/** The file that stands behind a path: the path itself when it is no symbolic link (or there is
    nothing at it), otherwise the end of its chain of links, which may not exist yet (a dangling
    link), given with its folder's real path. Nothing when the chain runs longer than the system
    itself would follow (a loop among them), or when the end's folder or name cannot be told. */
std::optional<juce::File> fileBehindLinks (const juce::File& file);

/** The permission bits (as chmod takes them) of the regular file at the path, links followed;
    nothing when there is none. */
std::optional<int> permissionsOf (const juce::File& file);

/** Gives the file at the path these permission bits. False when it could not. */
bool setPermissions (const juce::File& file, int permissions);

} // namespace velmora::platform
