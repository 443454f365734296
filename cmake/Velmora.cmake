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

# A plug-in must be able to leave the host's process when the host unloads it. GNU unique symbols
# (inline variables, statics of inline functions) would make the dynamic linker keep the module
# mapped for good, so none are made for the code the module carries. Clang makes none, and has no
# such option (the fuzz build).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(VELMORA_MODULE_FLAGS -fno-gnu-unique)
else()
    set(VELMORA_MODULE_FLAGS "")
endif()

# Compiles the sources that the given libraries carry (JUCE's modules, our own source lists) once
# into a static library, for programs that share one configuration. Its consumers compile with
# the same include directories and definitions as its objects were, so both sides see the same
# classes; they get its objects and link dependencies but not the sources again.
function(velmora_add_compiled_library target)
    add_library(${target} STATIC)
    target_link_libraries(${target} PRIVATE ${ARGN})
    target_include_directories(${target} INTERFACE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} INTERFACE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
endfunction()

# JUCE's modules, compiled once for every test program and benchmark in one configuration that
# serves them all: the web view and curl on (the editor and its services), VST3 hosting on (the
# host tests load the built bundle), modal loops allowed (the tests run the message loop). The
# plug-in itself keeps JUCE's own shared-code target, built as a plug-in.
function(velmora_add_juce_library target)
    velmora_add_compiled_library(${target}
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_dsp
        juce::juce_gui_extra
        juce::pkgconfig_JUCE_CURL_LINUX_DEPS
        juce::pkgconfig_JUCE_BROWSER_LINUX_DEPS
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        ${VELMORA_JUCE_SYSTEM_LIBS})
    target_compile_definitions(${target} PUBLIC
        ${VELMORA_JUCE_DEFINITIONS}
        JUCE_STANDALONE_APPLICATION=1
        JUCE_WEB_BROWSER=1
        JUCE_USE_CURL=1
        JUCE_PLUGINHOST_VST3=1
        JUCE_MODAL_LOOPS_PERMITTED=1)
    target_link_libraries(${target} PUBLIC juce::juce_recommended_config_flags)
endfunction()

function(velmora_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# A static library holding the editor page's files and their served paths (editor/EmbeddedFiles.h).
# Each row is "served/path|mime/type|/absolute/source/file".
function(velmora_add_web_files target)
    set(manifest "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest")
    set(generated "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
    string(REPLACE ";" "\n" manifestText "${ARGN}")
    file(CONFIGURE OUTPUT "${manifest}" CONTENT "${manifestText}\n" @ONLY)

    set(sources "")
    foreach(row IN LISTS ARGN)
        string(REGEX REPLACE "^[^|]*\\|[^|]*\\|" "" source "${row}")
        list(APPEND sources "${source}")
    endforeach()

    add_custom_command(OUTPUT "${generated}"
        COMMAND "${CMAKE_COMMAND}" -DMANIFEST=${manifest} -DOUTPUT=${generated} -DTABLE=webFiles
                -P "${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake"
        DEPENDS ${sources} "${manifest}" "${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake"
        COMMENT "Embedding the editor page's files into ${target}"
        VERBATIM)

    add_library(${target} STATIC "${generated}")
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/editor")
    add_dependencies(${target} velmora_plaque)
endfunction()

# The plug-in module, built from the processor and editor sources with the given page files.
# The page files are linked into the module itself, not into the shared code, so that the tests
# can link the same code again with another page (velmora_relink_plugin).
function(velmora_add_plugin target web_files)
    juce_add_plugin(${target}
        PRODUCT_NAME "Velmora"
        COMPANY_NAME "Tarnwell Forge"
        BUNDLE_ID "com.tarnwellforge.velmora"
        VERSION 1.1.0
        PLUGIN_MANUFACTURER_CODE Tfrg
        PLUGIN_CODE Vlmr
        FORMATS VST3
        IS_SYNTH FALSE
        NEEDS_MIDI_INPUT TRUE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS TRUE
        NEEDS_WEB_BROWSER TRUE
        NEEDS_CURL TRUE
        VST3_CATEGORIES Fx Spatial
        COPY_PLUGIN_AFTER_BUILD FALSE)

    target_compile_definitions(${target} PUBLIC
        JUCE_WEB_BROWSER=1
        JUCE_USE_CURL=1
        JUCE_USE_WIN_WEBVIEW2_WITH_STATIC_LINKING=1)
    target_compile_options(${target} PUBLIC ${VELMORA_MODULE_FLAGS})

    target_link_libraries(${target}
        PRIVATE
            velmora_processor_sources
            juce::juce_audio_processors
            juce::juce_audio_utils
            juce::juce_dsp
            juce::juce_gui_extra
            ${VELMORA_JUCE_SYSTEM_LIBS}
        PUBLIC
            juce::juce_recommended_config_flags
            juce::juce_recommended_warning_flags)

    target_link_libraries(${target}_VST3 PRIVATE ${web_files})

    # The fonts' licence travels with the module that embeds them.
    add_custom_command(TARGET ${target}_VST3 POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E make_directory "$<TARGET_FILE_DIR:${target}_VST3>/../Resources/licences"
        COMMAND "${CMAKE_COMMAND}" -E copy "${VELMORA_NODE_MODULES}/@fontsource-variable/jost/LICENSE"
                "$<TARGET_FILE_DIR:${target}_VST3>/../Resources/licences/Jost-OFL.txt"
        COMMAND "${CMAKE_COMMAND}" -E copy "${VELMORA_NODE_MODULES}/@fontsource-variable/inter/LICENSE"
                "$<TARGET_FILE_DIR:${target}_VST3>/../Resources/licences/Inter-OFL.txt"
        COMMAND "${CMAKE_COMMAND}" -E copy "${VELMORA_NODE_MODULES}/@fontsource-variable/jetbrains-mono/LICENSE"
                "$<TARGET_FILE_DIR:${target}_VST3>/../Resources/licences/JetBrainsMono-OFL.txt"
        VERBATIM)
endfunction()

# A second module linked from the plug-in's own objects and shared code with other page files,
# in a bundle of the same layout at `bundle` (its resources copied from the plug-in's bundle):
# identical to the plug-in but for its page, without compiling anything again. Objects given
# after `bundle` come first on the link line, so the shared code's members that define the same
# functions are left out (a function defined twice fails the link).
function(velmora_relink_plugin target plugin web_files bundle)
    set(objects "")
    foreach(library IN LISTS ARGN)
        list(APPEND objects $<TARGET_OBJECTS:${library}>)
    endforeach()

    add_library(${target} MODULE ${objects} $<TARGET_OBJECTS:${plugin}_VST3>)
    target_link_libraries(${target} PRIVATE ${plugin} ${web_files})
    target_link_options(${target} PRIVATE "-Wl,--no-undefined")
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        OUTPUT_NAME "$<TARGET_FILE_BASE_NAME:${plugin}_VST3>"
        LIBRARY_OUTPUT_DIRECTORY "${bundle}/Contents/x86_64-linux")
    add_dependencies(${target} ${plugin}_VST3)

    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E copy_directory "$<TARGET_FILE_DIR:${plugin}_VST3>/../Resources"
                "${bundle}/Contents/Resources"
        VERBATIM)
endfunction()

# An object library compiled as the plug-in's shared code is (its include directories,
# definitions and options), from the given sources: to stand in for some of its objects in a
# relinked module (velmora_relink_plugin).
function(velmora_add_plugin_objects target plugin)
    add_library(${target} OBJECT ${ARGN})
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${plugin},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${plugin},COMPILE_DEFINITIONS>)
    target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:${plugin},COMPILE_OPTIONS>)
endfunction()
