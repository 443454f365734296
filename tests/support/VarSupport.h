#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace testsupport
{

/** The property names of a juce::DynamicObject in their order; none for anything else. */
inline std::vector<std::string> propertyNames (const juce::var& object)
{
    std::vector<std::string> names;

    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            names.push_back (p.name.toString().toStdString());

    return names;
}

} // namespace testsupport
