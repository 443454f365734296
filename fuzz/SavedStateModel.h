#pragma once

// What an instance must make of a state it restores, by the documented rules, made by nothing of
// the product's: the value each parameter must then hold, and what the instance must save next.

#include "SavedStateNumbers.h"
#include "SavedStateReading.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmorafuzz::statemodel
{

/** The twelve parameters, with their documented defaults in their own units. */
struct DocumentedParameter
{
    const char* id;
    double defaultValue;
};

inline constexpr DocumentedParameter documentedParameters[] {
    { "velmora", 0.5 }, { "mix", 1.0 }, { "pulsation", 0.0 }, { "shimmer", 0.0 },
    { "lowcuthz", 130.0 }, { "highcuthz", 6500.0 }, { "lowcuton", 0.0 }, { "highcuton", 0.0 },
    { "latence", 0.0 }, { "fondu", 0.0 }, { "depart", 0.0 }, { "bypass", 0.0 },
};

inline const DocumentedParameter* documentedParameter (const juce::String& id)
{
    for (const auto& p : documentedParameters)
        if (id == p.id)
            return &p;

    return nullptr;
}

inline const juce::String documentedStateVersion { "1" };
inline const juce::String documentedPluginVersion { "1.1.0" };

/** The child a parameter takes its value from: the last one, of any tag, whose id is the
    parameter's (the parameter tree reads each child in turn); -1 when there is none. */
inline int childOfParameter (const StateElement& root, const juce::String& id)
{
    int found = -1;

    for (size_t i = 0; i < root.children.size(); ++i)
        if (const auto* childId = root.children[i].attribute ("id"); childId != nullptr && *childId == id)
            found = (int) i;

    return found;
}

/** The numbers a value's text restores as, with what is not finite replaced: by the parameter's
    default under the id of a parameter, and by nothing (the value goes) under any other id. */
inline std::vector<std::optional<double>> repairedNumbers (const juce::String& text, const DocumentedParameter* parameter)
{
    std::vector<std::optional<double>> repaired;

    for (const auto x : restoredNumbers (text))
        repaired.push_back (std::isfinite (x) ? std::optional<double> (x)
                                              : parameter != nullptr ? std::optional<double> (parameter->defaultValue) : std::nullopt);

    return repaired;
}

/** What a parameter must hold after the restore of a state with this root, in its own units
    (which the parameter then limits to its range and snaps to its steps): its default when no
    child names it (the parameter tree adds a child without a value for it, and reads that), when
    its child gives no value or one that is not finite; else the value as read. */
inline std::vector<double> expectedValues (const StateElement& root, const DocumentedParameter& parameter)
{
    const auto index = childOfParameter (root, parameter.id);
    const auto* text = index >= 0 ? root.children[(size_t) index].attribute ("value") : nullptr;

    if (text == nullptr)
        return { parameter.defaultValue };

    std::vector<double> expected;

    for (const auto& x : repairedNumbers (*text, &parameter))
        expected.push_back (*x);

    return expected;
}

//==============================================================================
/** One attribute of the state an instance must save next. */
struct ExpectedAttribute
{
    enum class Kind
    {
        text,               // exactly this text
        number,             // a text that restores as this number, or none (the value goes)
        parameterValue      // the value the parameter holds, or the text given where it did not move
    };

    juce::String name;
    Kind kind = Kind::text;
    juce::String text;                  // text: the text; otherwise the text the state gave
    std::vector<std::optional<double>> numbers;     // number: one for each reading of the text
    bool mayGo = false;                 // number, parameterValue: the attribute may be absent
    bool mustGo = false;                // number: in every reading, the attribute goes
    juce::String parameterId;           // parameterValue
};

struct ExpectedElement
{
    juce::String tag;
    std::vector<ExpectedAttribute> attributes;
    std::vector<ExpectedElement> children;
};

/** What an instance saves after restoring a state with this root: the root as VELMORA, its
    attributes in their order without the two versions, then those two as the writer adds them
    (controller numbers may be written in another form of the same number); its children in
    their order, a tag PARAM in any letter case written PARAM, the value of a parameter's child
    the parameter's (the parameter tree writes it back only when the parameter's value moved,
    at the end of the child's attributes where the state gave none; else the text given stays),
    a value that is not finite under another child of a parameter's id
    its default, under any other id gone; deeper elements as given. Then one child PARAM for
    each parameter the state gave none, in an order of the parameter tree's own: its id, and
    its value (the default) when the parameter's value moved. Returned in two parts: the children in order,
    and the children added for parameters. */
struct ExpectedSave
{
    ExpectedElement root;
    std::vector<ExpectedElement> addedForParameters;
};

inline ExpectedElement asGiven (const StateElement& element)
{
    ExpectedElement expected { element.tag, {}, {} };

    for (const auto& [name, value] : element.attributes)
        expected.attributes.push_back ({ name, ExpectedAttribute::Kind::text, value, {}, false, false, {} });

    for (const auto& child : element.children)
        expected.children.push_back (asGiven (child));

    return expected;
}

inline ExpectedSave expectedSave (const StateElement& given)
{
    ExpectedSave save;
    save.root.tag = "VELMORA";

    for (const auto& [name, value] : given.attributes)
    {
        if (name == "stateVersion" || name == "pluginVersion")
            continue;

        ExpectedAttribute attribute { name, ExpectedAttribute::Kind::text, value, {}, false, false, {} };

        if (name.startsWith ("midiCC_"))
        {
            attribute.kind = ExpectedAttribute::Kind::number;

            for (const auto x : restoredNumbers (value))
                attribute.numbers.push_back (x);
        }

        save.root.attributes.push_back (attribute);
    }

    save.root.attributes.push_back ({ "stateVersion", ExpectedAttribute::Kind::text, documentedStateVersion, {}, false, false, {} });
    save.root.attributes.push_back ({ "pluginVersion", ExpectedAttribute::Kind::text, documentedPluginVersion, {}, false, false, {} });

    for (size_t i = 0; i < given.children.size(); ++i)
    {
        const auto& child = given.children[i];
        auto expected = asGiven (child);

        if (child.tag.equalsIgnoreCase ("PARAM"))
            expected.tag = "PARAM";

        const auto* id = child.attribute ("id");
        const auto* parameter = id != nullptr ? documentedParameter (*id) : nullptr;
        const bool parametersOwn = parameter != nullptr && childOfParameter (given, *id) == (int) i;
        bool hasValue = false;

        for (auto& attribute : expected.attributes)
        {
            if (attribute.name != "value")
                continue;

            hasValue = true;

            if (parametersOwn)
            {
                attribute.kind = ExpectedAttribute::Kind::parameterValue;
                attribute.parameterId = *id;
                continue;
            }

            attribute.kind = ExpectedAttribute::Kind::number;
            attribute.numbers = repairedNumbers (attribute.text, parameter);
            attribute.mayGo = std::any_of (attribute.numbers.begin(), attribute.numbers.end(), [] (auto& x) { return ! x.has_value(); });
            attribute.mustGo = std::none_of (attribute.numbers.begin(), attribute.numbers.end(), [] (auto& x) { return x.has_value(); });
        }

        if (parametersOwn && ! hasValue)
            expected.attributes.push_back ({ "value", ExpectedAttribute::Kind::parameterValue, {}, {}, true, false, *id });

        save.root.children.push_back (std::move (expected));
    }

    for (const auto& parameter : documentedParameters)
    {
        if (childOfParameter (given, parameter.id) >= 0)
            continue;

        ExpectedElement added { "PARAM", {}, {} };
        added.attributes.push_back ({ "id", ExpectedAttribute::Kind::text, parameter.id, {}, false, false, {} });
        added.attributes.push_back ({ "value", ExpectedAttribute::Kind::parameterValue, {}, {}, true, false, parameter.id });
        save.addedForParameters.push_back (std::move (added));
    }

    return save;
}

/** The expected save in the framework's framing, as its writer writes it, for the bounds to be
    counted on. Where the text of a value is not known here (one the instance writes itself: a
    value it adds, a default in place of what is not finite, a number it may write shorter, as a
    zero with its exponent, a parameter's value once it moves), the text the state gave or "0"
    stands for it, and unknownBytes grows by as much as the real text may be shorter. */
inline juce::MemoryBlock writtenForm (const ExpectedSave& save, size_t& unknownBytes)
{
    // A float or double the writer writes takes at most this many characters, and a value the
    // parameter tree writes at least this many ("0.0"): once a parameter moves, its value may be
    // saved that short, whatever the state gave.
    constexpr size_t longestNumber = 24, shortestNumber = 3;
    unknownBytes = 0;

    const auto knownNumber = [] (const juce::String& text)
    {
        const auto numbers = restoredNumbers (text);
        return ! text.containsAnyOf ("eE") && std::all_of (numbers.begin(), numbers.end(), [] (double x) { return std::isfinite (x); });
    };

    const std::function<std::unique_ptr<juce::XmlElement> (const ExpectedElement&)> build = [&] (const ExpectedElement& e)
    {
        auto xml = std::make_unique<juce::XmlElement> (e.tag);

        for (const auto& a : e.attributes)
        {
            if (a.mustGo)
                continue;

            const bool given = a.kind == ExpectedAttribute::Kind::text || ! a.mayGo || a.text.isNotEmpty();
            const auto stand = given ? a.text : juce::String ("0");

            if (a.kind != ExpectedAttribute::Kind::text && ! (given && knownNumber (a.text)))
                unknownBytes += (size_t) stand.getNumBytesAsUTF8() + longestNumber;
            else if (a.kind == ExpectedAttribute::Kind::parameterValue)
                unknownBytes += (size_t) stand.getNumBytesAsUTF8() - std::min ((size_t) stand.getNumBytesAsUTF8(), shortestNumber);

            xml->setAttribute (a.name, stand);
        }

        for (const auto& child : e.children)
            xml->addChildElement (build (child).release());

        return xml;
    };

    auto xml = build (save.root);

    for (const auto& added : save.addedForParameters)
        xml->addChildElement (build (added).release());

    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*xml, blob);
    return blob;
}

} // namespace velmorafuzz::statemodel
