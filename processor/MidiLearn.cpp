// MIDI learn, the controller queue from the system's MIDI inputs, and the device list.
#include "VelmoraProcessor.h"

#include <ParamUtils.h>

#include <algorithm>
#include <cmath>

namespace velmora
{

namespace
{
    bool isControlChange (const juce::uint8* data, int numBytes) noexcept
    {
        return numBytes >= 3 && (data[0] & 0xF0) == 0xB0;
    }

    // Data bytes are 7 bits; a malformed byte must neither bind a controller above 127 nor
    // push a parameter past 1.0.
    int dataByte (juce::uint8 byte) noexcept { return byte & 0x7F; }

    int packQueueEntry (int cc, int value) noexcept { return (cc << 8) | value; }
    int queueEntryController (int entry) noexcept  { return (entry >> 8) & 0x7F; }
    int queueEntryValue (int entry) noexcept       { return entry & 0x7F; }

    juce::Identifier midiCcProperty (const char* id)
    {
        return juce::Identifier (juce::String ("midiCC_") + id);
    }

    // A stored controller number: -1 (none) when absent or not a number, else clamped to
    // -1..127 (an infinity to the end on its side).
    int storedControllerNumber (const juce::var& stored)
    {
        if (stored.isVoid())
            return -1;

        // Bounded in double first, so that no stored number overflows the float conversion.
        const auto number = std::clamp (static_cast<double> (stored), -2.0, 128.0);
        return lab::toIntSetting (static_cast<float> (number), -1, -1, 127);
    }
}

void VelmoraProcessor::applyMidiCc (int cc, int value) noexcept
{
    if (cc < 0 || cc > 127 || value < 0 || value > 127)
        return;

    // Claim the armed slot before binding it. The editor may arm another slot at any moment;
    // whichever slot is armed when the claim succeeds is the one this message completes, and a
    // slot armed after that stays armed for the next message instead of being overwritten.
    int armed = midiLearnArmed.load();

    while (armed >= 0 && ! midiLearnArmed.compare_exchange_weak (armed, -1))
    {
    }

    if (armed >= 0 && armed < numMidiLearnSlots)
    {
        for (int slot = 0; slot < numMidiLearnSlots; ++slot)
            if (slot != armed && midiLearnCc[(size_t) slot].load() == cc)
                midiLearnCc[(size_t) slot].store (-1);

        midiLearnCc[(size_t) armed].store (cc);
        midiMapDirty.store (true);
    }

    const float normalised = static_cast<float> (value) / 127.0f;

    for (int slot = 0; slot < numMidiLearnSlots; ++slot)
        if (auto* parameter = midiLearnParams[(size_t) slot])
            if (midiLearnCc[(size_t) slot].load() == cc)
                parameter->setValueNotifyingHost (normalised);
}

void VelmoraProcessor::processMidiCcs (const juce::MidiBuffer& midi) noexcept
{
    for (const auto event : midi)
        if (isControlChange (event.data, event.numBytes))
            applyMidiCc (dataByte (event.data[1]), dataByte (event.data[2]));

    const int waiting = midiCcFifo.getNumReady();

    if (waiting <= 0)
        return;

    const auto read = midiCcFifo.read (waiting);

    read.forEach ([this] (int index)
    {
        const int entry = midiCcFifoData[(size_t) index].load (std::memory_order_relaxed);
        applyMidiCc (queueEntryController (entry), queueEntryValue (entry));
    });
}

void VelmoraProcessor::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();

    if (! isControlChange (data, message.getRawDataSize()))
        return;

    const int entry = packQueueEntry (dataByte (data[1]), dataByte (data[2]));

    // The queue takes one writer at a time; the reader on the audio thread never waits.
    const juce::SpinLock::ScopedLockType writer (midiCcWriteLock);

    if (midiCcFifo.getFreeSpace() < 1)
        return;

    const auto write = midiCcFifo.write (1);

    write.forEach ([this, entry] (int index)
    {
        midiCcFifoData[(size_t) index].store (entry, std::memory_order_relaxed);
    });
}

void VelmoraProcessor::loadMidiMapFromState()
{
    const juce::ScopedLock lock (stateLock);

    for (size_t slot = 0; slot < midiLearnIds.size(); ++slot)
        midiLearnCc[slot].store (storedControllerNumber (apvts.state.getProperty (midiCcProperty (midiLearnIds[slot]))));

    midiDevicesEnabled.store (static_cast<bool> (apvts.state.getProperty ("midiDevices", false)));
}

void VelmoraProcessor::saveMidiMapToState()
{
    const juce::ScopedLock lock (stateLock);

    for (size_t slot = 0; slot < midiLearnIds.size(); ++slot)
        apvts.state.setProperty (midiCcProperty (midiLearnIds[slot]), midiLearnCc[slot].load(), nullptr);
}

void VelmoraProcessor::clearMidiLearnSlot (int slot)
{
    if (slot < 0 || slot >= numMidiLearnSlots)
        return;

    midiLearnCc[(size_t) slot].store (-1);

    int armed = slot;
    midiLearnArmed.compare_exchange_strong (armed, -1);

    saveMidiMapToState();
}

void VelmoraProcessor::setMidiDevicesEnabled (bool on)
{
    midiDevicesEnabled.store (on);

    {
        const juce::ScopedLock lock (stateLock);
        apvts.state.setProperty ("midiDevices", on, nullptr);
    }

    refreshMidiInputs();
}

void VelmoraProcessor::refreshMidiInputs()
{
    if (! midiDevicesEnabled.load() || midiInputBackend == nullptr)
    {
        midiInputs.clear();
        return;
    }

    const auto devices = midiInputBackend->getAvailableDevices();

    const auto isListed = [&devices] (const juce::String& identifier)
    {
        return std::any_of (devices.begin(), devices.end(),
                            [&identifier] (const juce::MidiDeviceInfo& d) { return d.identifier == identifier; });
    };

    for (auto i = midiInputs.size(); i-- > 0;)
        if (! isListed (midiInputs[i]->getIdentifier()))
            midiInputs.erase (midiInputs.begin() + (std::ptrdiff_t) i);

    for (const auto& device : devices)
    {
        const bool alreadyOpen = std::any_of (midiInputs.begin(), midiInputs.end(),
                                              [&device] (const auto& input) { return input->getIdentifier() == device.identifier; });

        if (alreadyOpen)
            continue;

        // A device that cannot be opened now is tried again at the next rescan.
        if (auto input = midiInputBackend->openDevice (device.identifier, *this))
        {
            input->start();
            midiInputs.push_back (std::move (input));
        }
    }
}

} // namespace velmora
