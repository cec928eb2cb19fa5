# JUCE's module targets are INTERFACE libraries: every target that links them would
# compile all of JUCE again. qev_juce compiles the JUCE modules and our own module once;
# the application and every test binary link this one archive and inherit its compile
# definitions and include folders, so all of them see the same JUCE configuration.

juce_add_module("${CMAKE_SOURCE_DIR}/modules/juce_myModule")

add_library(qev_juce STATIC)

target_link_libraries(qev_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_graphics
        juce::juce_data_structures
        juce::juce_gui_basics
        juce_myModule
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS   # Debian's JUCE uses the system's libpng and libjpeg
    PUBLIC
        juce::juce_recommended_config_flags)

target_compile_definitions(qev_juce
    PUBLIC
        JUCE_STANDALONE_APPLICATION=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_USE_CURL=0
        JUCE_WEB_BROWSER=0
        # The program itself runs no modal loop; the tests and benchmarks pump the message
        # loop with MessageManager::runDispatchLoopUntil, which JUCE offers only with this.
        # The archive is shared, so the setting is made once, here.
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_APPLICATION_NAME_STRING="${PROJECT_NAME}"
        JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}")

# Hand the definitions and include folders that the JUCE modules gave qev_juce on to
# whoever links it. JUCE's own headers are marked as system headers so that only our
# code is held to our warning flags.
target_compile_definitions(qev_juce INTERFACE
    $<TARGET_PROPERTY:qev_juce,COMPILE_DEFINITIONS>)
target_include_directories(qev_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:qev_juce,INCLUDE_DIRECTORIES>)

# Our module's unity file is the only part of qev_juce that is our own code.
set_source_files_properties(
    "${CMAKE_SOURCE_DIR}/modules/juce_myModule/juce_myModule.cpp"
    TARGET_DIRECTORY qev_juce
    PROPERTIES COMPILE_OPTIONS "${QEV_WARNING_FLAGS}")
