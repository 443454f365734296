// The state a host saves and restores: the parameter tree with its own properties (preset
// name, MIDI map, MIDI device switch) as single-line XML in the framework's binary framing.
#include "SavedState.h"

#include "ProductVersion.h"
#include "TextScreen.h"
#include "VelmoraProcessor.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora
{

namespace
{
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

    // Our state is one root with a dozen children. The framework's XML parser recurses once
    // per nesting level, so a corrupted blob nested deeply enough would overflow the stack of
    // whichever thread the host restores on, and it loops forever on a processing instruction
    // followed by text inside an element. Text that could do either is refused before parsing:
    // every element opens at a '<' that starts neither a closing tag, a comment, CDATA nor a
    // processing instruction, so their number bounds the nesting; and the only processing
    // instruction accepted is the declaration that begins the document.
    constexpr int maximumElements = 256;

    bool isSafeToParse (const char* text, size_t size) noexcept
    {
        size_t i = 0;

        while (i < size && juce::CharacterFunctions::isWhitespace (text[i]))
            ++i;

        if (i + 1 < size && text[i] == '<' && text[i + 1] == '?')
            i += 2;

        int elements = 0;

        for (; i < size && text[i] != 0; ++i)
        {
            if (text[i] != '<')
                continue;

            const char next = i + 1 < size ? text[i + 1] : 0;

            if (next == '?')
                return false;

            if (next != '/' && next != '!' && ++elements > maximumElements)
                return false;
        }

        return true;
    }

    // The XML text inside the framework's framing, or an empty range when the framing is wrong.
    std::pair<const char*, size_t> framedText (const void* data, int sizeInBytes) noexcept
    {
        if (data == nullptr || sizeInBytes <= 8)
            return {};

        const auto* bytes = static_cast<const char*> (data);

        if (juce::ByteOrder::littleEndianInt (bytes) != juce::ByteOrder::littleEndianInt ("VC2!"))
            return {};

        const auto length = static_cast<juce::int32> (juce::ByteOrder::littleEndianInt (bytes + 4));

        if (length <= 0)
            return {};

        return { bytes + 8, static_cast<size_t> (std::min (length, sizeInBytes - 8)) };
    }

    void boundExponent (juce::XmlElement& element, const juce::Identifier& attribute)
    {
        if (element.hasAttribute (attribute.toString()))
        {
            const auto text = element.getStringAttribute (attribute);
            const auto bounded = withBoundedExponents (text);

            if (bounded != text)
                element.setAttribute (attribute, bounded);
        }
    }

    void repairParameterValues (juce::XmlElement& root, juce::AudioProcessorValueTreeState& parameters)
    {
        for (const auto* id : midiLearnIds)
            boundExponent (root, juce::String ("midiCC_") + id);

        // The parameter tree takes a value from any child whose id names a parameter, whatever
        // its tag, so every child is repaired; only PARAM's letter case is normalised.
        for (auto* child : root.getChildIterator())
        {
            if (child->getTagName().equalsIgnoreCase (paramTag))
                child->setTagName (paramTag);

            if (! child->hasAttribute ("value"))
                continue;

            boundExponent (*child, "value");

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
    const auto [text, textSize] = framedText (data, sizeInBytes);

    if (text == nullptr || ! isSafeToParse (text, textSize) || ! isWellFormedUtf8 (text, textSize))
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
