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
        notAFile,   // a folder, FIFO, device or socket: never opened for reading
        tooLarge,   // larger than the limit: not read
        failed      // it may exist but could not be opened or read
    };

    Outcome outcome = Outcome::missing;
    juce::int64 size = -1;      // the size on disk, when known
    juce::MemoryBlock bytes;
};

/** Reads a whole regular file of at most maximumBytes bytes (a file of exactly that size is
    read). The file's type and size come from one attribute query on the opened file, so a FIFO
    put in its place never blocks the caller and a file swapped between the query and the read
    cannot slip through. Creates nothing. A file that grows past the limit while it is read
    counts as too large. */
FileContents readRegularFile (const juce::File& file, juce::int64 maximumBytes);

} // namespace velmora::platform
