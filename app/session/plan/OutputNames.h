#pragma once

#include "ConversionCommand.h"

#include <functional>
#include <map>
#include <string>

/**
    How the session names a run's outputs: the folder of each, its file name and its key as
    a card compares names. ConversionCommand::outputFileFor and the plan (planConversions)
    both name outputs through these. Window-free; any thread.
*/
namespace OutputNames
{
/** True when the output could not be created under its name: a name longer than a file
    name may be, or a path longer than the system takes.
*/
bool isNameTooLong (const juce::File& output);

/** Where a folder of the inputs goes on the card: given the source folder (a path text),
    the card folder it goes into and its card-safe name, the card folder's path text. */
using FolderPlacer = std::function<
    juce::String (const juce::String& source, const juce::String& parent, const juce::String& name)>;

/** The folder an input's output goes into, as a path text. Below a dropped folder, each
    folder's place is placeFolder's, or its card-safe name when there is none. */
juce::String outputFolderFor (const juce::File& input,
                              const RunOutputs::Destination& destination,
                              const FolderPlacer& placeFolder = {});

/** The output named by outputBaseNameBytes and ".wav" in a folder (a path text): in a chosen
    folder, the name a card takes (CardNames::wavNameFor). */
juce::File outputFileNamed (const juce::String& folder,
                            const std::string& outputBaseNameBytes,
                            const RunOutputs::Destination& destination);

/** The input's file name without its last extension, as bytes. Not
    File::getFileNameWithoutExtension: it keeps ".mp3" whole, where the name without its
    last extension is empty. */
std::string stemBytesOf (const juce::File& input);

/** The output's name were no rule to change it: the input's name without its last
    extension, followed by ".wav". */
juce::String ownOutputName (const juce::File& input);

/** What tells files apart as places to write: the real path of the folder (links
    resolved) and the name, folded as a card folds them (CardNames::foldedForCard), since a
    player's file system holds "A.wav" and "a.wav", or "É.wav" and "é.wav" on exFAT, as one
    file.
*/
juce::String outputKeyOf (const juce::File& file);

/** outputKeyOf, with the real path of each folder looked up once: the files of one folder
    ask the file system (on a card through FUSE, a request a name) only for the first. */
class OutputKeys
{
public:
    juce::String of (const juce::File& file);

private:
    std::map<juce::String, juce::String> realFolders;
};
} // namespace OutputNames
