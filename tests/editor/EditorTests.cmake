# Included from tests/CMakeLists.txt: the editor's unit tests, the page tests in Debian's
# chromium, and the editor opened for real under Xvfb through JUCE's VST3 hosting.

set(VELMORA_WEB_MANIFEST "${CMAKE_BINARY_DIR}/editor/velmora_web_files.manifest")

juce_add_console_app(velmora_editor_tests PRODUCT_NAME "velmora_editor_tests")
target_sources(velmora_editor_tests PRIVATE
    editor/ResourceProviderTests.cpp
    editor/BootGuardTests.cpp
    editor/AltGrTests.cpp
    editor/BridgeArgumentsTests.cpp
    editor/ChangeLockTests.cpp
    editor/EditorUpdateCheckTests.cpp
    editor/FrameworkRestartTests.cpp
    editor/MakerSiteTests.cpp
    editor/OpenDestinationTests.cpp
    editor/ScriptBridgeTests.cpp
    editor/SpectrumAnalyserTests.cpp
    editor/SettingsStoreTests.cpp
    editor/UserPresetsStoreTests.cpp
    editor/PresetMidiFunctionsTests.cpp
    editor/WindowEmbeddingTests.cpp
    platform/ApplicationDataTests.cpp
    platform/FileLockTests.cpp
    platform/KeyboardLayoutTests.cpp
    platform/LauncherTests.cpp
    platform/RegularFileTests.cpp
    platform/WebEngineTests.cpp
    support/AllocationCounter.cpp
    support/JuceTestMain.cpp)
target_include_directories(velmora_editor_tests PRIVATE support)
target_link_libraries(velmora_editor_tests PRIVATE velmora_processor_lib velmora_web_files GTest::gtest)
gtest_discover_tests(velmora_editor_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_FILTER "-XkbDisplay.*:XEmbedDisplay.*:*Child.*"
    PROPERTIES ENVIRONMENT "VELMORA_WEB_MANIFEST=${VELMORA_WEB_MANIFEST}")

# The update checker and its page functions against servers on 127.0.0.1, with the shared JUCE
# library's network layer (libcurl). Their compiled-in site is a closed port on 127.0.0.1, so
# nothing in them can reach the maker's real site. The second copy runs under the address and
# undefined-behaviour sanitizers: the answers come from the network, and the checker's thread,
# messages and cancellations must stay within their memory.
foreach(variant IN ITEMS plain sanitized)
    set(target velmora_update_tests)
    set(prefix "")

    if(variant STREQUAL "sanitized")
        set(target velmora_update_sanitized_tests)
        set(prefix "Sanitized.")
    endif()

    juce_add_console_app(${target} PRODUCT_NAME "${target}")
    target_sources(${target} PRIVATE
        editor/UpdateCheckerTests.cpp
        editor/UpdateFunctionsTests.cpp
        support/JuceTestMain.cpp)
    target_include_directories(${target} PRIVATE support)
    target_compile_definitions(${target} PRIVATE ${VELMORA_TEST_SOURCE_DEFINITIONS})
    target_link_libraries(${target} PRIVATE velmora_update_sources velmora_juce GTest::gtest)

    if(variant STREQUAL "sanitized")
        target_compile_options(${target} PRIVATE ${VELMORA_SANITIZER_FLAGS})
        target_link_options(${target} PRIVATE ${VELMORA_SANITIZER_FLAGS})
        gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_PREFIX "${prefix}" TEST_FILTER "-*Child.*"
            PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1")
    else()
        gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_FILTER "-*Child.*")
    endif()
endforeach()

# The page in Debian's chromium, driven by playwright-core, against a fake native backend.
find_program(VELMORA_NODE node REQUIRED)
find_program(VELMORA_CHROMIUM chromium PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(VELMORA_TEST_ARTEFACTS "${CMAKE_BINARY_DIR}/test-artefacts")

# One test per file, so that each file's pages have the whole time-out to themselves. Every page
# draws its grain filters in software: on a machine busy with builds a file takes minutes.
add_test(NAME page_tests
    COMMAND "${VELMORA_NODE}" --test "${CMAKE_CURRENT_SOURCE_DIR}/web/page.test.mjs")
add_test(NAME page_controls_tests
    COMMAND "${VELMORA_NODE}" --test "${CMAKE_CURRENT_SOURCE_DIR}/web/controls.test.mjs")
add_test(NAME page_panels_tests
    COMMAND "${VELMORA_NODE}" --test "${CMAKE_CURRENT_SOURCE_DIR}/web/panels.test.mjs")
add_test(NAME page_preset_list_tests
    COMMAND "${VELMORA_NODE}" --test "${CMAKE_CURRENT_SOURCE_DIR}/web/presetList.test.mjs")
set_tests_properties(page_tests page_controls_tests page_panels_tests page_preset_list_tests PROPERTIES
    TIMEOUT 1500
    ENVIRONMENT "VELMORA_WEB_MANIFEST=${VELMORA_WEB_MANIFEST};VELMORA_CHROMIUM=${VELMORA_CHROMIUM};VELMORA_ARTEFACTS=${VELMORA_TEST_ARTEFACTS};PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1")

# Modules identical but for their page, linked again from the plug-in's own objects: one never
# calls "velmoraInit", another only after a reload and late, the third measures the real page.
# Rows after `bundle` serve more files.
function(velmora_add_page_variant target page bundle)
    set(rows ${VELMORA_WEB_ROWS})
    list(FILTER rows EXCLUDE REGEX "^index\\.html\\|")
    list(APPEND rows "index.html|text/html|${page}" ${ARGN})
    velmora_add_web_files(${target}_web_files ${rows})
    velmora_relink_plugin(${target}_VST3 Velmora ${target}_web_files "${bundle}")
endfunction()

set(stalledBundle "${CMAKE_CURRENT_BINARY_DIR}/VelmoraStalledPage/Velmora.vst3")
set(lateBundle "${CMAKE_CURRENT_BINARY_DIR}/VelmoraLatePage/Velmora.vst3")
velmora_add_page_variant(VelmoraStalledPage "${CMAKE_CURRENT_SOURCE_DIR}/host/stalled-page/index.html" "${stalledBundle}")
velmora_add_page_variant(VelmoraLatePage "${CMAKE_CURRENT_SOURCE_DIR}/host/late-page/index.html" "${lateBundle}")

# The editor's own page with one more module, which reports what it measures on the page.
set(measuredPage "${CMAKE_CURRENT_BINARY_DIR}/VelmoraMeasuredPage/index.html")
set(measuredBundle "${CMAKE_CURRENT_BINARY_DIR}/VelmoraMeasuredPage/Velmora.vst3")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/web/index.html")
file(READ "${PROJECT_SOURCE_DIR}/web/index.html" page)
string(REPLACE "</body>" "<script type=\"module\" src=\"js/measure.js\"></script>\n</body>" measured "${page}")
if(measured STREQUAL page)
    message(FATAL_ERROR "web/index.html has no </body> to add the measuring module before")
endif()
file(CONFIGURE OUTPUT "${measuredPage}" CONTENT "${measured}" @ONLY)
velmora_add_page_variant(VelmoraMeasuredPage "${measuredPage}" "${measuredBundle}"
    "js/measure.js|text/javascript|${CMAKE_CURRENT_SOURCE_DIR}/host/measured-page/measure.js")

# A module identical but for its site: a server on 127.0.0.1 whose port the test host names in
# its environment. Its editor's automatic update check is watched end to end. Only the site's
# root is compiled again; the rest is the plug-in's own objects.
set(loopbackSiteBundle "${CMAKE_CURRENT_BINARY_DIR}/VelmoraLoopbackSite/Velmora.vst3")
velmora_add_plugin_objects(velmora_loopback_site_root Velmora "${PROJECT_SOURCE_DIR}/editor/SiteRoot.cpp")
target_compile_definitions(velmora_loopback_site_root PRIVATE VELMORA_SITE_ROOT_FROM_TEST_ENVIRONMENT=1)
velmora_relink_plugin(VelmoraLoopbackSite_VST3 Velmora velmora_web_files "${loopbackSiteBundle}" velmora_loopback_site_root)

juce_add_console_app(velmora_editor_host_tests PRODUCT_NAME "velmora_editor_host_tests")
target_sources(velmora_editor_host_tests PRIVATE host/EditorHostTests.cpp host/UpdateCheckHostTests.cpp support/JuceTestMain.cpp)
target_include_directories(velmora_editor_host_tests PRIVATE support)
target_link_libraries(velmora_editor_host_tests PRIVATE velmora_juce GTest::gtest)
add_dependencies(velmora_editor_host_tests Velmora_VST3 VelmoraStalledPage_VST3 VelmoraLatePage_VST3 VelmoraMeasuredPage_VST3
                 VelmoraLoopbackSite_VST3)

# Not a test: the tool behind scripts/editor-picture, which takes the README's picture of the
# editor with the same hosting and screenshots as the tests above.
juce_add_console_app(velmora_editor_picture PRODUCT_NAME "velmora_editor_picture")
target_sources(velmora_editor_picture PRIVATE host/EditorPicture.cpp)
target_include_directories(velmora_editor_picture PRIVATE support)
target_link_libraries(velmora_editor_picture PRIVATE velmora_juce GTest::gtest)
add_dependencies(velmora_editor_picture Velmora_VST3)

find_program(VELMORA_XVFB_RUN xvfb-run REQUIRED)

# The real X11 keyboard lookup, on an X server of its own whose layout the test sets (the server
# must not reset, and so forget the layout, when the tool that set it disconnects).
add_test(NAME editor_xkb.FrenchLayout
    COMMAND "${VELMORA_XVFB_RUN}" -a -s "-noreset" "$<TARGET_FILE:velmora_editor_tests>" "--gtest_filter=XkbDisplay.*")
set_tests_properties(editor_xkb.FrenchLayout PROPERTIES TIMEOUT 120)

# The X11 embedding of a foreign window, on an X server of its own; freed memory is filled, so
# that a use of it fails at once.
add_test(NAME editor_xembed.AResizeAnsweredAfterTheEmbeddingClosed
    COMMAND "${VELMORA_XVFB_RUN}" -a "$<TARGET_FILE:velmora_editor_tests>" "--gtest_filter=XEmbedDisplay.*")
set_tests_properties(editor_xembed.AResizeAnsweredAfterTheEmbeddingClosed PROPERTIES
    TIMEOUT 120
    ENVIRONMENT "MALLOC_PERTURB_=165")

set(editorHostEnvironment
    "VELMORA_VST3=${VELMORA_VST3_BUNDLE}"
    "VELMORA_VST3_STALLED=${stalledBundle}"
    "VELMORA_VST3_LATE=${lateBundle}"
    "VELMORA_VST3_MEASURED=${measuredBundle}"
    "VELMORA_VST3_LOOPBACK_SITE=${loopbackSiteBundle}")

# Each scenario in a display of its own; extra arguments go before the test program (an
# environment for it alone).
function(velmora_add_editor_host_test name scenario artefacts)
    add_test(NAME editor_host.${name}
        COMMAND "${VELMORA_XVFB_RUN}" -a -s "-screen 0 1600x1600x24"
                "${CMAKE_CURRENT_SOURCE_DIR}/host/run-isolated.sh"
                ${ARGN} "$<TARGET_FILE:velmora_editor_host_tests>" "--gtest_filter=*.${scenario}")
    set_tests_properties(editor_host.${name} PROPERTIES
        TIMEOUT 120
        RUN_SERIAL TRUE
        ENVIRONMENT "${editorHostEnvironment};VELMORA_ARTEFACTS=${artefacts}")
endfunction()

foreach(scenario BootsInTheRealWebView StalledPageShowsTheOverlayOnce WindowKeepsItsLimitsAndRatio
                 LeavesNoThreadBehindWhenItsModuleUnloads
                 PageGesturesMoveTheHostParameters HostChangesMoveThePageControls
                 ReachesTheSiteFiveSecondsAfterThePageStartsOncePerEditor
                 AnEditorClosedWithinFiveSecondsOfItsPageMakesNoRequest AFinishedCheckReachesEveryOpenPage
                 ABrokenAnswerIsAFailedCheckAndTheNextOneWorks
                 SpectrumFollowsTheSoundInTheRealEditor PresetChosenOnThePageReachesTheHost LatencyModeFromTheServicePage
                 ReloadAndALateStartBringThePageBack)
    velmora_add_editor_host_test(${scenario} ${scenario} "${VELMORA_TEST_ARTEFACTS}")
endforeach()

# Four editors one after the other, each page's check five seconds after it starts.
set_tests_properties(editor_host.ABrokenAnswerIsAFailedCheckAndTheNextOneWorks PROPERTIES TIMEOUT 300)

# The keyboard's focus in the real web view.
foreach(scenario TabShowsAMarkOnTheSaveDialogsButtons AValueEntryGivesTheKeyboardBackToTheDialOnlyFromTheKeyboard)
    velmora_add_editor_host_test(${scenario} ${scenario} "${VELMORA_TEST_ARTEFACTS}")
endforeach()

# The rack's places and its values' face on desktops with different monospace fonts: the
# desktop's own font configuration with another family first for "monospace", in a file of its
# own that the web view's processes inherit.
foreach(family "DejaVu Sans Mono" "Noto Sans Mono")
    string(REPLACE " " "" name "${family}")
    set(fontconfig "${CMAKE_CURRENT_BINARY_DIR}/fontconfig-${name}/fonts.conf")
    file(CONFIGURE OUTPUT "${fontconfig}" CONTENT [[<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="no">/etc/fonts/fonts.conf</include>
  <match target="pattern">
    <test name="family"><string>monospace</string></test>
    <edit name="family" mode="prepend_first" binding="strong"><string>@family@</string></edit>
  </match>
</fontconfig>
]] @ONLY)
    velmora_add_editor_host_test(ValuesKeepTheShippedFaceAndTheRackItsPlacesUnder${name}
        ValuesKeepTheShippedFaceAndTheRackItsPlaces "${VELMORA_TEST_ARTEFACTS}/monospace-${name}"
        "${CMAKE_COMMAND}" -E env "FONTCONFIG_FILE=${fontconfig}" "VELMORA_DESKTOP_MONOSPACE=${family}")
endforeach()

# The page must boot on a desktop that has the runtime libraries only: a preloaded library of
# ours refuses every library asked for by its bare development name.
add_library(velmora_runtime_only_desktop SHARED "${CMAKE_CURRENT_SOURCE_DIR}/host/runtime-only-desktop.c")
target_link_libraries(velmora_runtime_only_desktop PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(velmora_editor_host_tests velmora_runtime_only_desktop)
velmora_add_editor_host_test(BootsInTheRealWebViewOnARuntimeOnlyDesktop BootsInTheRealWebView
    "${VELMORA_TEST_ARTEFACTS}/runtime-only-desktop"
    "${CMAKE_COMMAND}" -E env "LD_PRELOAD=$<TARGET_FILE:velmora_runtime_only_desktop>" VELMORA_RUNTIME_ONLY_DESKTOP=1)

# A resolver that never answers: a preloaded library of ours makes every look-up of a host name
# wait for good, and the module names its test site by a host name.
add_library(velmora_hanging_resolver SHARED "${CMAKE_CURRENT_SOURCE_DIR}/host/hanging-resolver.c")
target_link_libraries(velmora_hanging_resolver PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(velmora_editor_host_tests velmora_hanging_resolver)
velmora_add_editor_host_test(UnloadsWithinTheStopBoundWhileTheSiteNameIsLookedUp
    UnloadsWithinTheStopBoundWhileTheSiteNameIsLookedUp "${VELMORA_TEST_ARTEFACTS}"
    "${CMAKE_COMMAND}" -E env "LD_PRELOAD=$<TARGET_FILE:velmora_hanging_resolver>")

# The web view's helper process dying or hanging under an open editor, the helper of a killed host,
# and the helper alone on pipes whose other ends close (started through the launcher JUCE writes
# out).
target_sources(velmora_editor_host_tests PRIVATE host/WebViewHelperHostTests.cpp)
list(APPEND editorHostEnvironment "VELMORA_WEB_VIEW_LAUNCHER=$<TARGET_FILE:juce_linux_subprocess_helper>")
foreach(scenario ItsDeathLeavesTheHostIdleAndTheEditorCloses ItsDeathNeverEndsTheHost AnOrphanedHelperEnds
                 NoProgramTheHostStartsHoldsItsPipes EndsWhenItsHostsEndsClose AHungHelperIsEndedWhenTheEditorCloses
                 EditorOpenedAgainLeavesNoFileOpen EachNewInstanceAndItsEditorLeaveNoFileOpen)
    velmora_add_editor_host_test(${scenario} ${scenario} "${VELMORA_TEST_ARTEFACTS}")
endforeach()

# Nine editors, and three instances with theirs, one after the other, each page shown: a busy
# machine takes up to half a minute to show a page.
set_tests_properties(editor_host.EditorOpenedAgainLeavesNoFileOpen PROPERTIES TIMEOUT 600)
set_tests_properties(editor_host.EachNewInstanceAndItsEditorLeaveNoFileOpen PROPERTIES TIMEOUT 300)
