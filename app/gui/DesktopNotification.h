#pragma once

#include <juce_core/juce_core.h>

/**
    Tells the desktop that a long run has ended while the user was elsewhere, through
    notify-send (libnotify's command, which speaks org.freedesktop.Notifications). Where
    it is not installed nothing happens: a missing notifier is no error.
*/
namespace DesktopNotification
{
/** Runs shorter than this end without a notification: the user is still watching. */
inline constexpr double minimumRunSeconds = 10.0;

/** True when a run of that length, ended while the window was not focused, is worth one. */
bool isWanted (double runSeconds, bool windowHasFocus);

/** The notify-send found on the search path; a non-existent file when there is none. */
juce::File findNotifier();

/** Sends the notification without waiting for it (a thread reaps the notifier); false when
    there is no notifier.
*/
bool send (const juce::String& title, const juce::String& body);
} // namespace DesktopNotification
