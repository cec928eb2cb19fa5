/*******************************************************************************
 BEGIN_JUCE_MODULE_DECLARATION

  ID:                 juce_myModule
  vendor:             QEV
  version:            1.2.6
  name:               QEV command runner
  description:        Runs a queue of shell commands as child processes on a worker
                      thread, interprets FFmpeg's console output, rewrites WAV files
                      into their canonical 44-byte-header form and reads files from
                      the per-user data folder.
  license:            GPL
  minimumCppStandard: 17

  dependencies:       juce_core juce_events

 END_JUCE_MODULE_DECLARATION
*******************************************************************************/

#pragma once
#define JUCE_MYMODULE_H_INCLUDED

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "juce_ListenerMgr.h"
#include "juce_CmdRingBuff.h"
#include "juce_CommandOutcome.h"
#include "juce_PathText.h"
#include "juce_SearchPath.h"
#include "juce_RetryWhileInterrupted.h"
#include "juce_PosixFiles.h"
#include "juce_CommandLineTokeniser.h"
#include "juce_ShellChildProcess.h"
#include "juce_CommandRunner.h"
#include "juce_CanonicalWav.h"
#include "juce_WavNormaliser.h"
#include "juce_FFmpegReasonLine.h"
#include "juce_FFMpegHelper.h"
#include "juce_ConfigLoader.h"
