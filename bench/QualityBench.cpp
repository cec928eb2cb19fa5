// The sound of a conversion, as the program makes it and as FFmpeg's own resampler made it
// before: test signals made here, converted by a real ConversionSession to 44.1, 22.05, 16
// and 8 kHz, measured with a spectrum. Prints one line per figure, "MISSED" where a target
// is missed, and the time for ten minutes of 96 kHz stereo against the earlier command.

#include <ClippingCheck.h>
#include <ConversionCommand.h>
#include <ConversionSession.h>
#include <Spectrum.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
// Shared by the signal generators below, which take frequencies in hertz and times in seconds.
constexpr double pi = juce::MathConstants<double>::pi;

/** A log sweep: frequency f0 * (f1 / f0)^(t / T). */
struct Sweep
{
    // Order matters, as main fills these by position: sample rate, start and end frequency in
    // hertz, then length. f0 must be above zero and differ from f1, because the logarithm of f1 /
    // f0 is a divisor.
    double rate, f0, f1, seconds;

    double frequencyAt (double t) const { return f0 * std::pow (f1 / f0, t / seconds); }

    /** The time at which it passes frequency. */
    double timeOf (double frequency) const
    {
        // Inverts the frequency law. The sweep from 20 to 47900 Hz in 20 s passes 22050 Hz at 20 *
        // ln 1102.5 / ln 2395, about 18.0 s; worstAlias starts measuring from such a time.
        return seconds * std::log (frequency / f0) / std::log (f1 / f0);
    }

    std::vector<double> samples() const
    {
        // The growth rate of the exponent over the whole sweep: exp (k) is f1 / f0.
        const auto k = std::log (f1 / f0);
        std::vector<double> out ((size_t) (rate * seconds));

        for (size_t i = 0; i < out.size(); ++i)
        {
            const auto t = (double) i / rate;
            // The phase is the integral of the frequency over time, not frequency times t, which
            // would rise too fast. The -1 makes it start at zero. 0.891 is a peak of about -1
            // dBFS.
            out[i] = 0.891 * std::sin (2.0 * pi * f0 * seconds / k * (std::exp (t / seconds * k) - 1.0));
        }

        return out;
    }
};

std::vector<double> tone (double rate, double frequency, double dbfs, double seconds)
{
    std::vector<double> out ((size_t) (rate * seconds));
    // dBFS here is the sine's peak against 1.0: -1 gives 0.891, and -90 gives 0.0000316, about one
    // step of 16 bits (1 / 32768). At that level plain rounding turns the tone into harmonics.
    const auto amplitude = std::pow (10.0, dbfs / 20.0);

    for (size_t i = 0; i < out.size(); ++i)
        out[i] = amplitude * std::sin (2.0 * pi * frequency * (double) i / rate);

    return out;
}

/** A hot master: a hard-clipped chord whose samples stay within full scale while the wave
    between them does not, as a master limited without true-peak control. */
std::vector<double> hotMaster (double rate, double seconds)
{
    std::vector<double> out ((size_t) (rate * seconds));

    for (size_t i = 0; i < out.size(); ++i)
    {
        const auto t = (double) i / rate;
        // The three partials can add up to 2.2, so 1.4 times the chord goes well past the limit
        // and its peaks become flat tops.
        const auto chord = std::sin (2 * pi * 997 * t) + 0.7 * std::sin (2 * pi * 1499 * t + 1)
                           + 0.5 * std::sin (2 * pi * 2203 * t + 2);
        // 0.999 rather than 1.0 keeps the input free of full-scale samples, so those counted in
        // the output come from the conversion.
        out[i] = juce::jlimit (-0.999, 0.999, 1.4 * chord);
    }

    return out;
}

/** Writes samples as a WAV: 32-bit float, or PCM of 24 bits (rounded). */
void writeWav (const juce::File& file, const std::vector<double>& samples, int rate, bool pcm24)
{
    juce::MemoryOutputStream out;
    const int bytes = pcm24 ? 3 : 4;
    // The RIFF sizes are written as 32-bit ints, so the data must stay below 2 GiB. The longest
    // signal here, 20 s of 96 kHz float, takes 7,680,000 bytes.
    const auto dataSize = (int) (samples.size() * (size_t) bytes);
    out.write ("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data chunk's header make 36.
    out.writeInt (36 + dataSize);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    // Format tag 1 is integer PCM, 3 is IEEE float. It must agree with the sample size and with
    // the branch taken in the loop below.
    out.writeShort (pcm24 ? 1 : 3);
    out.writeShort (1);
    out.writeInt (rate);
    // One channel, so a sample frame is just one sample of this many bytes; the byte rate and the
    // block size follow from that.
    out.writeInt (rate * bytes);
    out.writeShort ((short) bytes);
    out.writeShort ((short) (bytes * 8));
    out.write ("data", 4);
    out.writeInt (dataSize);

    for (const auto sample : samples)
    {
        if (pcm24)
        {
            // The upper bound is one step below 2^23: a sample of 1.0 would give 8388608, whose
            // low three bytes read back as the most negative value.
            const auto v = (int) std::lround (juce::jlimit (-8388608.0, 8388607.0, sample * 8388608.0));
            // Low byte first, as WAV wants. Negative values keep their two's complement form: -1
            // becomes ff ff ff.
            const char b[3] = { (char) (v & 0xff), (char) ((v >> 8) & 0xff), (char) ((v >> 16) & 0xff) };
            out.write (b, 3);
        }
        else
            out.writeFloat ((float) sample);
    }

    // Creates the work folder on the first call. The FFmpeg commands in main write to the same
    // folder without creating it, so a writeWav has to come first.
    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.getData(), out.getDataSize());
}

/** A 16-bit WAV made by FFmpeg whose channels (a layout FFmpeg names) hold a 1 kHz tone at
    these levels (dBFS; -200 for silence) from a float input: rounded with TPDF dither as a
    careful master is, or as it is (a float file) when float. */
bool writeTones (const juce::String& ffmpeg,
                 const juce::File& file,
                 const std::vector<double>& channelDb,
                 const char* layout,
                 double seconds,
                 bool float32 = false)
{
    juce::StringArray expressions;

    for (const auto db : channelDb)
        expressions.add (juce::String (std::pow (10.0, db / 20.0), 12) + "*sin(2*PI*1000*t)");

    // The single quotes keep the shell from reading the | between channels as a pipe and the
    // brackets as its own syntax. The rate is fixed at 44100 Hz, so a conversion to that rate
    // tests the mix and the bit depth without resampling.
    return std::system (
               ("\"" + ffmpeg
                + "\" -nostdin -v error -f lavfi -i 'aevalsrc=" + expressions.joinIntoString ("|")
                + ":c=" + layout + ":s=44100:d=" + juce::String (seconds) + "' "
                + (float32 ? "-c:a pcm_f32le" : "-af aresample=dither_method=triangular -c:a pcm_s16le")
                + " -y \"" + file.getFullPathName() + "\"")
                   .toRawUTF8())
           == 0;
}

/** The option arguments as the program chose them before: no dither for a 16-bit input at
    0 dB, whatever the rate or the channels, and FFmpeg's own level for a float downmix. */
juce::String earlierOptions (const juce::String& options)
{
    // Works on the text alone, so the spelling must match what the session produces, leading space
    // included. Options that hold neither phrase come back unchanged, and the "before" figure then
    // equals the new one.
    return options.replace (" -dither_method triangular", {}).replace (" -rematrix_maxval 1", {});
}

/** The highest of the tone's harmonics below 0.45 x the rate, dB over its local floor (at
    most 150: without dither there is no floor at all). */
double highestHarmonic (const qevtest::Spectrum& spectrum, double rate)
{
    auto highest = -300.0;

    // The harmonics of 1 kHz fall on whole kilohertz. At 8000 Hz the limit is 3600, so only 2 and
    // 3 kHz are looked at; at 44100 Hz it is 19845, so 2 to 19 kHz.
    for (int h = 2; h * 1000.0 < 0.45 * rate; ++h)
        highest = std::max (highest, spectrum.overLocalFloorDb (h * 1000.0));

    return std::min (highest, 150.0);
}

/** A session whose runs it pumps the message loop through, to their end. Message thread. */
class Runner : private ConversionSession::Listener
{
public:
    Runner (const juce::String& ffmpeg, bool ffmpegResampler)
        : session (settings)
    {
        session.setFFmpegPath (ffmpeg);
        session.setFFmpegResampler (ffmpegResampler, false);
        session.setNumJobs (1);
        // The listener is what fills lastReport and ends the wait in convert and convertWith;
        // without it both would pump for ever.
        session.addListener (this);
    }

    ~Runner() override
    {
        // Taken off before the members go, so that the session holds no pointer to a listener
        // being destroyed.
        session.removeListener (this);
        settings.deleteRecursively();
    }

    /** Converts input; the output's samples (first channel), and its file. */
    juce::File convert (const juce::File& input, int bitIndex, int rateIndex, int channelIndex = 0)
    {
        ConversionChoices choices;
        choices.channelIndex = channelIndex;
        choices.bitIndex = bitIndex;
        choices.sampleRateIndex = rateIndex;
        // Cleared first, so that a run which reports no file does not leave the previous
        // conversion's clipping to be read as its own.
        lastReport = {};

        // The message loop is pumped rather than run: once stopped, it would not run again.
        if (session.start (input.getFullPathName(), session.optionArgumentsFor (choices)))
            while (session.isRunning() || !ended)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        // Lowered for the next call, which must wait for its own runEnded. The wait needs both
        // conditions: the session idle and the callback delivered, since lastReport is read right
        // after.
        ended = false;

        // Returned whether or not the run started. The path is worked out from the input alone, so
        // converting the same input again, by either Runner, names the same file: callers read one
        // output before asking for the next.
        return ConversionCommand::outputFileFor (input);
    }

    /** Converts input with these option arguments as they are: the program's earlier choices. */
    juce::File convertWith (const juce::File& input, const juce::String& options)
    {
        lastReport = {};

        // A start that is refused skips the wait, as no runEnded would come to finish it.
        if (session.start (input.getFullPathName(), options))
            while (session.isRunning() || !ended)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        // As in convert: left raised, it would let the next wait end before its own callback.
        ended = false;
        return ConversionCommand::outputFileFor (input);
    }

    // Gives the text of the options without converting, so that main can run it once as it is and
    // once through earlierOptions, with nothing else differing.
    juce::String optionsFor (int bitIndex, int rateIndex, int channelIndex = 0) const
    {
        ConversionChoices choices;
        choices.channelIndex = channelIndex;
        choices.bitIndex = bitIndex;
        choices.sampleRateIndex = rateIndex;
        return session.optionArgumentsFor (choices);
    }

    // The report of the last file ended, overwritten by the next conversion; a caller that wants
    // it must read it in between.
    ConversionSession::FileReport lastReport;

private:
    void fileEnded (const ConversionSession::FileReport& file) override { lastReport = file; }
    void runEnded (const ConversionSession::RunSummary&) override { ended = true; }

    // Raised by runEnded and lowered after each wait. A plain bool, so the callback has to come on
    // the thread that pumps.
    bool ended = false;

    // Must stay above session: members are built in the order declared, and the session's
    // constructor takes this path.
    juce::File settings = juce::File::createTempFile ("quality-settings");
    ConversionSession session;
};

/** The worst alias of a sweep converted to rate: in every frame that lies wholly after the
    sweep passed the output's Nyquist frequency, nothing in the output is the sweep itself. */
double worstAlias (const std::vector<double>& output, double rate, const Sweep& sweep)
{
    // Short enough to fit where little time is left. The 48 kHz sweep passes 22050 Hz at 19.77 s,
    // so at 44100 Hz only some 5,875 samples lie between from and to, room for four
    // half-overlapping frames.
    constexpr size_t frame = 2048;
    // The resampler's delay, and more.
    const auto from = (size_t) ((sweep.timeOf (rate / 2.0) + 0.05) * rate);
    // Leaves out the last 50 ms, where the sweep's abrupt end would spread over the spectrum. For
    // the 96 kHz sweep to 8000 Hz the range is from about sample 109,350 to 159,600.
    const auto to = (size_t) ((sweep.seconds - 0.05) * rate);
    double worst = -300.0;

    // Only whole frames count, and half a frame of overlap lets a short alias at the edge of one
    // fall in the middle of another. If no frame fits, the result stays at -300.
    for (auto start = from; start + frame <= juce::jmin (to, output.size()); start += frame / 2)
    {
        const std::vector<double> part (output.begin() + (long) start,
                                        output.begin() + (long) (start + frame));
        worst = std::max (worst, qevtest::Spectrum (part, rate, frame).highestSineDb (20.0, rate / 2.0));
    }

    return worst;
}

/** Power of everything from 20 Hz to 20 kHz (or Nyquist) but the 1 kHz tone, in dBFS. */
double noiseBesidesTone (const qevtest::Spectrum& spectrum, double rate)
{
    // Decibels cannot be subtracted, so both levels become powers first. This needs rmsDb and
    // sineLevelDb to give a pure sine the same figure. The upper limit is 20 kHz at 44100 Hz but 4
    // kHz at 8000 Hz.
    const auto all = std::pow (10.0, spectrum.rmsDb (20.0, std::min (20000.0, rate / 2.0)) / 10.0);
    const auto toneLevel = std::pow (10.0, spectrum.sineLevelDb (1000.0) / 10.0);
    // Rounding can leave the difference at or below zero, which has no logarithm; the lower bound
    // turns that into -300 dB.
    return 10.0 * std::log10 (std::max (1e-30, all - toneLevel));
}

// What measure finds for one Runner at one rate. The aliases and noise are in dBFS, passband is a
// deviation in dB, thdN is relative to the tone, harmonic is over its local floor, and clipped is
// -1 if the output's levels could not be had.
struct Figures
{
    double alias96 = 0, alias48 = 0, passband = 0, thdN = 0, harmonic = 0, noise = 0;
    juce::int64 clipped = 0;
};

// Begins with a space because it goes straight after the line's last word. The printf calls use
// the temporary's text directly, which lives until the call returns.
juce::String mark (bool met) { return met ? "" : " MISSED"; }

// Wall-clock time, so it includes waiting for child processes and for the disk.
double secondsOf (const std::function<void()>& work)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    work();
    return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: QevQualityBench <ffmpeg> <work-folder> [minutes]\n");
        return 2;
    }

    // Must come before the Runners, which pump the message loop, and outlive them; as the first
    // local object of the two kinds it is destroyed last.
    juce::ScopedJuceInitialiser_GUI messageThread;
    const auto ffmpeg = juce::String (argv[1]);
    const juce::File work (juce::String::fromUTF8 (argv[2]));
    const auto minutes = argc > 3 ? juce::String (argv[3]).getDoubleValue() : 10.0;

    // Positions in the embedded catalogue.
    constexpr int bits16 = 0, float32 = 2;
    // Output rate in hertz and its catalogue position. The position picks the conversion while the
    // hertz set the frequency scale of the measurement, so a wrong pair would look for the tone in
    // the wrong place.
    const std::pair<int, int> rates[] = { { 44100, 6 }, { 22050, 8 }, { 16000, 9 }, { 8000, 11 } };

    // Each ends just below its own input's Nyquist frequency (48000 and 24000 Hz), yet above that
    // of every output rate, so there is always something that could fold back.
    const Sweep sweep96{ 96000, 20, 47900, 20 }, sweep48{ 48000, 20, 23950, 20 };
    writeWav (work.getChildFile ("sweep96.wav"), sweep96.samples(), 96000, false);
    writeWav (work.getChildFile ("sweep48.wav"), sweep48.samples(), 48000, false);
    writeWav (work.getChildFile ("loud.wav"), tone (96000, 1000, -1, 4), 96000, true);
    // In 24 bits this tone still spans about 265 steps each way, so the harmonics measured later
    // come from the reduction to 16 bits, not from the input.
    writeWav (work.getChildFile ("quiet.wav"), tone (96000, 1000, -90, 4), 96000, true);
    writeWav (work.getChildFile ("master.wav"), hotMaster (96000, 4), 96000, true);

    Runner ours (ffmpeg, false), today (ffmpeg, true);

    // Both Runners go through the same steps on the same inputs. The hot master must stay the last
    // conversion, because the loop below reads ours.lastReport for the master's clipping.
    const auto measure = [&] (Runner& runner, int rate, int rateIndex)
    {
        Figures f;
        const auto read = [] (const juce::File& file) { return qevtest::readCanonicalWav (file); };

        // Float output, since the rounding noise of 16 bits would hide anything near the -120 dBFS
        // target.
        f.alias96 = worstAlias (read (runner.convert (work.getChildFile ("sweep96.wav"), float32, rateIndex)),
                                rate,
                                sweep96);
        f.alias48 = worstAlias (read (runner.convert (work.getChildFile ("sweep48.wav"), float32, rateIndex)),
                                rate,
                                sweep48);

        const auto edge = work.getChildFile ("edge" + juce::String (rate) + ".wav");
        // The tone sits at nine tenths of the output's Nyquist frequency: 19845 Hz for 44100. It
        // needs a file for each rate, hence the rate in the name.
        writeWav (edge, tone (96000, 0.9 * rate / 2, -1, 3), 96000, false);
        // The tone was made at -1 dBFS, so adding 1.0 leaves the gain of the conversion: an output
        // at -1.05 gives -0.05 dB.
        f.passband = qevtest::Spectrum (read (runner.convert (edge, float32, rateIndex)), rate, 8192)
                         .sineLevelDb (0.9 * rate / 2)
                     + 1.0;

        const qevtest::Spectrum loud (
            read (runner.convert (work.getChildFile ("loud.wav"), bits16, rateIndex)),
            rate,
            8192);
        // Both in dBFS, so the difference is relative to the tone: noise at -95 with the tone at
        // -1 gives -94 dB.
        f.thdN = noiseBesidesTone (loud, rate) - loud.sineLevelDb (1000.0);

        const qevtest::Spectrum quiet (
            read (runner.convert (work.getChildFile ("quiet.wav"), bits16, rateIndex)),
            rate,
            8192);
        f.harmonic = -300.0;

        for (int h = 2; h * 1000.0 < 0.45 * rate; ++h)
            f.harmonic = std::max (f.harmonic, quiet.overLocalFloorDb (h * 1000.0));

        // Without dither the error of a tone is all harmonics: nothing else makes a floor.
        f.harmonic = std::min (f.harmonic, 150.0);

        f.noise = noiseBesidesTone (quiet, rate);

        const auto master = runner.convert (work.getChildFile ("master.wav"), bits16, rateIndex);
        const auto levels = juce::SampleLevels::ofCanonicalWav (master.getFullPathName());
        // -1 marks levels that could not be read, which keeps it apart from a true count of zero.
        f.clipped = levels.has_value() ? levels->fullScaleSamples() : -1;
        return f;
    };

    for (const auto& [rate, rateIndex] : rates)
    {
        const auto o = measure (ours, rate, rateIndex);
        const auto t = measure (today, rate, rateIndex);
        // Two decimals, then the zeros, then a bare point are trimmed: 22.05 stays, 44.10 becomes
        // 44.1 and 16.00 becomes 16. The decimals must be there, or zeros of the number itself
        // could go.
        const auto name =
            juce::String (rate / 1000.0, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".") + "k";
        // The line carries one verdict, so the worse of the two sweeps decides it.
        const auto alias = std::max (o.alias96, o.alias48);
        const auto clipLine = ClippingCheck::logLine (ours.lastReport.clipping);

        std::printf (
            "quality %s: worst alias %.1f dBFS from 96k, %.1f from 48k (target <= -120; FFmpeg's own resampler %.1f, %.1f)%s\n",
            name.toRawUTF8(),
            o.alias96,
            o.alias48,
            t.alias96,
            t.alias48,
            mark (alias <= -120).toRawUTF8());
        std::printf (
            "quality %s: passband at 0.9 x Nyquist %+.3f dB (target within 0.1; FFmpeg's own %+.3f)%s\n",
            name.toRawUTF8(),
            o.passband,
            t.passband,
            mark (std::abs (o.passband) <= 0.1).toRawUTF8());
        std::printf (
            "quality %s: THD+N of a -1 dBFS 1 kHz tone to 16 bit %.1f dB (target <= -92; FFmpeg's own %.1f)%s\n",
            name.toRawUTF8(),
            o.thdN,
            t.thdN,
            mark (o.thdN <= -92).toRawUTF8());
        std::printf (
            "quality %s: highest harmonic of a -90 dBFS tone to 16 bit %.1f dB over its local floor (target <= 6; FFmpeg's own %.1f)%s\n",
            name.toRawUTF8(),
            o.harmonic,
            t.harmonic,
            mark (o.harmonic <= 6).toRawUTF8());
        std::printf (
            "quality %s: noise 20 Hz-20 kHz besides that tone %.1f dBFS (target <= -92; FFmpeg's own %.1f)%s\n",
            name.toRawUTF8(),
            o.noise,
            t.noise,
            mark (o.noise <= -92).toRawUTF8());
        std::printf (
            "quality %s: hot master to 16 bit: %lld samples clipped (FFmpeg's own %lld); the log says \"%s\"\n",
            name.toRawUTF8(),
            (long long) o.clipped,
            (long long) t.clipped,
            clipLine.toRawUTF8());
        // Shows each rate's figures as soon as they are ready, even when the output goes to a file
        // or pipe.
        std::fflush (stdout);
    }

    // A CD-quality file to a small player: requantised by the new rate or the mix alone.
    {
        const auto read = [] (const juce::File& file) { return qevtest::readCanonicalWav (file); };
        const auto cd = work.getChildFile ("cd-quiet.wav");
        writeTones (ffmpeg, cd, { -90.0 }, "mono", 6.0);
        const std::pair<int, int> smallRates[] = { { 8000, 11 }, { 11025, 10 }, { 22050, 8 } };

        for (const auto& [rate, rateIndex] : smallRates)
        {
            const auto options = ours.optionsFor (bits16, rateIndex);
            // The output is read into the spectrum before the next conversion begins, as both
            // write to the same path.
            const qevtest::Spectrum now (read (ours.convertWith (cd, options)), rate, 8192);
            const qevtest::Spectrum before (read (ours.convertWith (cd, earlierOptions (options))),
                                            rate,
                                            8192);
            const auto harmonic = highestHarmonic (now, rate);

            std::printf (
                "quality dither, a -90 dBFS tone on a 16-bit 44.1 kHz file to 16 bit %d Hz: highest harmonic %.1f dB over its local floor (target <= 6; before, undithered: %.1f)%s\n",
                rate,
                harmonic,
                highestHarmonic (before, rate),
                mark (harmonic <= 6).toRawUTF8());
        }

        const auto stereoQuiet = work.getChildFile ("stereo-quiet.wav");
        // Averaging the left channel with a silent right one halves it, 6.02 dB down: -84 becomes
        // -90.0, about one 16-bit step. The target level below rests on this.
        writeTones (ffmpeg, stereoQuiet, { -84.0, -200.0 }, "stereo", 6.0);
        // Position 6 is 44100 Hz, the input's own rate, and channel index 0 is mono, so the mix
        // alone changes the samples.
        const auto options = ours.optionsFor (bits16, 6, 0);
        const qevtest::Spectrum now (read (ours.convertWith (stereoQuiet, options)), 44100, 8192);
        const qevtest::Spectrum before (read (ours.convertWith (stereoQuiet, earlierOptions (options))),
                                        44100,
                                        8192);
        const auto harmonic = highestHarmonic (now, 44100);
        const auto level = now.sineLevelDb (1000.0);

        std::printf (
            "quality dither, 16-bit stereo (left at -84 dBFS) to 16-bit mono: highest harmonic %.1f dB over its local floor (target <= 6), the tone at %.1f dBFS (target -90.0 +- 0.5); before, undithered: %.1f dB, %.1f dBFS%s\n",
            harmonic,
            level,
            highestHarmonic (before, 44100),
            before.sineLevelDb (1000.0),
            mark (harmonic <= 6 && std::abs (level + 90.0) <= 0.5).toRawUTF8());
        std::fflush (stdout);
    }

    // One level whatever the bit depth: the same file to 16 and 24 bits and to float.
    {
        const struct
        {
            const char* name;
            std::vector<double> channels;
            const char* layout;
            int channelIndex;
        } mixes[] = {
            { "mono to stereo", { -12.0 }, "mono", 1 },
            { "stereo to mono", { -12.0, -12.0 }, "stereo", 0 },
            { "5.1 to mono", std::vector<double> (6, -12.0), "5.1", 0 },
            { "5.1 to stereo", std::vector<double> (6, -12.0), "5.1", 1 },
        };

        for (const auto& mix : mixes)
        {
            const auto input = work.getChildFile ("mix.wav");
            writeTones (ffmpeg, input, mix.channels, mix.layout, 1.0);
            double now[3]{}, before[3]{};

            // The value both selects the bit depth in the catalogue and indexes the arrays: 0 for
            // 16 bits, 1 for 24, 2 for float.
            for (const auto bits : { 0, 1, 2 })
            {
                const auto options = ours.optionsFor (bits, 6, mix.channelIndex);
                now[bits] = qevtest::Spectrum (qevtest::readCanonicalWav (ours.convertWith (input, options)),
                                               44100,
                                               8192)
                                .sineLevelDb (1000.0);
                before[bits] = qevtest::Spectrum (qevtest::readCanonicalWav (
                                                      ours.convertWith (input, earlierOptions (options))),
                                                  44100,
                                                  8192)
                                   .sineLevelDb (1000.0);
            }

            const auto spread = [] (const double* l) {
                return std::max ({ l[0], l[1], l[2] }) - std::min ({ l[0], l[1], l[2] });
            };

            std::printf (
                "quality downmix level, %s: 16 bit %.2f, 24 bit %.2f, float %.2f dBFS: spread %.3f dB (target <= 0.05; before: float %.2f dBFS, spread %.3f dB)%s\n",
                mix.name,
                now[0],
                now[1],
                now[2],
                spread (now),
                before[2],
                spread (before),
                mark (spread (now) <= 0.05).toRawUTF8());
        }

        std::fflush (stdout);
    }

    // Float outputs above full scale, which a player's converter clips.
    {
        const auto hot = work.getChildFile ("float-hot.wav");
        // +6 dBFS is a peak of about 1.995, which only the float file can hold; 16 bits would clip
        // it before the conversion.
        writeTones (ffmpeg, hot, { 6.0 }, "mono", 1.0, true);
        const auto options = ours.optionsFor (float32, 6, 0);
        ours.convertWith (hot, options);
        // Read before the next conversion, which clears the report.
        const auto said = ClippingCheck::logLine (ours.lastReport.clipping);

        std::printf (
            "quality float overshoot, a +6 dBFS float file to float: the log says \"%s\" (before: nothing)%s\n",
            said.toRawUTF8(),
            mark (said.isNotEmpty()).toRawUTF8());

        const auto surround = work.getChildFile ("surround-loud.wav");
        // Each channel peaks at 0.708. Left plus 0.707 of the centre and of one surround,
        // unscaled, would reach about 1.71, so the downmix stays within 1.0 only if its gains are
        // scaled down.
        writeTones (ffmpeg, surround, std::vector<double> (6, -3.0), "5.1", 1.0);
        const auto stereoFloat = ours.optionsFor (float32, 6, 1);
        const auto overOne = [&] (const juce::String& o)
        {
            const auto samples = qevtest::readCanonicalWav (ours.convertWith (surround, o));
            return std::count_if (samples.begin(),
                                  samples.end(),
                                  [] (double v) { return std::abs (v) > 1.0; });
        };
        const auto before = overOne (earlierOptions (stereoFloat));
        const auto now = overOne (stereoFloat);

        std::printf (
            "quality float overshoot, 5.1 at -3 dBFS to float stereo: %lld samples over 1.0 in the left channel (target 0); before: %lld, of which the log said nothing%s\n",
            (long long) now,
            (long long) before,
            mark (now == 0).toRawUTF8());
        std::fflush (stdout);
    }

    // Time: a long 96 kHz stereo recording to each rate, ours (the session: resampler, dither,
    // rewrite, clipping count) against the earlier command alone, alternating.
    const auto recording = work.getChildFile ("recording.wav");
    // The fixed seed gives the same noise in each run of the bench. Ten minutes take about 346 MB,
    // and the 32-bit size of a WAV allows some 124 minutes.
    const auto made = std::system (
        ("\"" + ffmpeg
         + "\" -nostdin -v error -f lavfi -i \"anoisesrc=color=pink:seed=7:amplitude=0.2:sample_rate=96000:duration="
         + juce::String (minutes * 60.0)
         + "\" -f lavfi -i \"sine=frequency=440:sample_rate=96000:duration=" + juce::String (minutes * 60.0)
         + "\" -filter_complex \"[0][1]amix=inputs=2,aformat=channel_layouts=stereo\" -c:a pcm_s24le -y \""
         + recording.getFullPathName() + "\"")
            .toRawUTF8());

    if (made != 0)
        return 1;

    for (const auto& [rate, rateIndex] : rates)
    {
        // Keeps only what follows "exec ", so that system can run it with redirections added;
        // without that word the text would be empty. It writes to a file of its own, apart from
        // the session's output.
        const auto earlierCommand =
            ConversionCommand::buildCommandLine (ffmpeg,
                                                 recording.getFullPathName(),
                                                 today.optionsFor (bits16, rateIndex, 1),
                                                 work.getChildFile ("earlier.wav").getFullPathName())
                .fromFirstOccurrenceOf ("exec ", false, false);
        double earlier = 0, oursSeconds = 0;

        for (int round = 0; round < 2; ++round)
        {
            const auto runEarlier = [&]
            {
                earlier += secondsOf (
                    [&] { std::system ((earlierCommand + " </dev/null >/dev/null 2>&1").toRawUTF8()); });
            };
            const auto runOurs = [&]
            { oursSeconds += secondsOf ([&] { ours.convert (recording, bits16, rateIndex, 1); }); };

            // The first to run may find the recording not yet cached, so each side goes first
            // once.
            if (round % 2 == 0)
                runEarlier(), runOurs();
            else
                runOurs(), runEarlier();
        }

        // A ratio of the sums over both rounds: 30 s against 24 s gives 1.25, printed as 15 and
        // 12. The halving below must follow the number of rounds.
        const auto ratio = oursSeconds / earlier;
        std::printf (
            "quality time, %g min of 96k stereo to %d Hz 16 bit: ratio %.2f (target <= 1.5) - ours %.2f s (resampler, dither, rewrite, clipping count), the earlier command %.2f s, 2 rounds%s\n",
            minutes,
            rate,
            ratio,
            oursSeconds / 2,
            earlier / 2,
            mark (ratio <= 1.5).toRawUTF8());
        std::fflush (stdout);
    }

    // What a clipped file costs: its count and the float conversion that finds the peak.
    const auto hot = work.getChildFile ("hot.wav");
    std::system (("\"" + ffmpeg + "\" -nostdin -v error -i \"" + recording.getFullPathName()
                  + "\" -af volume=24dB -c:a pcm_f32le -y \"" + hot.getFullPathName() + "\"")
                     .toRawUTF8());
    const auto plain = secondsOf ([&] { ours.convert (recording, bits16, 6, 1); });
    // Must come after the plain run, since the line below prints the clipping of the last report.
    const auto clipped = secondsOf ([&] { ours.convert (hot, bits16, 6, 1); });
    std::printf (
        "quality time, a clipped %g min recording to 44.1k: %.2f s against %.2f s for the same without clipping (the float conversion that measures the peak); the log says \"%s\"\n",
        minutes,
        clipped,
        plain,
        ClippingCheck::logLine (ours.lastReport.clipping).toRawUTF8());
    // A missed target shows only in the printed lines; the exit code stays 0.
    return 0;
}
