#pragma once

// Watches the files the editor's stores save: the temporary file of each save as soon as it
// exists, before any of the text reaches it, and the process's umask held at a known value.

#include <JsonFile.h>

#include <juce_core/juce_core.h>

#include <string>
#include <vector>
#include <sys/stat.h>

namespace testsupport
{

/** While it lives, records each temporary file that a save creates, as it is at that moment. */
class TemporaryFileWatch
{
public:
    struct Sighting
    {
        std::string name;           // the temporary file's name
        juce::File folder;          // the folder it was made in
        int permissions = -1;       // its permission bits then; -1 when it could not be queried
        juce::int64 size = -1;      // its size then
    };

    TemporaryFileWatch()
    {
        velmora::setTemporaryFileObserver ([this] (const juce::File& file)
        {
            struct stat info {};
            const bool found = ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
            sightings.push_back ({ file.getFileName().toStdString(), file.getParentDirectory(),
                                   found ? (int) (info.st_mode & 07777) : -1,
                                   found ? (juce::int64) info.st_size : -1 });
        });
    }

    ~TemporaryFileWatch()   { velmora::setTemporaryFileObserver (nullptr); }

    TemporaryFileWatch (const TemporaryFileWatch&) = delete;
    TemporaryFileWatch& operator= (const TemporaryFileWatch&) = delete;

    std::vector<Sighting> sightings;
};

/** Sets the process's umask while it lives. */
class ScopedUmask
{
public:
    explicit ScopedUmask (mode_t mask) : previous (::umask (mask)) {}
    ~ScopedUmask()      { ::umask (previous); }

    ScopedUmask (const ScopedUmask&) = delete;
    ScopedUmask& operator= (const ScopedUmask&) = delete;

private:
    const mode_t previous;
};

} // namespace testsupport
