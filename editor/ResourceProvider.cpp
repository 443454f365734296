/*
 * Serves the web view's page from the table of compiled-in files. getResource turns a request path
 * into a table name and copies the first matching row's bytes into a new Resource through
 * makeResource.
 */
#include "ResourceProvider.h"

#include "EmbeddedFiles.h"

#include <cstring>

namespace velmora
{

juce::WebBrowserComponent::Resource makeResource (const void* bytes, int size, const char* mimeType)
{
    juce::WebBrowserComponent::Resource resource;

    // A null pointer or a size of zero or less leaves the data empty, but the MIME type is still
    // set.
    if (bytes != nullptr && size > 0)
    {
        resource.data.resize ((size_t) size);
        std::memcpy (resource.data.data(), bytes, (size_t) size);
    }

    resource.mimeType = mimeType;
    return resource;
}

std::optional<juce::WebBrowserComponent::Resource> getResource (const juce::String& path)
{
    // "/assets/app.js" becomes "assets/app.js". A path without any "/" becomes an empty name.
    const auto name = path == "/" ? juce::String ("index.html")
                                  : path.fromFirstOccurrenceOf ("/", false, false);

    for (int i = 0; i < webFiles.count; ++i)
    {
        const auto& row = webFiles.rows[i];

        if (name == row.path)
            return makeResource (row.data, row.size, row.mimeType);
    }

    return std::nullopt;
}

} // namespace velmora
