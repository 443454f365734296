#pragma once

#include <juce_core/juce_core.h>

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

} // namespace velmora::platform
