// The state a host saves and restores: the parameter tree with its own properties (preset
// name, MIDI map, MIDI device switch) as single-line XML in the framework's binary framing.
#include "SavedState.h"

#include "ProductVersion.h"
#include "TextScreen.h"
#include "VelmoraProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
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

    bool startsWith (const char* text, size_t size, size_t at, const char* prefix) noexcept
    {
        const auto length = std::strlen (prefix);
        return at <= size && length <= size - at && std::memcmp (text + at, prefix, length) == 0;
    }

    bool isXmlSpace (char c) noexcept      { return c == ' ' || (c >= 9 && c <= 13); }

    // The name characters the parser accepts whatever the host's locale: beyond ASCII it asks
    // the C library, so a name there may end at a different place on another host.
    bool isNameCharacter (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-' || c == ':' || c == '.';
    }

    // The framework's parser reads a DOCTYPE and expands the entities it declares, recursively
    // and without limit: an entity that names itself overflows the stack, and ten entities of
    // ten references each expand to billions of characters. Our state never declares anything,
    // so the only markup declaration accepted is a comment, and the only references those the
    // parser resolves by itself: the five predefined entities and numeric character references.
    //
    // A reference must also end where the parser will end it. Without a digit after "&#" or
    // "&#x" it steps over the next character whatever it is, and with digits it reads on up to
    // a dozen characters for the ';', so a quote inside would no longer close the value, and
    // every later quote would open what the screen takes for the end of a value. Accepted are
    // those whose digits the parser reads to the ';' (twelve decimal, eight hexadecimal) and
    // which name a character that a string can hold: the writer turns every character it does
    // not write as itself into one in decimal, and a string holds no zero, no surrogate and
    // nothing past U+10FFFF.
    size_t referenceLength (const char* text, size_t size, size_t at) noexcept
    {
        for (const auto* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            if (startsWith (text, size, at + 1, name))
                return 1 + std::strlen (name);

        if (! startsWith (text, size, at + 1, "#"))
            return 0;

        auto i = at + 2;
        const bool hex = i < size && (text[i] == 'x' || text[i] == 'X');
        i += hex ? 1 : 0;

        juce::uint64 value = 0;
        size_t digits = 0;

        for (; i < size; ++i)
        {
            const auto digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) text[i])
                                   : (juce::CharacterFunctions::isDigit (text[i]) ? text[i] - '0' : -1);

            if (digit < 0)
                break;

            if (++digits > (hex ? 8u : 12u))
                return 0;

            value = value * (hex ? 16 : 10) + (juce::uint64) digit;
        }

        if (digits == 0 || i >= size || text[i] != ';'
            || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return 0;

        return i + 1 - at;
    }

    bool usesOnlyOurKindOfMarkup (const char* text, size_t size) noexcept
    {
        for (size_t i = 0; i < size && text[i] != 0; ++i)
        {
            if (text[i] == '&' && referenceLength (text, size, i) == 0)
                return false;

            if (text[i] == '<' && startsWith (text, size, i + 1, "!") && ! startsWith (text, size, i + 1, "!--"))
                return false;
        }

        return true;
    }

    // Every attribute name becomes an identifier, which takes its place in the process-wide
    // sorted pool of them and stays there while any state holds it: each new name moves every
    // pooled name sorted after it, so states bringing thousands of names each, every set sorting
    // before the last, cost more the more of them a host has restored. Our writer brings 14
    // distinct names (presetName, the eight midiCC_, midiDevices and the two version
    // attributes on the root; id and value on each PARAM); 64 for a whole state, all its
    // elements together, leaves four times that for properties to come while keeping what
    // any state adds to the pool too small to be felt by the next one.
    constexpr size_t maximumAttributeNames = 64;

    // Each character reference costs the parser a copy of the attribute value read before it
    // (it appends the text up to the reference, then the character, each append copying the
    // value so far), where a value without references costs one. A state's reference work is
    // the sum, over its references, of a fixed cost (the two appends themselves, worth a
    // kilobyte of copying) and the length before each, a byte counting twelve times beyond the
    // first 256 KiB (a copy that no longer fits the processor's cache costs about that much
    // more per byte). It is bounded by a multiple of the state's size: at the bound, a state
    // restores within about twice the time of a plain state of its size, whether its values are
    // a few long ones or many short ones (bench/SavedStateBench.cpp). The floor lets small
    // states through: our own name of at most 40 characters, all of them references, takes
    // under 60 KB of it.
    constexpr juce::uint64 referenceFixedWork = 1024;
    constexpr juce::uint64 cachedValueBytes = 256 * 1024;
    constexpr juce::uint64 uncachedByteWork = 12;
    constexpr juce::uint64 referenceWorkPerTextByte = 384;
    constexpr juce::uint64 referenceWorkFloor = 256 * 1024;

    /*  Walks the text as the framework's parser will, up to the end of the root element (it
        reads nothing after that), so that the bounds above count the values and attributes the
        parser really reads. Wherever the two could part, the text is refused: anything the
        parser would refuse anyway, and what it reads in a way our writer never writes: a name
        followed by '=' and no quoted value (the parser silently ends the element there and
        reads on as text), characters outside ASCII where a name or white space is read (which
        of the two they are depends on the host's locale), a tag name apart from its '<'.

        An attribute name given twice on one element is refused too: the parser keeps both and
        the state tree the second, so the next save would move the first one's value under the
        other name. Names are compared as the parser reads them, without the white space or
        comments it skips on the way to the '='. */
    class MarkupWalk
    {
    public:
        MarkupWalk (const char* textToWalk, size_t textSize) noexcept
            : text (textToWalk), size ((size_t) (std::find (textToWalk, textToWalk + textSize, 0) - textToWalk)),
              maximumWork (std::max (referenceWorkFloor, (juce::uint64) size * referenceWorkPerTextByte)) {}

        bool accepts() noexcept
        {
            if (! skipSpace() || ! atElement())
                return false;

            for (int depth = 0;;)
            {
                bool hasContent = false;

                if (! readTag (hasContent))
                    return false;

                depth += hasContent ? 1 : 0;

                while (depth > 0)
                {
                    if (! skipText())
                        return false;

                    if (startsWith (text, size, pos, "</"))
                    {
                        // The parser closes the element at the first '>', quotes or not.
                        const auto* end = static_cast<const char*> (std::memchr (text + pos, '>', size - pos));

                        if (end == nullptr)
                            return false;

                        pos = (size_t) (end - text) + 1;
                        --depth;
                    }
                    else if (atElement())
                    {
                        break;
                    }
                    else
                    {
                        return false;
                    }
                }

                if (depth == 0)
                    return true;
            }
        }

    private:
        char at (size_t i) const noexcept   { return i < size ? text[i] : 0; }

        bool atElement() const noexcept     { return at (pos) == '<' && isNameCharacter (at (pos + 1)); }

        // Past the closing text of a comment or processing instruction; false when it has none.
        bool skipPast (const char* closing) noexcept
        {
            const auto* end = std::search (text + pos, text + size, closing, closing + std::strlen (closing));

            if (end == text + size)
                return false;

            pos = (size_t) (end - text) + std::strlen (closing);
            return true;
        }

        // As the parser skips white space: comments and processing instructions go with it.
        bool skipSpace() noexcept
        {
            for (;;)
            {
                while (isXmlSpace (at (pos)))
                    ++pos;

                if (startsWith (text, size, pos, "<!--"))
                {
                    pos += 4;

                    if (! skipPast ("-->"))
                        return false;
                }
                else if (startsWith (text, size, pos, "<?"))
                {
                    pos += 2;

                    if (! skipPast ("?>"))
                        return false;
                }
                else
                {
                    return pos < size;
                }
            }
        }

        // Text between tags, comments included, up to the next tag.
        bool skipText() noexcept
        {
            for (;;)
            {
                const auto* next = static_cast<const char*> (std::memchr (text + pos, '<', size - pos));

                if (next == nullptr)
                    return false;

                pos = (size_t) (next - text);

                if (! startsWith (text, size, pos, "<!--"))
                    return ! startsWith (text, size, pos, "<?");

                pos += 4;

                if (! skipPast ("-->"))
                    return false;
            }
        }

        size_t endOfName (size_t from) const noexcept
        {
            while (isNameCharacter (at (from)))
                ++from;

            return from;
        }

        // The place of a name among the state's distinct ones, added when new; false when the
        // state would bring more than maximumAttributeNames.
        bool findOrAddName (std::string_view name, size_t& index) noexcept
        {
            const auto hash = std::hash<std::string_view>() (name);

            for (index = 0; index < names; ++index)
                if (nameHashes[index] == hash && nameTexts[index] == name)
                    return true;

            if (names == maximumAttributeNames)
                return false;

            nameTexts[names] = name;
            nameHashes[names++] = hash;
            return true;
        }

        bool readTag (bool& hasContent) noexcept
        {
            static_assert (maximumAttributeNames <= 64, "one bit each in an element's mask");
            pos = endOfName (pos + 1);
            juce::uint64 namesOnThisElement = 0;

            for (;;)
            {
                if (! skipSpace())
                    return false;

                if (startsWith (text, size, pos, "/>") || at (pos) == '>')
                {
                    hasContent = at (pos) == '>';
                    pos += hasContent ? 1 : 2;
                    return true;
                }

                const auto nameStart = pos;
                pos = endOfName (pos);
                const std::string_view name (text + nameStart, pos - nameStart);

                if (name.empty() || ! skipSpace() || at (pos++) != '=' || ! skipSpace())
                    return false;

                // The state tree reads "base64:x" as a binary property x, beside a plain x given
                // on the same element; our tree holds no binary property.
                if (name.substr (0, 7) == "base64:")
                    return false;

                const char quote = at (pos);
                size_t index = 0;

                if ((quote != '"' && quote != '\'') || ! findOrAddName (name, index))
                    return false;

                const auto bit = juce::uint64 (1) << index;

                if ((namesOnThisElement & bit) != 0)
                    return false;

                namesOnThisElement |= bit;

                if (! readValue (quote))
                    return false;
            }
        }

        bool readValue (char quote) noexcept
        {
            const auto start = ++pos;

            for (; pos < size && text[pos] != quote; ++pos)
            {
                if (text[pos] == '&')
                {
                    const auto before = (juce::uint64) (pos - start);
                    const auto cached = std::min (before, cachedValueBytes);
                    work += referenceFixedWork + cached + (before - cached) * uncachedByteWork;
                }
            }

            if (pos == size)
                return false;

            ++pos;
            return work <= maximumWork;
        }

        const char* const text;
        const size_t size;
        const juce::uint64 maximumWork;
        size_t pos = 0;
        juce::uint64 work = 0;
        std::array<std::string_view, maximumAttributeNames> nameTexts;
        std::array<size_t, maximumAttributeNames> nameHashes;
        size_t names = 0;
    };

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

    // The framework's number reader checks an exponent against the range of a double before it
    // looks at the digits, so a zero with a large exponent ("0e400", "-0.00E+999") reads as an
    // infinity. A number whose digits are all zero is zero whatever its exponent: that exponent
    // is dropped, and the reader reads the zero as written before it. The number is the one the
    // reader reads, after the white space that the framework itself skips (beyond ASCII its
    // reading depends on the host's locale); any other text is left as it is. Read as UTF-8
    // bytes: indexing a juce::String walks it from its start.
    juce::String withZeroExponentsDropped (const juce::String& text)
    {
        const char* const s = text.toRawUTF8();
        const auto size = text.getNumBytesAsUTF8();
        auto i = (size_t) (text.getCharPointer().findEndOfWhitespace().getAddress() - s);

        if (i < size && (s[i] == '-' || s[i] == '+'))
            ++i;

        bool zero = false, point = false;

        for (; i < size && (s[i] == '0' || (s[i] == '.' && ! point)); ++i)
        {
            zero = zero || s[i] == '0';
            point = point || s[i] == '.';
        }

        if (! zero || i == size || (s[i] != 'e' && s[i] != 'E'))
            return text;

        const auto exponentStart = i++;

        if (i < size && (s[i] == '-' || s[i] == '+'))
            if (s[i++] == '-')
                return text;

        while (i < size && s[i] == '0')
            ++i;

        // Read up to one digit more than the largest exponent the reader takes as finite has.
        int exponent = 0, digits = 0;
        auto end = i;

        for (; end < size && juce::CharacterFunctions::isDigit (s[end]); ++end)
            if (++digits <= 4)
                exponent = exponent * 10 + (s[end] - '0');

        if (digits <= 3 && exponent <= std::numeric_limits<double>::max_exponent10 + 1)
            return text;

        std::string result (s, exponentStart);
        result.append (s + end, size - end);
        return juce::String::fromUTF8 (result.data(), (int) result.size());
    }

    void makeNumberReadable (juce::XmlElement& element, const juce::Identifier& attribute)
    {
        if (element.hasAttribute (attribute.toString()))
        {
            const auto text = element.getStringAttribute (attribute);
            const auto bounded = withBoundedExponents (withZeroExponentsDropped (text));

            if (bounded != text)
                element.setAttribute (attribute, bounded);
        }
    }

    // A value as the parameter tree writes one into a child.
    juce::String treeForm (float value)
    {
        return juce::var (value).toString();
    }

    // The last child of each parameter's id, which the parameter tree binds the parameter to.
    juce::XmlElement* boundChild (const juce::XmlElement& root, const juce::String& id)
    {
        juce::XmlElement* bound = nullptr;

        for (auto* child : root.getChildIterator())
            if (child->getStringAttribute ("id") == id)
                bound = child;

        return bound;
    }

    // The parameter tree writes a parameter's value into its child in its own form only when
    // the parameter moves, and otherwise leaves the child as the state gave it: with a text of
    // any length or none, or, for a parameter the state has no child for, a child it adds with
    // no value. What an instance saves would so depend on its values before the restore, and a
    // save shorter than the state leaves less room for the state's references: a state taken
    // now could be refused at the host's next session. So each parameter's child gets, before
    // the tree sees it, the value the parameter takes from it in the tree's form: the default
    // where the child has no value or the state has no child for the parameter.
    void giveEveryParameterItsValue (juce::XmlElement& root, juce::AudioProcessorValueTreeState& parameters)
    {
        for (auto* p : parameters.processor.getParameters())
        {
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);

            if (parameter == nullptr)
                continue;

            const auto& id = parameter->paramID;
            auto* child = boundChild (root, id);

            if (child == nullptr)
            {
                child = root.createNewChildElement (paramTag);
                child->setAttribute ("id", id);
            }

            const auto value = child->hasAttribute ("value")
                                 ? parameter->convertTo0to1 (static_cast<float> (juce::var (child->getStringAttribute ("value"))))
                                 : parameter->getDefaultValue();
            child->setAttribute ("value", treeForm (parameter->convertFrom0to1 (value)));
        }
    }

    void repairParameterValues (juce::XmlElement& root, juce::AudioProcessorValueTreeState& parameters)
    {
        for (const auto* id : midiLearnIds)
            makeNumberReadable (root, juce::String ("midiCC_") + id);

        // The parameter tree takes a value from any child whose id names a parameter, whatever
        // its tag, so every child is repaired; only PARAM's letter case is normalised.
        for (auto* child : root.getChildIterator())
        {
            if (child->getTagName().equalsIgnoreCase (paramTag))
                child->setTagName (paramTag);

            if (! child->hasAttribute ("value"))
                continue;

            makeNumberReadable (*child, "value");

            if (std::isfinite (child->getDoubleAttribute ("value", 0.0)))
                continue;

            if (auto* parameter = parameters.getParameter (child->getStringAttribute ("id")))
                child->setAttribute ("value", defaultValueText (*parameter));
            else
                child->removeAttribute ("value");
        }

        giveEveryParameterItsValue (root, parameters);
    }
}

namespace
{
    bool passesTheScreen (const void* data, int sizeInBytes)
    {
        const auto [text, textSize] = framedText (data, sizeInBytes);

        return text != nullptr && isSafeToParse (text, textSize) && usesOnlyOurKindOfMarkup (text, textSize)
            && MarkupWalk (text, textSize).accepts() && isWellFormedUtf8 (text, textSize);
    }

    void writeState (juce::XmlElement& xml, juce::MemoryBlock& destData)
    {
        xml.setAttribute (stateVersionAttribute, stateVersion);
        xml.setAttribute (pluginVersionAttribute, productVersion);
        juce::AudioProcessor::copyXmlToBinary (xml, destData);
    }

    // Whether what an instance will save from this state passes the screen in its turn. The
    // writer adds the version attributes; values' control and markup characters are written
    // back as references, and the comments and white space a state's size may have come of are
    // left out, though the bounds grow with that size. Each parameter's value is saved as the
    // restore leaves it, and once the parameter moves, as the tree writes it then: in as few
    // as three characters, so the state must pass with every value that short too. A state
    // taken now could otherwise be refused when the host restores it at the next session.
    bool restoresOnceSaved (const juce::XmlElement& restored, juce::AudioProcessorValueTreeState& parameters)
    {
        const auto passesOnceWritten = [] (const juce::XmlElement& state)
        {
            auto saved = juce::ValueTree::fromXml (state).createXml();
            juce::MemoryBlock blob;

            if (saved != nullptr)
                writeState (*saved, blob);

            return passesTheScreen (blob.getData(), (int) blob.getSize());
        };

        if (! passesOnceWritten (restored))
            return false;

        juce::XmlElement moved (restored);

        for (auto* parameter : parameters.processor.getParameters())
            if (auto* child = boundChild (moved, dynamic_cast<juce::AudioProcessorParameterWithID&> (*parameter).paramID))
                child->setAttribute ("value", treeForm (0.0f));

        return passesOnceWritten (moved);
    }
}

std::unique_ptr<juce::XmlElement> readStateBlob (const void* data, int sizeInBytes,
                                                 juce::AudioProcessorValueTreeState& parameters)
{
    if (! passesTheScreen (data, sizeInBytes))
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

    if (! restoresOnceSaved (*xml, parameters))
        return nullptr;

    return xml;
}

void VelmoraProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock lock (stateLock);

    if (auto xml = apvts.copyState().createXml())
        writeState (*xml, destData);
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
