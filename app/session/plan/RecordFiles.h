#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/** The files the records keep (records, maker notes, loudness notes): their names by a hash
    of a path, and their fields, each file replaced whole. Shared by ConversionRecords' files. */
namespace RecordFiles
{
/** FNV-1a over the bytes, 64 bits: stable across builds and machines, unlike std::hash. */
std::uint64_t fnv1a (const std::string& bytes, std::uint64_t hash = 0xcbf29ce484222325ULL);

/** A hash as a file's name: its top byte the folder (256 of them), the rest the name. */
std::string nameOfHash (std::uint64_t hash);

/** Writes bytes to target whole, through a rename; the system's reason, or an empty text. */
juce::String replaceWhole (const std::string& target, const std::string& bytes);

/** A file of fields as records are written (length, blank, bytes, line feed): the fields,
    or nothing when it is no such file, is not whole, or is longer than largest bytes. */
std::optional<std::vector<std::string>> readFields (const std::string& path, std::size_t largest = 1 << 20);
} // namespace RecordFiles
