#include "ProgramFolder.h"

// Linux has no program-files folder that the desktop names; installers of self-contained
// programs use /opt. Test builds point this at a folder of their own.
#ifndef VELMORA_PROGRAM_FILES_FOLDER
 #define VELMORA_PROGRAM_FILES_FOLDER "/opt"
#endif

namespace velmora::platform
{

juce::File programFilesFolder()
{
   #if JUCE_WINDOWS
    // The shell's CSIDL_PROGRAM_FILES folder; nothing is created.
    return juce::File::getSpecialLocation (juce::File::globalApplicationsDirectory);
   #else
    return juce::File (VELMORA_PROGRAM_FILES_FOLDER);
   #endif
}

} // namespace velmora::platform
