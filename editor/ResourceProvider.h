#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

namespace velmora
{

/** Copies size bytes into a resource for the web view; no bytes give an empty resource. */
juce::WebBrowserComponent::Resource makeResource (const void* bytes, int size, const char* mimeType);

/** Answers the web view's requests under the resource-provider root from the files compiled
    into the module. Paths match exactly and case-sensitively after their first "/", and "/"
    alone is the page document; anything else is not found. */
std::optional<juce::WebBrowserComponent::Resource> getResource (const juce::String& path);

} // namespace velmora
