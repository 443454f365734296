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

/** Puts the file at source in the place of target in one step (a rename within one file
    system): a file or a link at target is replaced, a folder never. False when it could not;
    then nothing has changed. */
bool moveOver (const juce::File& source, const juce::File& target);

/** A file made new and written through one descriptor. It is created only where nothing stands
    at the path, not even a link (O_EXCL), and comes into being with at most the given permission
    bits (the process's umask may narrow them); those bits are then set exactly, before any byte
    is written, so the file is never more open than they allow. Without permissions it is made
    as the framework makes a new file: 0644, narrowed by the umask. Every write to the system is
    checked: a short one is carried on, an interrupted one repeated, and the first failure stops
    all later writes. */
class NewFileStream final : public juce::OutputStream
{
public:
    NewFileStream (const juce::File& file, std::optional<int> permissions, size_t bufferBytes);
    ~NewFileStream() override;

    bool openedOk() const noexcept     { return fd >= 0; }

    /** Writes what is buffered and closes the file: true when it was opened, every byte written
        to the stream reached it and the system reported no error, closing included. Called
        again, it gives the same answer. */
    bool close();

    void flush() override;
    bool write (const void* data, size_t size) override;
    juce::int64 getPosition() override                 { return position; }
    bool setPosition (juce::int64) override            { return false; }

private:
    bool writeOut (const char* data, size_t size);

    int fd = -1;
    bool failed = false;
    juce::int64 position = 0;
    juce::HeapBlock<char> buffer;
    size_t bufferSize = 0, buffered = 0;
};

} // namespace velmora::platform
