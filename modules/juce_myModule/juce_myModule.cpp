#ifdef JUCE_MYMODULE_H_INCLUDED
    /* When you add this cpp file to your project, you mustn't include it in a file where
       you've already included any other headers - just put it inside a file on its own,
       possibly with your config flags preceding it, but don't include anything else.
    */
    #error "Incorrect use of JUCE cpp file"
#endif

#include "juce_myModule.h"

#include "process/juce_CommandOutcome.cpp"
#include "posix/juce_PathText.cpp"
#include "posix/juce_SearchPath.cpp"
#include "posix/juce_PosixFiles.cpp"
#include "process/juce_CommandLineTokeniser.cpp"
#include "process/juce_ShellChildProcess.cpp"
#include "process/juce_CommandRunner.cpp"
#include "wav/juce_CanonicalWav.cpp"
#include "wav/juce_RiffLayout.cpp"
#include "wav/juce_WavNormaliser.cpp"
#include "wav/juce_SampleLevels.cpp"
#include "wav/juce_CanonicalWavWriter.cpp"
#include "ffmpeg/juce_FFmpegReasonLine.cpp"
#include "ffmpeg/juce_AudioStreamChoice.cpp"
#include "ffmpeg/juce_OutputPump.cpp"
#include "ffmpeg/juce_FFMpegHelper.cpp"
#include "config/juce_ConfigLoader.cpp"
