#ifdef JUCE_MYMODULE_H_INCLUDED
    /* When you add this cpp file to your project, you mustn't include it in a file where
       you've already included any other headers - just put it inside a file on its own,
       possibly with your config flags preceding it, but don't include anything else.
    */
    #error "Incorrect use of JUCE cpp file"
#endif

#include "juce_myModule.h"

#include "juce_CommandOutcome.cpp"
#include "juce_PathText.cpp"
#include "juce_SearchPath.cpp"
#include "juce_PosixFiles.cpp"
#include "juce_CommandLineTokeniser.cpp"
#include "juce_ShellChildProcess.cpp"
#include "juce_CommandRunner.cpp"
#include "juce_CanonicalWav.cpp"
#include "juce_WavNormaliser.cpp"
#include "juce_FFmpegReasonLine.cpp"
#include "juce_FFMpegHelper.cpp"
#include "juce_ConfigLoader.cpp"
