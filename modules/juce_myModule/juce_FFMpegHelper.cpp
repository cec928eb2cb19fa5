namespace juce
{

} // namespace juce
