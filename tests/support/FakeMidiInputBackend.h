/*
 * Fakes MIDI input devices for tests: a test plugs, unplugs or makes opening fail, and the code
 * under test lists and opens devices through the backend interface. Each identifier maps to a
 * Device record, made on first mention, holding whether it is plugged, whether opening fails, how
 * many opens were tried and the one Opened handle alive for it. Destroying that handle clears it,
 * so the device can be opened again. play delivers a message only once the handle's start has run.
 */
#pragma once

#include <MidiInputBackend.h>

#include <atomic>
#include <map>
#include <mutex>

namespace testsupport
{

/** MIDI input devices that a test plugs, unplugs, refuses to open and plays messages from. */
class FakeMidiInputBackend final : public velmora::MidiInputBackend
{
public:
    void plug (const juce::String& identifier)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Indexing creates a default record for an unknown identifier, so a test can make a device
        // fail before plugging it.
        devices[identifier].plugged = true;
    }

    void unplug (const juce::String& identifier)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        devices[identifier].plugged = false;
    }

    void setOpenFails (const juce::String& identifier, bool fails)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        devices[identifier].openFails = fails;
    }

    bool isOpen (const juce::String& identifier) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto found = devices.find (identifier);
        return found != devices.end() && found->second.opened != nullptr;
    }

    int numOpen() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        int n = 0;

        for (const auto& entry : devices)
            n += entry.second.opened != nullptr ? 1 : 0;

        return n;
    }

    int openAttempts (const juce::String& identifier) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto found = devices.find (identifier);
        return found != devices.end() ? found->second.openAttempts : 0;
    }

    /** Plays a message from a device, on the calling thread, as its driver would; false when the
        device is not open and started. The callback runs outside the backend's own lock, so
        devices playing on several threads reach the processor at the same time. */
    bool play (const juce::String& identifier, const juce::MidiMessage& message)
    {
        juce::MidiInputCallback* callback = nullptr;

        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto found = devices.find (identifier);

            // An opened device whose start has not run yet reaches no callback.
            if (found == devices.end() || found->second.opened == nullptr || ! found->second.opened->started)
                return false;

            callback = found->second.opened->callback;
        }

        // The source passed is null; the lock is already released here.
        callback->handleIncomingMidiMessage (nullptr, message);
        return true;
    }

    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        juce::Array<juce::MidiDeviceInfo> list;

        for (const auto& entry : devices)
            if (entry.second.plugged)
                list.add ({ "Fake " + entry.first, entry.first });

        return list;
    }

    std::unique_ptr<velmora::OpenedMidiInput> openDevice (const juce::String& identifier,
                                                          juce::MidiInputCallback& callback) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        auto& device = devices[identifier];
        // Every call counts, refused ones included, and an unknown identifier gets an unplugged
        // record here, so it is refused.
        ++device.openAttempts;

        // A second open of an open device is refused, so each identifier has at most one Opened at
        // a time.
        if (! device.plugged || device.openFails || device.opened != nullptr)
            return nullptr;

        auto opened = std::make_unique<Opened> (*this, identifier, callback);
        device.opened = opened.get();
        return opened;
    }

private:
    struct Opened final : velmora::OpenedMidiInput
    {
        Opened (FakeMidiInputBackend& b, const juce::String& id, juce::MidiInputCallback& c)
            : backend (b), identifier (id), callback (&c) {}

        ~Opened() override
        {
            // Locks the backend's mutex through the reference, so the backend must outlive every
            // Opened it returned.
            const std::lock_guard<std::mutex> lock (backend.mutex);
            backend.devices[identifier].opened = nullptr;
        }

        juce::String getIdentifier() const override { return identifier; }
        void start() override { started = true; }

        FakeMidiInputBackend& backend;
        juce::String identifier;
        juce::MidiInputCallback* callback;
        // Atomic because play reads it under the backend's lock while start writes it without that
        // lock.
        std::atomic<bool> started { false };
    };

    struct Device
    {
        bool plugged = false;
        bool openFails = false;
        int openAttempts = 0;
        Opened* opened = nullptr;
    };

    // Mutable so the const queries can lock it.
    mutable std::mutex mutex;
    std::map<juce::String, Device> devices;
};

} // namespace testsupport
