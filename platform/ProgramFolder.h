#pragma once

#include <juce_core/juce_core.h>

namespace velmora::platform
{

/** The folder under which an installer puts programs and their documents: Windows' Program
    Files folder, and on Linux a fixed folder (/opt unless the build names another, as the
    tests do). Nothing a user or the page can edit decides it. */
juce::File programFilesFolder();

} // namespace velmora::platform
