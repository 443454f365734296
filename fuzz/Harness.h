#pragma once

// The process a fuzz target runs in: JUCE started once with a throw-away home folder, files
// written and read whole, posted messages delivered, and a MIDI backend without devices.

#include <MidiInputBackend.h>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

namespace velmorafuzz
{

/** The keys of an input's objects let go of once nothing holds them, at the end of each input:
    the framework pools them for the process, so that an input with keys new to it would seem
    to leak, and libFuzzer would run it a second time, and search the heap, to know. */
struct KeysLetGo
{
    ~KeysLetGo()    { juce::StringPool::getGlobalPool().garbageCollect(); }
};

/** Starts JUCE once, makes the calling thread its message thread, and points HOME at a new
    empty folder, so the stores never touch a real user's files. */
inline const juce::File& startFuzzing()
{
    // Never shut down: the targets keep their instances to the end of the process.
    static auto* initialiser = new juce::ScopedJuceInitialiser_GUI();

    struct TemporaryHome
    {
        TemporaryHome()
        {
            ::unsetenv ("XDG_CONFIG_HOME");
            ::unsetenv ("DISPLAY");
            ::unsetenv ("WAYLAND_DISPLAY");
            folder = juce::File::createTempFile ("velmora-fuzz-home");
            folder.createDirectory();
            ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        }

        ~TemporaryHome()    { folder.deleteRecursively(); }

        juce::File folder;
    };

    static TemporaryHome home;
    juce::ignoreUnused (initialiser);
    return home.folder;
}

inline void writeBytes (const juce::File& file, const void* data, size_t size)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();

    // The framework removes a file it is asked to fill with nothing.
    if (size == 0)
        file.create();
    else
        file.replaceWithData (data, size);
}

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

} // namespace velmorafuzz

// The framework's own step of its message loop (juce_events, Linux): one pending message, or
// false at once when there is none. runDispatchLoopUntil would sleep a millisecond instead.
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace velmorafuzz
{

/** Delivers whatever the calls posted to the message thread, so it neither piles up nor runs
    into the next input. A bounded number: a message that posts another forever stops here. */
inline void deliverPostedMessages()
{
    for (int i = 0; i < 10000 && juce::detail::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

/** No MIDI devices: a state that switches them on opens nothing of the machine's. */
class NoMidiDevices final : public velmora::MidiInputBackend
{
public:
    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override     { return {}; }

    std::unique_ptr<velmora::OpenedMidiInput> openDevice (const juce::String&, juce::MidiInputCallback&) override
    {
        return nullptr;
    }
};

} // namespace velmorafuzz
