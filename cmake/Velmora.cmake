# Settings every target that compiles JUCE code shares, so the engine library (which only
# includes JUCE headers) and the programs that compile JUCE's modules agree on them.
set(VELMORA_JUCE_DEFINITIONS
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_VST3_CAN_REPLACE_VST2=0)

# Debian's JUCE uses the system's compression and image libraries instead of bundled copies.
set(VELMORA_JUCE_SYSTEM_LIBS z png jpeg)

# Strict IEEE arithmetic: the engine's NaN handling and exact-silence tests depend on it.
set(VELMORA_STRICT_FP_FLAGS -fno-fast-math -ffp-contract=off)

function(velmora_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()
