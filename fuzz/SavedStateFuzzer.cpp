// A saved state from the host, restored through the processor as a host restores it.
#include "FuzzSupport.h"

#include <ParameterLayout.h>
#include <SavedState.h>
#include <VelmoraProcessor.h>

#include <map>

using namespace velmorafuzz;

namespace
{
    // Our writer uses a handful of attribute names; every distinct one becomes an identifier in
    // the process-wide pool, which grows dearer with every name a state brings.
    constexpr size_t maximumDistinctAttributeNames = 64;

    // A character reference costs the parser a copy of the value read so far. The copying a
    // state may cause, counted here apart from the screen's own count: within what a restore
    // of twice the time of a plain state of its size allows (a few hundred times its size in
    // bytes copied), and a quarter of a megabyte for any small state.
    juce::uint64 referenceWorkAllowed (size_t size)     { return 384 * (juce::uint64) size + 256 * 1024; }

    velmora::VelmoraProcessor& processor()
    {
        // Unprepared unless VELMORA_FUZZ_PREPARED is set: a state that switches the latency mode
        // then re-prepares the whole chain, which takes most of each run.
        static auto* instance = []
        {
            auto* p = new velmora::VelmoraProcessor (std::make_unique<NoMidiDevices>());

            if (std::getenv ("VELMORA_FUZZ_PREPARED") != nullptr)
            {
                p->setRateAndBufferSizeDetails (48000.0, 512);
                p->prepareToPlay (48000.0, 512);
            }

            return p;
        }();

        return *instance;
    }

    juce::MemoryBlock stateOf (velmora::VelmoraProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    juce::String framedText (const juce::MemoryBlock& state)
    {
        if (state.getSize() <= 8)
            return {};

        const auto length = std::min ((size_t) juce::ByteOrder::littleEndianInt (state.getData()), state.getSize() - 8);
        return juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, (int) length);
    }

    // What the parser copies for references: for each reference, its value's text before it,
    // all values of the state together. Counted over the raw text of each quoted value, which
    // is never shorter than what the parser has read of it.
    juce::uint64 referenceWork (const uint8_t* data, size_t size)
    {
        juce::uint64 work = 0;

        for (size_t i = 8; i < size;)
        {
            if (data[i] != '"' && data[i] != '\'')
            {
                ++i;
                continue;
            }

            const auto quote = data[i];
            size_t end = i + 1;

            for (; end < size && data[end] != quote && data[end] != 0; ++end)
                if (data[end] == '&')
                    work += (juce::uint64) (end - i - 1);

            i = end + 1;
        }

        return work;
    }

    // A value written as a plain decimal number, read exactly (digits and exponent of any
    // length); nothing for anything else.
    std::optional<double> plainNumber (const juce::String& text)
    {
        const auto trimmed = text.trim();

        if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.eE+-"))
            return std::nullopt;

        const auto utf8 = trimmed.toStdString();
        char* end = nullptr;
        const double value = std::strtod (utf8.c_str(), &end);
        return end == utf8.c_str() + utf8.size() ? std::optional<double> (value) : std::nullopt;
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    startFuzzing();
    processor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    // Every input starts from the same state, so a finding reproduces from its input alone.
    static const auto initial = stateOf (processor());
    auto& p = processor();
    p.setStateInformation (initial.getData(), (int) initial.getSize());
    const auto before = stateOf (p);
    const bool admitted = velmora::readStateBlob (data, (int) size, p.apvts) != nullptr;

    p.setStateInformation (data, (int) size);
    deliverPostedMessages();
    const auto after = stateOf (p);

    if (! admitted)
    {
        check (before == after, "refused-state-leaves-instance-unchanged",
               "before " + shown (framedText (before)) + "\nafter " + shown (framedText (after)));
        return 0;
    }

    // The framework's own reading of what the screen admitted.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, (int) size);
    check (xml != nullptr, "framework-reads-admitted");

    std::set<juce::String> attributeNames;
    std::map<juce::String, int> idCount;

    for (auto* element : { xml.get() })
        for (int i = 0; i < element->getNumAttributes(); ++i)
            attributeNames.insert (element->getAttributeName (i));

    for (auto* child : xml->getChildIterator())
    {
        for (int i = 0; i < child->getNumAttributes(); ++i)
            attributeNames.insert (child->getAttributeName (i));

        ++idCount[child->getStringAttribute ("id")];
    }

    check (attributeNames.size() <= maximumDistinctAttributeNames, "attribute-name-bound",
           juce::String ((int) attributeNames.size()) + " distinct attribute names");
    check (referenceWork (data, size) <= referenceWorkAllowed (size), "reference-work-bound",
           juce::String ((juce::int64) referenceWork (data, size)) + " characters copied for references in "
               + juce::String ((juce::int64) size) + " bytes");

    // Each value the state gives once, as a plain number, lands on its parameter as that number
    // would (limited to the parameter's range and snapped to its steps, as the parameter tree
    // sets a restored value).
    for (auto* child : xml->getChildIterator())
    {
        const auto id = child->getStringAttribute ("id");
        auto* parameter = p.apvts.getParameter (id);

        if (parameter == nullptr || idCount[id] != 1 || ! child->hasAttribute ("value"))
            continue;

        if (const auto number = plainNumber (child->getStringAttribute ("value")); number.has_value() && std::isfinite (*number))
        {
            const auto& range = parameter->getNormalisableRange();
            const auto expected = range.snapToLegalValue (
                range.convertFrom0to1 (range.convertTo0to1 ((float) juce::jlimit ((double) range.start, (double) range.end, *number))));

            const auto actual = p.apvts.getRawParameterValue (id)->load();
            check (std::abs (actual - expected) <= 1e-4f * (range.end - range.start), "state-value-restored",
                   id + " = " + shown (child->getStringAttribute ("value")) + " restored as " + juce::String (actual)
                       + ", expected " + juce::String (expected));
        }
    }

    // What the product saves after the restore: no more elements of one id than the state gave
    // (a value read under one id and saved under another has moved), and it restores to itself.
    const auto saved = juce::AudioProcessor::getXmlFromBinary (after.getData(), (int) after.getSize());
    check (saved != nullptr, "saved-state-is-xml");
    std::map<juce::String, int> savedIdCount;

    for (auto* child : saved->getChildIterator())
    {
        const auto id = child->getStringAttribute ("id");
        check (++savedIdCount[id] <= std::max (1, idCount[id]), "saved-state-ids-unique",
               juce::String (savedIdCount[id]) + " elements of id=\"" + id + "\" saved, " + juce::String (idCount[id])
                   + " given, in " + shown (framedText (after)));
    }

    check (velmora::readStateBlob (after.getData(), (int) after.getSize(), p.apvts) != nullptr, "saved-state-admitted",
           shown (framedText (after)));
    p.setStateInformation (after.getData(), (int) after.getSize());
    deliverPostedMessages();
    const auto again = stateOf (p);
    check (again == after, "saved-state-reads-back",
           "saved " + shown (framedText (after)) + "\nthen " + shown (framedText (again)));
    return 0;
}
