// A saved state from the host, restored through the processor as a host restores it, and held
// against our own reading of it (SavedStateReading.h), the documented bounds (SavedStateBounds.h)
// and our model of what the restore must make of it (SavedStateModel.h): a state that is to be
// refused changes nothing; a state taken is within the bounds, and its parameters and what the
// instance saves next are what the model says; a state in our writer's form within the bounds,
// whose own save is too, is taken.
#include "Checks.h"
#include "Description.h"
#include "Harness.h"
#include "OwnDecoding.h"
#include "SavedStateBounds.h"
#include "SavedStateModel.h"
#include "SavedStateMutations.h"
#include "SavedStateNumbers.h"
#include "SavedStateReading.h"

#include <VelmoraProcessor.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace velmorafuzz;
using statemodel::ExpectedAttribute;
using statemodel::ExpectedElement;

namespace
{
    // A large state: names of thousands of characters, hundreds of children.
    constexpr size_t largestExpansion = 4 << 20;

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

    /** What a restore may change in an instance: what it saves, and the MIDI map and device
        switch it reads from there. */
    struct Instance
    {
        juce::MemoryBlock state;
        std::array<int, velmora::VelmoraProcessor::numMidiLearnSlots> controllers {};
        bool midiDevices = false;

        bool operator== (const Instance& other) const
        {
            return state == other.state && controllers == other.controllers && midiDevices == other.midiDevices;
        }

        bool operator!= (const Instance& other) const      { return ! operator== (other); }
    };

    Instance instanceOf (velmora::VelmoraProcessor& p)
    {
        Instance instance { stateOf (p), {}, p.midiDevicesEnabled.load() };

        for (size_t slot = 0; slot < instance.controllers.size(); ++slot)
            instance.controllers[slot] = p.midiLearnCc[slot].load();

        return instance;
    }

    juce::String shownState (const juce::MemoryBlock& state)
    {
        const auto text = statebounds::framedText (state.getData(), state.getSize());
        return shown (juce::String::fromUTF8 (text.data(), (int) text.size()));
    }

    // A state every input starts from that no input is likely to give: a restore that took shows.
    juce::MemoryBlock makeMarkedState()
    {
        velmora::VelmoraProcessor p (std::make_unique<NoMidiDevices>());
        p.setPresetName ("fuzz marker \xe2\x80\xa2 before the restore");

        for (auto* parameter : p.getParameters())
            parameter->setValueNotifyingHost (0.3125f);

        for (auto& controller : p.midiLearnCc)
            controller.store (5);

        p.saveMidiMapToState();
        p.setMidiDevicesEnabled (true);
        return stateOf (p);
    }

    const juce::MemoryBlock& markedState()
    {
        static const auto state = makeMarkedState();
        return state;
    }

    float rawValue (velmora::VelmoraProcessor& p, const char* id)
    {
        const auto* value = p.apvts.getRawParameterValue (id);
        return value != nullptr ? value->load() : std::numeric_limits<float>::quiet_NaN();
    }

    //==========================================================================
    /** What a parameter must hold, by the model, as the parameter holds it: limited to its range
        and snapped to its steps, as the parameter tree sets a restored value. One value for each
        reading of the text (SavedStateNumbers.h). */
    struct Landing
    {
        std::vector<float> values;
        float tolerance = 0;
        juce::String why;
        bool unmoved = false;       // the parameter held one of these before the restore

        bool holds (double actual) const
        {
            return std::any_of (values.begin(), values.end(), [&] (float v) { return std::abs (actual - (double) v) <= tolerance; });
        }
    };

    Landing landing (velmora::VelmoraProcessor& p, const StateElement& given, const statemodel::DocumentedParameter& documented,
                     float heldBefore)
    {
        auto* parameter = p.apvts.getParameter (documented.id);

        if (parameter == nullptr)
            return { {}, 0.0f, "no such parameter" };

        const auto& range = parameter->getNormalisableRange();
        Landing landing { {}, 1e-4f * (range.end - range.start), {} };

        for (const auto x : statemodel::expectedValues (given, documented))
        {
            landing.values.push_back (range.snapToLegalValue (range.convertFrom0to1 (
                range.convertTo0to1 ((float) juce::jlimit ((double) range.start, (double) range.end, x)))));
            landing.why << juce::String (x) << " ";
        }

        landing.unmoved = landing.holds (heldBefore);
        return landing;
    }

    bool closeNumber (double a, double b)
    {
        if (std::isnan (a) || std::isnan (b))
            return std::isnan (a) && std::isnan (b);

        if (std::isinf (a) || std::isinf (b))
            return a == b;

        // A default the restore writes is a float's value, written with a double's digits.
        return std::abs (a - b) <= 1e-6 * std::max (1.0, std::abs (b));
    }

    /** Where a saved element is not what the model expects of it; empty when it is. */
    juce::String differenceFrom (const ExpectedElement& expected, const StateElement& saved,
                                 const std::map<juce::String, Landing>& landings)
    {
        if (saved.tag != expected.tag)
            return "tag " + saved.tag + ", expected " + expected.tag;

        size_t next = 0;

        for (const auto& a : expected.attributes)
        {
            const bool there = next < saved.attributes.size() && saved.attributes[next].first == a.name;
            const bool mayBeAbsent = a.mayGo || a.mustGo;

            if (! there)
            {
                if (mayBeAbsent)
                    continue;

                return "no " + a.name + " where expected on " + expected.tag;
            }

            const auto& text = saved.attributes[next++].second;
            const auto what = a.name + "=\"" + shown (text) + "\" on " + expected.tag + ", given \"" + shown (a.text) + "\"";

            switch (a.kind)
            {
                case ExpectedAttribute::Kind::text:
                    if (text != a.text)
                        return what;
                    break;

                // In one of the readings (one where the host's locale reads both texts alike),
                // the saved text restores as the number expected.
                case ExpectedAttribute::Kind::number:
                {
                    const auto readings = restoredNumbers (text);
                    bool found = false;

                    for (size_t h = 0; h < a.numbers.size(); ++h)
                        found = found || (a.numbers[h].has_value() && closeNumber (readings[std::min (h, readings.size() - 1)], *a.numbers[h]));

                    if (! found)
                        return what + (a.mustGo ? ", which must go" : "");

                    break;
                }

                case ExpectedAttribute::Kind::parameterValue:
                {
                    // The parameter tree writes a value back only when the parameter's moved.
                    const auto& l = landings.at (a.parameterId);

                    if (l.unmoved && text == a.text)
                        break;

                    const auto readings = restoredNumbers (text);
                    bool found = false;

                    for (size_t h = 0; h < l.values.size(); ++h)
                        found = found || std::abs (readings[std::min (h, readings.size() - 1)] - (double) l.values[h]) <= l.tolerance;

                    if (! found)
                        return what + ", the parameter's value being " + l.why;

                    break;
                }
            }
        }

        if (next != saved.attributes.size())
            return "attribute " + saved.attributes[next].first + " on " + expected.tag + " not expected there";

        if (saved.children.size() != expected.children.size())
            return juce::String ((int) saved.children.size()) + " children of " + expected.tag + ", expected "
                   + juce::String ((int) expected.children.size());

        for (size_t i = 0; i < saved.children.size(); ++i)
            if (const auto d = differenceFrom (expected.children[i], saved.children[i], landings); d.isNotEmpty())
                return d;

        return {};
    }

    /** Where a save differs from the model's: its root and children in order, then the children
        added for parameters the state gave none, in any order. */
    juce::String differenceFrom (const statemodel::ExpectedSave& expected, const StateElement& saved,
                                 const std::map<juce::String, Landing>& landings)
    {
        auto root = expected.root;
        const auto given = root.children.size();
        const auto added = expected.addedForParameters.size();

        if (saved.children.size() != given + added)
            return juce::String ((int) saved.children.size()) + " children saved, expected " + juce::String ((int) (given + added));

        // The children in order, then those added, each matched with the one of its id.
        std::vector<bool> matched (added, false);

        for (size_t i = given; i < saved.children.size(); ++i)
        {
            const auto* id = saved.children[i].attribute ("id");
            size_t k = 0;

            while (k < added && (matched[k] || id == nullptr || expected.addedForParameters[k].attributes[0].text != *id))
                ++k;

            if (k == added)
                return "a child added with id " + (id != nullptr ? *id : juce::String ("(none)")) + ", not expected";

            matched[k] = true;
            root.children.push_back (expected.addedForParameters[k]);
        }

        return differenceFrom (root, saved, landings);
    }

    //==========================================================================
    /** Each documented bound a state's text passes, on our counts: empty where it stays within. */
    struct BoundsPassed
    {
        juce::String elements, names, work;

        juce::String any() const    { return (elements + " " + names + " " + work).trim(); }
    };

    BoundsPassed boundsPassed (const juce::MemoryBlock& state)
    {
        const auto text = statebounds::framedText (state.getData(), state.getSize());
        const auto elements = statebounds::countElements (text);
        const auto counts = statebounds::countAttributes (text);
        const auto allowed = statebounds::workAllowed (text.size());
        BoundsPassed passed;

        if (elements > statebounds::maximumElements)
            passed.elements = juce::String (elements) + " elements";

        if (counts.names.size() > statebounds::maximumAttributeNames)
            passed.names = juce::String ((int) counts.names.size()) + " distinct attribute names";

        if (counts.work > allowed)
            passed.work = juce::String ((juce::int64) counts.work) + " of reference work in " + juce::String ((juce::int64) text.size())
                        + " bytes, which may cost " + juce::String ((juce::int64) allowed);

        return passed;
    }

    /** Why the restore must refuse a state, as far as our reading, the markup the restore
        refuses, our decoding and (when it can read the text safely) the framework's reader
        tell; empty when none of them does. */
    juce::String refusal (const OwnReading& own, std::string_view text, const std::unique_ptr<juce::XmlElement>* xml)
    {
        if (own.verdict == OwnReading::Verdict::refuse)
            return own.why;

        if (const auto markup = statebounds::refusedMarkup (text); markup.isNotEmpty())
            return markup;

        // The text is UTF-8, or it is no state (the framework's reader is unsafe on it too).
        if (! isStrictUtf8 (text.data(), text.size()))
            return "text that is not UTF-8";

        if (xml == nullptr)
            return {};

        if (*xml == nullptr)
            return "the framework reads no XML in it";

        if (! (*xml)->getTagName().equalsIgnoreCase ("VELMORA"))
            return "root " + (*xml)->getTagName();

        return {};
    }

    void restoreAndCheck (const uint8_t* data, size_t size)
    {
        // Every input starts from the same state, so a finding reproduces from its input alone.
        const auto& initial = markedState();
        auto& p = processor();
        p.setStateInformation (initial.getData(), (int) initial.getSize());
        deliverPostedMessages();
        const auto before = instanceOf (p);
        check (before.state == initial, "marked-state-restored");

        std::map<juce::String, float> heldBefore;

        for (const auto& documented : statemodel::documentedParameters)
            heldBefore[documented.id] = rawValue (p, documented.id);

        const OwnReading own (data, size);

        // A state in our form within the bounds is taken whole when its own save is too.
        const bool mustAdmit = own.withinBounds() && [&]
        {
            size_t unknownBytes = 0;
            const auto written = statemodel::writtenForm (statemodel::expectedSave (own.root), unknownBytes);
            return OwnReading (written.getData(), written.getSize()).withinBounds (unknownBytes);
        }();

        p.setStateInformation (data, (int) size);
        deliverPostedMessages();
        const auto after = instanceOf (p);
        const bool changed = after != before;

        if (! changed && ! mustAdmit)
            return;     // refused, or the same state again: nothing changed, as a refusal must

        const auto text = statebounds::framedText (data, size);
        const juce::MemoryBlock input (data, size);

        // What the restore must refuse. The framework's reader reads only a text within the
        // bound on elements (hence on nesting) without the markup the restore refuses.
        std::unique_ptr<juce::XmlElement> xml;
        auto refused = refusal (own, text, nullptr);

        if (refused.isEmpty() && statebounds::countElements (text) <= statebounds::maximumElements)
        {
            xml = juce::AudioProcessor::getXmlFromBinary (data, (int) size);
            refused = refusal (own, text, &xml);
        }

        check (! changed || refused.isEmpty(), "refused-state-leaves-instance-unchanged",
               refused + "\nbefore " + shownState (before.state) + "\nafter " + shownState (after.state));

        if (refused.isNotEmpty())
            return;

        // A state the restore took is within the bounds.
        if (changed)
        {
            const auto passed = boundsPassed (input);
            check (passed.elements.isEmpty(), "element-bound", passed.elements);
            check (passed.names.isEmpty(), "attribute-name-bound", passed.names);
            check (passed.work.isEmpty(), "reference-work-bound", passed.work);
        }

        if (xml == nullptr)
            return;     // beyond the bound on elements, and not taken

        const auto saved = juce::AudioProcessor::getXmlFromBinary (after.state.getData(), (int) after.state.getSize());
        check (saved != nullptr, "saved-state-is-xml", shownState (after.state));

        if (saved == nullptr)
            return;

        // What it saves is within the bounds too, or the next session's restore refuses it.
        const auto savedPassed = boundsPassed (after.state).any();
        check (savedPassed.isEmpty(), "saved-state-within-bounds", savedPassed + "\nsaved " + shownState (after.state));

        // The state as our reading has it, or the framework's where ours leaves it open.
        const auto given = own.verdict == OwnReading::Verdict::ourForm ? own.root : fromFramework (*xml);
        const auto expected = statemodel::expectedSave (given);
        const auto savedTree = fromFramework (*saved);
        std::map<juce::String, Landing> landings;

        for (const auto& documented : statemodel::documentedParameters)
            landings[documented.id] = landing (p, given, documented, heldBefore[documented.id]);

        const auto context = "\ngiven " + shownState (input) + "\nsaved " + shownState (after.state);

        ExpectedElement rootOnly { expected.root.tag, expected.root.attributes, {} };
        StateElement savedRoot { savedTree.tag, savedTree.attributes, {} };
        const auto rootDifference = differenceFrom (rootOnly, savedRoot, landings);
        check (rootDifference.isEmpty(), "root-attributes-restored", rootDifference + context);

        for (const auto& documented : statemodel::documentedParameters)
        {
            const auto& l = landings.at (documented.id);
            const auto actual = rawValue (p, documented.id);
            check (l.holds (actual), "state-value-restored",
                   juce::String (documented.id) + " restored as " + juce::String (actual) + ", expected " + l.why + context);
        }

        const auto savedDifference = differenceFrom (expected, savedTree, landings);
        check (savedDifference.isEmpty(), "saved-state-as-restored", savedDifference + context);

        // The save restores to itself.
        p.setStateInformation (after.state.getData(), (int) after.state.getSize());
        deliverPostedMessages();
        const auto again = stateOf (p);
        check (again == after.state, "saved-state-reads-back",
               "saved " + shownState (after.state) + "\nthen " + shownState (again));
    }
}

extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    // In a description, three of our mutations in four move a repeat count: the seeds near the
    // bounds are repeats of an attribute, a child or a reference.
    return mixedMutation (data, size, maxSize, seed, [] (uint8_t* d, size_t s, size_t most, MutationRandom& random)
    {
        if (Description::isDescription (d, s) && random.below (4) != 0)
            return moveRepeatCount (d, s, random);

        return mutateAttributes (d, s, most, random);
    });
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    startFuzzing();
    processor();

    // The start state itself, read by our reading: every check holds for it, beside the round
    // trip that every input begins with.
    const auto& initial = markedState();
    restoreAndCheck (static_cast<const uint8_t*> (initial.getData()), initial.getSize());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // A description expands into the XML text, framed here as the framework frames it.
    juce::MemoryBlock described;

    if (Description::isDescription (data, size))
    {
        const auto xmlText = Description::expand (data, size, largestExpansion);
        juce::MemoryOutputStream framed (described, false);
        framed.write ("VC2!", 4);
        framed.writeInt ((int) xmlText.size() + 1);
        framed.write (xmlText.data(), xmlText.size());
        framed.writeByte (0);
        framed.flush();
        data = static_cast<const uint8_t*> (described.getData());
        size = described.getSize();
    }

    if (size <= (size_t) std::numeric_limits<int>::max())
        restoreAndCheck (data, size);

    return 0;
}
