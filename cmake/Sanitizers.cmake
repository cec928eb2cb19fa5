# Builds for the reliability campaign; both off in the ordinary build.
#
# QEV_SANITIZE=address,undefined (or thread): every target, JUCE's archive included, is
# compiled and linked with those sanitizers, so a fault inside JUCE that our code provokes
# is caught too. Build it in a folder of its own (build-asan, build-tsan).
#
# QEV_FUZZ=ON (clang only): everything is compiled for libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the fuzz targets in fuzz/ are added (build-fuzz).
set(QEV_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined or thread")
option(QEV_FUZZ "Build the libFuzzer targets in fuzz/ (clang)" OFF)

set(qev_sanitizer_flags "")

if(QEV_SANITIZE)
    # Undefined behaviour stops the test instead of printing and carrying on.
    set(qev_sanitizer_flags -fsanitize=${QEV_SANITIZE} -fno-sanitize-recover=all)
endif()

if(QEV_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "QEV_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
    endif()
    # The libraries get the coverage hooks only; each fuzz target links libFuzzer's main.
    set(qev_sanitizer_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
endif()

if(qev_sanitizer_flags)
    # -O1 and frame pointers give usable stack traces at a bearable speed.
    add_compile_options(${qev_sanitizer_flags} -O1 -g1 -fno-omit-frame-pointer)
    add_link_options(${qev_sanitizer_flags})
endif()

# RapidJSON 1.1.0 (Debian's rapidjson-dev) adds an offset to the null pointer of its still
# empty parse stack (internal/stack.h, Stack::Reserve): harmless in practice, fixed in later
# RapidJSON, and not ours to change. UndefinedBehaviorSanitizer's pointer-overflow check is
# therefore left out of the files that instantiate RapidJSON's parser and writer, and only
# there; every other check stays on in them. Called once all targets exist.
function(qev_exempt_rapidjson_from_pointer_overflow_check)
    if(NOT qev_sanitizer_flags OR NOT (QEV_FUZZ OR QEV_SANITIZE MATCHES "undefined"))
        return()
    endif()

    set(flag -fno-sanitize=pointer-overflow)
    set_property(SOURCE app/session/settings/OptionCatalogue.cpp app/session/run/ConversionSession.cpp
                 TARGET_DIRECTORY QevSession APPEND PROPERTY COMPILE_OPTIONS ${flag})

    if(TARGET OptionCatalogueTests)
        set_property(SOURCE tests/app/session/settings/OptionCatalogueTests.cpp
                     TARGET_DIRECTORY OptionCatalogueTests APPEND PROPERTY COMPILE_OPTIONS ${flag})
    endif()

    if(TARGET FuzzCatalogue)
        set_property(SOURCE fuzz/FuzzCatalogue.cpp
                     TARGET_DIRECTORY FuzzCatalogue APPEND PROPERTY COMPILE_OPTIONS ${flag})
    endif()
endfunction()
