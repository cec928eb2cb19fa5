// The process entry: JUCE's standard main routine runs the application object.
#include "Application.h"

START_JUCE_APPLICATION (QevFormatConverterApplication)
