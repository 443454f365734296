#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace velmora
{

/** An opened MIDI input device. Destroying it stops and closes the device, after which its
    callback is no longer called. */
class OpenedMidiInput
{
public:
    virtual ~OpenedMidiInput() = default;

    virtual juce::String getIdentifier() const = 0;

    /** Starts delivering the device's messages to the callback it was opened with. */
    virtual void start() = 0;
};

/** The system's MIDI inputs as the processor sees them: a device list and a way to open one.
    The processor uses the system's own (ALSA on Linux); tests plug in devices of their own. */
class MidiInputBackend
{
public:
    virtual ~MidiInputBackend() = default;

    virtual juce::Array<juce::MidiDeviceInfo> getAvailableDevices() = 0;

    /** Opens the device with this identifier, calling `callback` from the device's thread once
        started; null when it cannot be opened. */
    virtual std::unique_ptr<OpenedMidiInput> openDevice (const juce::String& identifier,
                                                         juce::MidiInputCallback& callback) = 0;
};

/** The backend on juce::MidiInput. */
std::unique_ptr<MidiInputBackend> makeSystemMidiInputBackend();

} // namespace velmora
