#include "RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::platform
{

namespace
{
    struct Descriptor
    {
        explicit Descriptor (int d) noexcept : fd (d) {}
        ~Descriptor()                         { if (fd >= 0) ::close (fd); }
        Descriptor (const Descriptor&) = delete;
        Descriptor& operator= (const Descriptor&) = delete;

        const int fd;
    };

    // Reads until the end of the file or until one byte more than the limit has arrived; room
    // for the size the file said it had, plus the byte that shows its end, is made at once.
    bool readUpTo (int fd, juce::int64 limit, juce::int64 expectedSize, juce::MemoryBlock& bytes)
    {
        const auto capacity = (size_t) limit + 1;
        bytes.setSize ((size_t) juce::jlimit<juce::int64> (1, limit + 1, expectedSize + 1));
        size_t used = 0;

        while (used < capacity)
        {
            if (used == bytes.getSize())
                bytes.setSize (std::min (capacity, used * 2));

            const auto got = ::read (fd, static_cast<char*> (bytes.getData()) + used, bytes.getSize() - used);

            if (got < 0 && errno == EINTR)
                continue;

            if (got < 0)
                return false;

            if (got == 0)
                break;

            used += (size_t) got;
        }

        bytes.setSize (used);
        return true;
    }
}

FileContents readRegularFile (const juce::File& file, juce::int64 maximumBytes)
{
    using Outcome = FileContents::Outcome;
    FileContents result;

    const auto path = file.getFullPathName();

    if (path.isEmpty())
        return result;

    const auto notThere = [] { return errno == ENOENT || errno == ENOTDIR; };

    // One query of the path decides: nothing but a regular file is ever opened, so a FIFO or a
    // device in the file's place is neither blocked on nor disturbed.
    struct stat info {};

    if (::stat (path.toRawUTF8(), &info) != 0)
    {
        result.outcome = notThere() ? Outcome::missing : Outcome::failed;
        return result;
    }

    if (! S_ISREG (info.st_mode))
    {
        result.outcome = Outcome::notAFile;
        return result;
    }

    result.size = (juce::int64) info.st_size;

    if (result.size > maximumBytes)
    {
        result.outcome = Outcome::tooLarge;
        return result;
    }

    // Opened without waiting, and asked again, for whatever was swapped in since the query.
    const Descriptor d { ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) };

    if (d.fd < 0)
    {
        result.outcome = notThere() ? Outcome::missing : Outcome::failed;
        return result;
    }

    if (::fstat (d.fd, &info) == 0 && ! S_ISREG (info.st_mode))
    {
        result.outcome = Outcome::notAFile;
        return result;
    }

    if (! readUpTo (d.fd, maximumBytes, result.size, result.bytes))
    {
        result.outcome = Outcome::failed;
        result.bytes.reset();
        return result;
    }

    if ((juce::int64) result.bytes.getSize() > maximumBytes)
    {
        // It grew while it was read.
        result.outcome = Outcome::tooLarge;
        result.size = ::fstat (d.fd, &info) == 0 ? (juce::int64) info.st_size : (juce::int64) result.bytes.getSize();
        result.bytes.reset();
        return result;
    }

    result.outcome = Outcome::read;
    result.size = (juce::int64) result.bytes.getSize();
    return result;
}

//==============================================================================
std::optional<juce::File> fileBehindLinks (const juce::File& file)
{
    // As many links as the system follows in one path before it reports a loop.
    constexpr int maximumLinks = 40;

    std::string path = file.getFullPathName().toStdString();
    bool followed = false;

    for (int links = 0;; ++links)
    {
        struct stat info {};

        // Nothing there (the end of a dangling link) or something that is no link: the end.
        if (::lstat (path.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
            break;

        if (links == maximumLinks)
            return std::nullopt;

        char target[PATH_MAX];
        const auto length = ::readlink (path.c_str(), target, sizeof (target));

        if (length <= 0 || (size_t) length >= sizeof (target))
            return std::nullopt;

        const std::string linked (target, (size_t) length);

        // A relative target counts from the link's own folder. The path is kept as the system
        // reads it, ".." included: a folder reached through a link has another parent than
        // the one its text names.
        path = linked.front() == '/' ? linked : path.substr (0, path.rfind ('/') + 1) + linked;
        followed = true;
    }

    if (! followed)
        return file;

    const auto slash = path.rfind ('/');
    const auto name = path.substr (slash + 1);

    if (slash == std::string::npos || name.empty() || name == "." || name == "..")
        return std::nullopt;

    char* const folder = ::realpath (slash == 0 ? "/" : path.substr (0, slash).c_str(), nullptr);

    if (folder == nullptr)
        return std::nullopt;

    const std::string resolved = std::string (folder) + (folder[1] == 0 ? "" : "/") + name;
    std::free (folder);
    return juce::File (juce::String::fromUTF8 (resolved.c_str()));
}

std::optional<int> permissionsOf (const juce::File& file)
{
    struct stat info {};

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return std::nullopt;

    return (int) (info.st_mode & 07777);
}

bool moveOver (const juce::File& source, const juce::File& target)
{
    return ::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
}

//==============================================================================
NewFileStream::NewFileStream (const juce::File& file, std::optional<int> permissions, size_t bufferBytes)
    : buffer (juce::jmax ((size_t) 1, bufferBytes)), bufferSize (juce::jmax ((size_t) 1, bufferBytes))
{
    const auto path = file.getFullPathName();

    failed = true;

    if (path.isEmpty())
        return;

    // The framework's own mode for a new file, when there are no bits to keep.
    const auto created = permissions.has_value() ? (mode_t) (*permissions & 0777) : (mode_t) 0644;

    do
        fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, created);
    while (fd < 0 && errno == EINTR);

    failed = fd < 0;

    // The umask may have taken bits away; giving them back only reaches the bits asked for. A
    // file system without permission bits refuses, and the file then has no wider ones than
    // those it was created with: not a reason to give up.
    if (fd >= 0 && permissions.has_value())
        ::fchmod (fd, (mode_t) *permissions);
}

NewFileStream::~NewFileStream()
{
    close();
}

bool NewFileStream::writeOut (const char* data, size_t size)
{
    while (size > 0 && ! failed)
    {
        const auto written = ::write (fd, data, size);

        if (written < 0 && errno == EINTR)
            continue;

        // Nothing written and no error reported would repeat for ever.
        if (written <= 0)
        {
            failed = true;
            break;
        }

        data += written;
        size -= (size_t) written;
    }

    return ! failed;
}

void NewFileStream::flush()
{
    if (fd >= 0 && buffered > 0)
        writeOut (buffer.get(), buffered);

    buffered = 0;
}

bool NewFileStream::write (const void* data, size_t size)
{
    if (fd < 0 || failed)
        return false;

    const auto* bytes = static_cast<const char*> (data);

    if (buffered + size > bufferSize)
    {
        flush();

        // What cannot fit in the buffer goes straight to the file.
        if (size >= bufferSize)
        {
            if (! writeOut (bytes, size))
                return false;

            position += (juce::int64) size;
            return true;
        }
    }

    if (failed)
        return false;

    std::memcpy (buffer.get() + buffered, bytes, size);
    buffered += size;
    position += (juce::int64) size;
    return true;
}

bool NewFileStream::close()
{
    if (fd >= 0)
    {
        flush();

        // Some file systems report a failed write only here. Interrupted, the descriptor is
        // closed all the same, and nothing says that the bytes did not reach the file.
        if (::close (fd) != 0 && errno != EINTR)
            failed = true;

        fd = -1;
    }

    return ! failed;
}

} // namespace velmora::platform
