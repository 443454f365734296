// The state a host saves and restores: the parameter tree with its own properties (preset
// name, MIDI map, MIDI device switch) as single-line XML in the framework's binary framing.
#include "SavedState.h"

#include "ProductVersion.h"
#include "TextScreen.h"
#include "VelmoraProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

    // The framework's parser reads a DOCTYPE and expands the entities it declares, recursively
    // and without limit: an entity that names itself overflows the stack, and ten entities of
    // ten references each expand to billions of characters. Our state never declares anything,
    // so the only markup declaration accepted is a comment, and the only references those the
    // parser resolves by itself: the five predefined entities and numeric character references.
    //
    // Even those cost the parser a copy of the attribute value read so far, each (the writer
    // turns every character outside ASCII into one), so a value's references times its length
    // is bounded too: far above what our own state holds (a preset name of 40 characters), far
    // below the minutes a host would hang on a long value made of them.
    constexpr juce::uint64 maximumReferenceWork = juce::uint64 (1) << 32;

    // Every attribute name becomes an identifier, which takes its place in the process-wide
    // sorted pool of them, one insertion each: a root of hundreds of thousands of names holds
    // the host for seconds and fills the pool. Our root holds a dozen attributes and each child
    // two; with the bound on elements, this bounds the names a state can bring.
    constexpr int maximumAttributesPerElement = 64;

    bool usesOnlyOurKindOfMarkup (const char* text, size_t size) noexcept
    {
        const auto startsWith = [text, size] (size_t at, const char* prefix)
        {
            const auto length = std::strlen (prefix);
            return at + length <= size && std::memcmp (text + at, prefix, length) == 0;
        };

        enum class Place { content, tag, value, comment };
        auto place = Place::content, afterComment = Place::content;
        char quote = 0;
        size_t valueStart = 0, commentStart = 0;
        juce::uint64 valueReferences = 0, work = 0;
        int attributes = 0;

        for (size_t i = 0; i < size && text[i] != 0; ++i)
        {
            const char c = text[i];

            if (c == '<' && startsWith (i + 1, "!") && ! startsWith (i + 1, "!--"))
                return false;

            if (c == '&')
            {
                if (! (startsWith (i + 1, "amp;") || startsWith (i + 1, "lt;") || startsWith (i + 1, "gt;")
                       || startsWith (i + 1, "quot;") || startsWith (i + 1, "apos;") || startsWith (i + 1, "#")))
                    return false;

                if (place == Place::value)
                    ++valueReferences;
            }

            switch (place)
            {
                case Place::content:
                    if (c == '<')
                    {
                        place = startsWith (i + 1, "!--") ? Place::comment : Place::tag;
                        afterComment = Place::content;
                        commentStart = i;
                        attributes = 0;
                    }
                    break;

                case Place::tag:
                    // Between attributes the parser skips comments as it skips white space.
                    if (c == '<' && startsWith (i + 1, "!--"))
                    {
                        place = Place::comment;
                        afterComment = Place::tag;
                        commentStart = i;
                    }
                    else if (c == '"' || c == '\'')
                    {
                        // Each attribute's value opens with a quote inside the tag.
                        if (++attributes > maximumAttributesPerElement)
                            return false;

                        place = Place::value;
                        quote = c;
                        valueStart = i;
                        valueReferences = 0;
                    }
                    else if (c == '>')
                    {
                        place = Place::content;
                    }
                    break;

                case Place::value:
                    if (c == quote)
                    {
                        work += valueReferences * (i - valueStart);
                        place = Place::tag;

                        if (work > maximumReferenceWork)
                            return false;
                    }
                    break;

                case Place::comment:
                    // As the parser reads it: the first "-->" after the opening "<!--".
                    if (c == '>' && i >= commentStart + 6 && text[i - 1] == '-' && text[i - 2] == '-')
                        place = afterComment;
                    break;
            }
        }

        // An unclosed value costs the parser as much as a closed one.
        return work + valueReferences * (place == Place::value ? size - valueStart : 0) <= maximumReferenceWork;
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

    if (text == nullptr || ! isSafeToParse (text, textSize) || ! usesOnlyOurKindOfMarkup (text, textSize)
        || ! isWellFormedUtf8 (text, textSize))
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
