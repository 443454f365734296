// The page's preset and MIDI functions: apply a preset, name it, save and delete user presets,
// and MIDI learn with its bindings and device switch.
#include "VelmoraEditor.h"

#include "BridgeArguments.h"
#include "UserPresetsStore.h"

#include <algorithm>
#include <iterator>

namespace velmora
{

namespace
{
    /** The slot of a learnable parameter id, compared exactly; -1 for any other text. */
    int midiLearnSlotOf (const juce::String& id)
    {
        const auto found = std::find_if (midiLearnIds.begin(), midiLearnIds.end(),
                                         [&id] (const char* learnable) { return id == learnable; });
        return found != midiLearnIds.end() ? (int) std::distance (midiLearnIds.begin(), found) : -1;
    }
}

void VelmoraEditor::handleSetPresetName (const juce::Array<juce::var>& arguments, NativeFunctionCompletion completion)
{
    const bridge::Arguments args { arguments };

    if (args.hasText (0))
    {
        const auto name = sanitisePresetName (args.text (0));

        if (name.isNotEmpty())
            processorRef.setPresetName (name);
    }

    completion ({});
}

void VelmoraEditor::handleSaveUserPreset (const juce::Array<juce::var>& arguments, NativeFunctionCompletion completion)
{
    const auto name = sanitisePresetName (bridge::Arguments { arguments }.text (0));

    if (arguments.size() < 2 || name.isEmpty() || arguments.getReference (1).getDynamicObject() == nullptr)
    {
        completion (readUserPresets());
        return;
    }

    // The page's object itself, whatever it holds; a name already on file keeps its place.
    const auto values = arguments.getReference (1);
    completion (updateUserPresets ([&] (juce::DynamicObject& presets) { presets.setProperty (name, values); }));
}

void VelmoraEditor::handleDeleteUserPreset (const juce::Array<juce::var>& arguments, NativeFunctionCompletion completion)
{
    // The name is taken as the page sends it: only a stored name matches. No stored name is
    // empty, and an empty one cannot even be looked up (it makes no identifier).
    const auto name = bridge::Arguments { arguments }.text (0);

    if (name.isEmpty())
    {
        completion (readUserPresets());
        return;
    }

    completion (updateUserPresets ([&] (juce::DynamicObject& presets) { presets.removeProperty (name); }));
}

void VelmoraEditor::handleApplyPreset (const juce::Array<juce::var>& arguments, NativeFunctionCompletion completion)
{
    auto* values = arguments.isEmpty() ? nullptr : arguments.getReference (0).getDynamicObject();

    if (values == nullptr)
    {
        completion ({});
        return;
    }

    // The parameter tree records the changes in the undo history on its own timer, later; they
    // then all land in this one transaction.
    processorRef.undoManager.beginNewTransaction ("Preset");

    for (size_t slot = 0; slot < midiLearnIds.size(); ++slot)
    {
        const auto* id = midiLearnIds[slot];
        auto* parameter = processorRef.midiLearnParams[slot];

        if (parameter == nullptr)
            continue;

        std::optional<float> normalised;

        if (values->hasProperty (id))
            normalised = normalisedPresetValue (values->getProperty (id), *parameter);

        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalised.value_or (parameter->getDefaultValue()));
        parameter->endChangeGesture();
    }

    completion ({});
}

void VelmoraEditor::handleMidiLearn (const juce::Array<juce::var>& arguments, NativeFunctionCompletion completion)
{
    processorRef.midiLearnArmed.store (midiLearnSlotOf (bridge::Arguments { arguments }.text (0)));
    completion ({});
}

void VelmoraEditor::handleMidiForget (const juce::Array<juce::var>& arguments, NativeFunctionCompletion completion)
{
    const auto slot = midiLearnSlotOf (bridge::Arguments { arguments }.text (0));

    if (slot >= 0)
        processorRef.clearMidiLearnSlot (slot);

    completion ({});
}

void VelmoraEditor::handleMidiState (NativeFunctionCompletion completion)
{
    const auto armed = processorRef.midiLearnArmed.load();

    auto map = std::make_unique<juce::DynamicObject>();

    for (size_t slot = 0; slot < midiLearnIds.size(); ++slot)
        map->setProperty (midiLearnIds[slot], processorRef.midiLearnCc[slot].load());

    auto state = std::make_unique<juce::DynamicObject>();
    state->setProperty ("learning", juce::isPositiveAndBelow (armed, VelmoraProcessor::numMidiLearnSlots)
                                        ? juce::String (midiLearnIds[(size_t) armed]) : juce::String());
    state->setProperty ("map", juce::var (map.release()));
    state->setProperty ("devices", processorRef.midiDevicesEnabled.load());

    completion (juce::var (state.release()));
}

void VelmoraEditor::handleMidiDevices (const juce::Array<juce::var>& arguments, NativeFunctionCompletion completion)
{
    const bridge::Arguments args { arguments };

    if (args.has (0))
        processorRef.setMidiDevicesEnabled (args.boolean (0));

    completion ({});
}

} // namespace velmora
