# Our own code is held to -Wall -Wextra; JUCE's sources are not ours to fix, so the
# flags go on our targets and files, never on the whole build.
set(QEV_WARNING_FLAGS -Wall -Wextra)

function(qev_enable_warnings target)
    target_compile_options(${target} PRIVATE ${QEV_WARNING_FLAGS})
endfunction()
