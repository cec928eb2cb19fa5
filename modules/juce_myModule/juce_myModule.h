/*******************************************************************************
 BEGIN_JUCE_MODULE_DECLARATION

  ID:                 juce_myModule
  vendor:             QEV
  version:            1.2.6
  name:               QEV conversion engine parts
  description:        What a front end of FFmpeg needs below its window: running shell
                      commands as child processes on worker threads (process/),
                      reading FFmpeg's console output and finding FFmpeg (ffmpeg/),
                      checking, writing and rewriting WAV files in the canonical
                      44-byte header form and measuring their samples (wav/), system calls on byte paths and
the path texts that carry them (posix/), and files of the per-user data folder (config/). No GUI. license: GPL
  minimumCppStandard: 17

  dependencies:       juce_core juce_events
  linuxLibs:          xxhash

 END_JUCE_MODULE_DECLARATION
*******************************************************************************/

#pragma once
#define JUCE_MYMODULE_H_INCLUDED

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <map>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <memory>
#include <shared_mutex>
#include <thread>
#include <vector>
#include <sys/types.h>

#include "process/juce_ListenerMgr.h"
#include "process/juce_CmdRingBuff.h"
#include "process/juce_CommandOutcome.h"
#include "posix/juce_PathText.h"
#include "posix/juce_SearchPath.h"
#include "posix/juce_RetryWhileInterrupted.h"
#include "posix/juce_PosixFiles.h"
#include "process/juce_CommandLineTokeniser.h"
#include "process/juce_ShellChildProcess.h"
#include "process/juce_CommandRunner.h"
#include "wav/juce_CanonicalWav.h"
#include "wav/juce_RiffLayout.h"
#include "wav/juce_WavNormaliser.h"
#include "wav/juce_SampleLevels.h"
#include "wav/juce_CanonicalWavWriter.h"
#include "ffmpeg/juce_FFmpegReasonLine.h"
#include "ffmpeg/juce_AudioStreamChoice.h"
#include "ffmpeg/juce_ReadBackLock.h"
#include "ffmpeg/juce_OutputPump.h"
#include "ffmpeg/juce_FFMpegHelper.h"
#include "config/juce_ConfigLoader.h"
