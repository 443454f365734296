/*
 * Puts juce::MidiInput behind the MidiInputBackend interface: the backend lists and opens the
 * system's devices, and wraps each opened device so that destroying the wrapper stops it.
 */
#include "MidiInputBackend.h"

namespace velmora
{

namespace
{
    class SystemMidiInput final : public OpenedMidiInput
    {
    public:
        explicit SystemMidiInput (std::unique_ptr<juce::MidiInput> inputToUse)
            : input (std::move (inputToUse)) {}

        // Stops delivery before the member's destructor closes the device.
        ~SystemMidiInput() override { input->stop(); }

        juce::String getIdentifier() const override { return input->getIdentifier(); }
        void start() override { input->start(); }

    private:
        std::unique_ptr<juce::MidiInput> input;
    };

    class SystemMidiInputBackend final : public MidiInputBackend
    {
    public:
        juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override
        {
            return juce::MidiInput::getAvailableDevices();
        }

        std::unique_ptr<OpenedMidiInput> openDevice (const juce::String& identifier,
                                                     juce::MidiInputCallback& callback) override
        {
            // The callback is kept by address, so it must outlive the opened input; a failed open
            // gives null.
            if (auto input = juce::MidiInput::openDevice (identifier, &callback))
                return std::make_unique<SystemMidiInput> (std::move (input));

            return nullptr;
        }
    };
}

std::unique_ptr<MidiInputBackend> makeSystemMidiInputBackend()
{
    return std::make_unique<SystemMidiInputBackend>();
}

} // namespace velmora
