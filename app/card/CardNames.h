#pragma once

#include <juce_core/juce_core.h>

#include <string>

/**
    The names a FAT or exFAT card takes, and how it tells them apart: what a name becomes
    there, when two names are one, and the numbered name that plays after a name. The run
    names its outputs in a chosen folder by these rules, and --check and --fix judge a card
    by them. Window-free; any thread.
*/
namespace CardNames
{
/** A name that a FAT or exFAT card takes: "*:<>?\| and control characters become "_",
    trailing dots and spaces go, a DOS device name (CON, NUL, COM1, ...) gets "_" after it,
    and the name is cut between characters to 255 bytes and 255 UTF-16 units. With
    keepExtension, the rules apply to the name before its last extension, which is kept.
*/
juce::String cardSafeName (const juce::String& name, bool keepExtension);

/** The name on a card of the WAV made from a base name (bytes, perhaps no UTF-8 text): its
    readable name (RunOutputs::readableFileName) and ".wav", made card-safe. */
juce::String wavNameFor (const std::string& baseNameBytes);

/** A text as a card's file system compares names: every character of UTF-16's first plane
    in upper case by Unicode's simple mapping, as exFAT's up-case table has it (FAT's rule,
    ASCII letters alone, is part of it). */
juce::String foldedForCard (const juce::String& text);

/** True when a name fits on a card and in Linux: 255 UTF-16 units there, 255 bytes here. */
bool fitsOnCard (const juce::String& name);

/** The name with " (number)" before its extension ("a_b.wav" gives "a_b (2).wav"), which a
    file manager and the player's order (PlayerOrder::comesBefore) put after the name itself;
    the part before it is cut between characters so that the whole still fits (fitsOnCard).
*/
juce::String numberedName (const juce::String& name, int number, bool hasExtension);
} // namespace CardNames
