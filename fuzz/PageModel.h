#pragma once

// What the page's native functions must do with the arguments they are given, as their
// documentation has it, and so what they must leave behind and answer: the instance's preset
// name, the user presets, the update check's switch (in memory and in the settings file), the
// version dismissed, and MIDI learn. Nothing here asks the product.

#include "PresetNameModel.h"
#include "PresetsModel.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>
#include <optional>

namespace velmorafuzz
{

/** The text a function that takes text reads in an argument: a string as it is, a number as
    juce::var writes it, a boolean as "1" or "0", null as empty text. An object or an array
    (JSON holds nothing else) has no text, and the argument counts as missing, as one beyond the
    end does. */
inline std::optional<juce::String> argumentText (const juce::Array<juce::var>& arguments, int index)
{
    if (! juce::isPositiveAndBelow (index, arguments.size()))
        return std::nullopt;

    const auto& value = arguments.getReference (index);

    if (value.isString())
        return value.toString();

    if (value.isVoid())
        return juce::String();

    if (value.isBool())
        return juce::String ((bool) value ? "1" : "0");

    if (value.isInt() || value.isInt64())
        return juce::String ((juce::int64) value);

    if (value.isDouble())
        return value.toString();

    return std::nullopt;
}

/** A switch as the page's functions read one: a number that is not zero, true, an object or an
    array are on; null and false are off; text is on when, white space trimmed, it is "true" or
    "yes" in any case, or when its leading integer (after white space and an optional minus
    sign) has a digit other than 0, however many digits it has. */
inline bool switchOf (const juce::var& value)
{
    if (value.isString())
    {
        const auto text = value.toString().trim();

        if (text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes"))
            return true;

        auto p = text.getCharPointer();

        if (*p == '-')
            ++p;

        for (; *p >= '0' && *p <= '9'; ++p)
            if (*p != '0')
                return true;

        return false;
    }

    if (value.isDouble())
        return (double) value != 0.0;   // NaN too: it is not zero

    if (value.isInt() || value.isInt64())
        return (juce::int64) value != 0;

    if (value.isBool())
        return (bool) value;

    return value.isObject() || value.isArray();
}

/** The functions' effects, call by call, from a new instance: its preset name "Init", no user
    presets and no settings file, the update check on and nothing dismissed, nothing learned and
    the MIDI devices off. */
class PageModel
{
public:
    // The presets file's nesting limit, the user presets object itself included ({} is 1).
    static constexpr int presetsFileDepth = 32;

    // The parameters MIDI learn binds, in slot order.
    static constexpr std::array<const char*, 8> learnable { "velmora", "mix", "pulsation", "shimmer",
                                                             "lowcuthz", "lowcuton", "highcuthz", "highcuton" };

    juce::String presetName { "Init" };
    juce::var presets { new juce::DynamicObject() };
    bool updatesOn = true;
    std::optional<bool> switchOnFile;   // nothing while no settings file was written
    juce::String dismissed;
    int armed = -1;
    bool midiDevices = false;

    /** Takes a call into the model. */
    void call (const juce::String& function, const juce::Array<juce::var>& arguments)
    {
        const auto text = argumentText (arguments, 0);

        if (function == "velmoraSetPresetName")
        {
            if (text.has_value() && expectedPresetName (*text).isNotEmpty())
                presetName = expectedPresetName (*text);
        }
        else if (function == "velmoraSaveUserPreset")
        {
            const auto name = expectedPresetName (text.value_or (juce::String()));

            if (name.isNotEmpty() && arguments.size() >= 2 && arguments.getReference (1).getDynamicObject() != nullptr
                 && isWritable (name, arguments.getReference (1)))
                presets.getDynamicObject()->setProperty (name, asWritten (arguments.getReference (1)));
        }
        else if (function == "velmoraDeleteUserPreset")
        {
            // Taken as the page gives it: only a name as stored matches.
            if (text.has_value() && text->isNotEmpty())
                presets.getDynamicObject()->removeProperty (*text);
        }
        else if (function == "velmoraMidiLearn")
        {
            armed = slotOf (text.value_or (juce::String()));
        }
        else if (function == "velmoraMidiForget")
        {
            // The slot's controller goes (none is ever learned here: no MIDI arrives), and so
            // does a learn waiting on it.
            if (const auto slot = slotOf (text.value_or (juce::String())); slot >= 0 && slot == armed)
                armed = -1;
        }
        else if (function == "velmoraMidiDevices")
        {
            if (! arguments.isEmpty())
                midiDevices = switchOf (arguments.getReference (0));
        }
        else if (function == "velmoraUpdateEnable")
        {
            if (! arguments.isEmpty())
            {
                updatesOn = switchOf (arguments.getReference (0));
                switchOnFile = updatesOn;
            }
        }
        else if (function == "velmoraUpdateDismiss")
        {
            dismissed = text.value_or (juce::String());
        }
    }

    /** Whether the function answers nothing (a void value). */
    static bool answersNothing (const juce::String& function)
    {
        return function == "velmoraSetPresetName" || function == "velmoraApplyPreset" || function == "velmoraMidiLearn"
            || function == "velmoraMidiForget" || function == "velmoraMidiDevices" || function == "velmoraPeint";
    }

    static bool answersUpdateState (const juce::String& function)
    {
        return function == "velmoraUpdateState" || function == "velmoraUpdateEnable" || function == "velmoraUpdateDismiss";
    }

    /** The members of the update state the calls decide, in the object's order: the switch, no
        check running (none is ever started here), the version dismissed, and the switch saved
        (the settings file can always be written here). */
    juce::var updateStateMembers() const
    {
        auto* state = new juce::DynamicObject();
        state->setProperty ("enabled", updatesOn);
        state->setProperty ("checking", false);
        state->setProperty ("dismissed", dismissed);
        state->setProperty ("switchSaved", true);
        return juce::var (state);
    }

    juce::var midiState() const
    {
        auto* map = new juce::DynamicObject();

        for (auto* id : learnable)
            map->setProperty (id, -1);

        auto* state = new juce::DynamicObject();
        state->setProperty ("learning", armed >= 0 ? juce::String (learnable[(size_t) armed]) : juce::String());
        state->setProperty ("map", juce::var (map));
        state->setProperty ("devices", midiDevices);
        return juce::var (state);
    }

    /** The settings file: the switch the last call of velmoraUpdateEnable set, and the texts a
        check would have recorded, empty here (no check ever runs). Nothing while no file. */
    std::optional<juce::var> settingsFile() const
    {
        if (! switchOnFile.has_value())
            return std::nullopt;

        auto* file = new juce::DynamicObject();
        file->setProperty ("checkForUpdates", *switchOnFile);
        file->setProperty ("lastUpdateCheck", juce::String());
        file->setProperty ("latestSeen", juce::String());
        return juce::var (file);
    }

    /** How many levels of objects and arrays a value nests: a number is 0, {} is 1. */
    static int depthOf (const juce::var& value)
    {
        int deepest = 0;

        if (auto* object = value.getDynamicObject())
            for (const auto& member : object->getProperties())
                deepest = std::max (deepest, depthOf (member.value));
        else if (auto* array = value.getArray())
            for (const auto& element : *array)
                deepest = std::max (deepest, depthOf (element));
        else
            return 0;

        return deepest + 1;
    }

private:
    static int slotOf (const juce::String& id)
    {
        for (size_t slot = 0; slot < learnable.size(); ++slot)
            if (id == learnable[slot])
                return (int) slot;

        return -1;
    }

    static bool holdsSurrogate (const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            if (const auto c = p.getAndAdvance(); c >= 0xD800 && c <= 0xDFFF)
                return true;

        return false;
    }

    static bool holdsSurrogateAnywhere (const juce::var& value)
    {
        if (value.isString())
            return holdsSurrogate (value.toString());

        if (auto* object = value.getDynamicObject())
        {
            for (const auto& member : object->getProperties())
                if (holdsSurrogate (member.name.toString()) || holdsSurrogateAnywhere (member.value))
                    return true;
        }
        else if (auto* array = value.getArray())
        {
            for (const auto& element : *array)
                if (holdsSurrogateAnywhere (element))
                    return true;
        }

        return false;
    }

    /** Whether the store writes the preset: a file nested no deeper than its limit, and UTF-8
        throughout (a lone surrogate, in the name or anywhere in the values, makes no UTF-8).
        The bounds on the file's size and members lie far beyond what one fuzz input can hold. */
    static bool isWritable (const juce::String& name, const juce::var& values)
    {
        return 1 + depthOf (values) <= presetsFileDepth && ! holdsSurrogate (name) && ! holdsSurrogateAnywhere (values);
    }

    /** The values as the file gives them back: an infinity or NaN, which JSON cannot hold, as
        null; a double beyond the largest written as itself, as that largest one. */
    static juce::var asWritten (const juce::var& value)
    {
        if (value.isDouble())
        {
            const auto d = (double) value;

            if (! std::isfinite (d))
                return {};

            return std::abs (d) > PresetsModel::largestDoubleWrittenFinite ? juce::var (std::copysign (PresetsModel::largestDoubleWrittenFinite, d)) : value;
        }

        if (auto* object = value.getDynamicObject())
        {
            auto* copy = new juce::DynamicObject();

            for (const auto& member : object->getProperties())
                copy->setProperty (member.name, asWritten (member.value));

            return juce::var (copy);
        }

        if (auto* array = value.getArray())
        {
            juce::Array<juce::var> copy;

            for (const auto& element : *array)
                copy.add (asWritten (element));

            return copy;
        }

        return value;
    }
};

} // namespace velmorafuzz
