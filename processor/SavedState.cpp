// The state a host saves and restores: the parameter tree with its own properties (preset
// name, MIDI map, MIDI device switch) as single-line XML in the framework's binary framing.
#include "SavedState.h"

#include "VelmoraProcessor.h"

#include <cmath>

namespace velmora
{

namespace
{
    constexpr const char* productVersion = "1.1.0";
    constexpr int stateVersion = 1;

    const juce::Identifier stateVersionAttribute { "stateVersion" };
    const juce::Identifier pluginVersionAttribute { "pluginVersion" };
    const juce::Identifier presetNameProperty { "presetName" };
    const juce::String paramTag { "PARAM" };

    juce::String defaultValueText (const juce::RangedAudioParameter& parameter)
    {
        const auto& range = parameter.getNormalisableRange();
        const auto normalised = juce::jlimit (0.0f, 1.0f, parameter.getDefaultValue());
        return juce::String (static_cast<double> (range.snapToLegalValue (range.convertFrom0to1 (normalised))));
    }

    void repairParameterValues (juce::XmlElement& root, juce::AudioProcessorValueTreeState& parameters)
    {
        for (auto* child : root.getChildIterator())
        {
            if (! child->getTagName().equalsIgnoreCase (paramTag))
                continue;

            child->setTagName (paramTag);

            if (std::isfinite (child->getDoubleAttribute ("value", 0.0)))
                continue;

            if (auto* parameter = parameters.getParameter (child->getStringAttribute ("id")))
                child->setAttribute ("value", defaultValueText (*parameter));
            else
                child->removeAttribute ("value");
        }
    }
}

std::unique_ptr<juce::XmlElement> readStateBlob (const void* data, int sizeInBytes,
                                                 juce::AudioProcessorValueTreeState& parameters)
{
    if (data == nullptr)
        return nullptr;

    auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    const auto rootType = parameters.state.getType().toString();

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (rootType))
        return nullptr;

    // Saved back under the tree's own type, whatever case the blob used.
    xml->setTagName (rootType);
    xml->removeAttribute (stateVersionAttribute);
    xml->removeAttribute (pluginVersionAttribute);
    repairParameterValues (*xml, parameters);
    return xml;
}

void VelmoraProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock lock (stateLock);

    if (auto xml = apvts.copyState().createXml())
    {
        xml->setAttribute (stateVersionAttribute, stateVersion);
        xml->setAttribute (pluginVersionAttribute, productVersion);
        copyXmlToBinary (*xml, destData);
    }
}

void VelmoraProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = readStateBlob (data, sizeInBytes, apvts);

    if (xml == nullptr)
        return;

    {
        const juce::ScopedLock lock (stateLock);
        apvts.replaceState (juce::ValueTree::fromXml (*xml));
        loadMidiMapFromState();
    }

    // After releasing stateLock: the re-preparation takes the callback lock and prepareMutex.
    applyLatencyModeIfChanged();
}

void VelmoraProcessor::setPresetName (const juce::String& name)
{
    const juce::ScopedLock lock (stateLock);
    apvts.state.setProperty (presetNameProperty, name, nullptr);
}

juce::String VelmoraProcessor::getPresetName() const
{
    const juce::ScopedLock lock (stateLock);
    return apvts.state.getProperty (presetNameProperty, "Init").toString();
}

} // namespace velmora
