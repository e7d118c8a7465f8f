// Audio file input and output: round trips in each output format, PCM
// clipping, block-by-block streaming, the WAV files alsa-utils installs,
// refusals (three channels, missing or unreadable files), and that an output
// is whole or absent, with no temporary left behind either way.
#include "host/files/AudioFile.h"

#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Binds the shared helper to a name for this file's tests, so that each test can simply declare a
// directory of its own.
class ScratchDir : public testsupport::CScratchDir {
public:
    ScratchDir() : CScratchDir("audiofile") {}
};

// A stereo test signal that touches both full-scale ends and small values.
AudioBuffer Signal(size_t frames, DWORD channels = 2, DWORD rate = 44100)
{
    AudioBuffer a;
    a.channels = channels;
    a.sampleRate = rate;
    // Samples are interleaved, so the vector holds frames x channels values and the loop below
    // counts samples, not frames. Every third sample has full amplitude and the others a quarter
    // of it.
    a.samples.resize(frames * channels);
    for (size_t i = 0; i < a.samples.size(); ++i)
        a.samples[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)) * (i % 3 == 0 ? 1.0 : 0.25));
    if (a.samples.size() >= 2) {
        // The sine alone starts at 0 and need not reach either limit exactly, so the first two
        // samples are pinned to +1 and -1. In stereo they are the left and right of frame 0, in
        // mono the first two frames.
        a.samples[0] = 1.0f;
        a.samples[1] = -1.0f;
    }
    return a;
}

// Reads in binary mode so that the bytes come back unchanged. A file that cannot be opened gives
// an empty string rather than a failure, so callers compare the content.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Asks libsndfile directly, so the encoding is checked without relying on the reader under test.
// It returns -1 when the file does not open, and then leaves *major untouched.
int SubtypeOf(const std::string& path, int* major)
{
    // For reading, libsndfile expects the format field to be zero unless the data is raw, hence
    // the empty braces.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return -1;
    sf_close(f);
    *major = info.format & SF_FORMAT_TYPEMASK;
    return info.format & SF_FORMAT_SUBMASK;
}

} // namespace

TEST(AudioFileRoundTrip, EachOutputFormat)
{
    struct Case {
        const char* name;
        AudioSampleFormat format;
        int subtype;
        // The largest error allowed for one sample: about one quantisation step for the PCM
        // formats, and 0 for float, which must come back exactly.
        float tolerance;
    } cases[] = {
        {"float", AudioSampleFormat::Float32, SF_FORMAT_FLOAT, 0.0f},
        {"pcm16", AudioSampleFormat::Pcm16, SF_FORMAT_PCM_16, 1.0f / 32767},
        {"pcm24", AudioSampleFormat::Pcm24, SF_FORMAT_PCM_24, 1.0f / 8388607},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        AudioSampleFormat parsed{};
        ASSERT_EQ(ParseAudioSampleFormat(c.name, &parsed, nullptr), S_OK);
        EXPECT_EQ(parsed, c.format);
        EXPECT_STREQ(AudioSampleFormatName(c.format), c.name);

        for (DWORD channels : {1u, 2u}) {
            // The odd frame count matters for WAV: 10007 mono frames of pcm24 take 30021 data
            // bytes, and RIFF pads an odd chunk to an even length. The pad must not come back as
            // audio.
            AudioBuffer out = Signal(10007, channels, channels == 1 ? 22050 : 96000);
            std::string path = dir.File(std::string(c.name) + std::to_string(channels) + ".wav");
            FileError error;
            ASSERT_EQ(WriteAudioFile(path, out, c.format, &error), S_OK) << error.message;
            // A plain RIFF/WAVE file at this length, in the chosen encoding.
            EXPECT_EQ(ReadText(path).substr(0, 4), "RIFF") << c.name;
            int major = 0;
            EXPECT_EQ(SubtypeOf(path, &major), c.subtype) << c.name;
            EXPECT_EQ(major, SF_FORMAT_WAV) << c.name;

            AudioBuffer in;
            ASSERT_EQ(ReadAudioFile(path, &in, &error), S_OK) << error.message;
            EXPECT_EQ(in.channels, channels);
            EXPECT_EQ(in.sampleRate, out.sampleRate);
            // Fatal, because the loop below indexes both vectors by the size of one.
            ASSERT_EQ(in.samples.size(), out.samples.size()) << c.name;
            float worst = 0;
            for (size_t i = 0; i < in.samples.size(); ++i)
                worst = std::max(worst, std::fabs(in.samples[i] - out.samples[i]));
            EXPECT_LE(worst, c.tolerance) << c.name << " " << channels;
        }
    }
    FileError error;
    AudioSampleFormat parsed{};
    // An unknown name is refused with a message that lists the accepted ones, so this text has to
    // change along with the set of formats.
    EXPECT_EQ(ParseAudioSampleFormat("pcm12", &parsed, &error), E_INVALIDARG);
    EXPECT_NE(error.message.find("float, double, pcm8, pcm16, pcm24, pcm32"), std::string::npos) << error.message;
}

TEST(AudioFileRoundTrip, PcmClipsAndFloatKeepsEveryValue)
{
    ScratchDir dir;
    AudioBuffer out;
    out.channels = 1;
    out.sampleRate = 48000;
    // Values out of range, NaN, both infinities, a negative zero at index 7 and a denormal: what
    // PCM has to clamp or flatten and float has to carry through.
    out.samples = {2.0f, -3.0f, NAN, INFINITY, -INFINITY, 0.5f, 1.5f, -0.0f, 1e-40f};

    FileError error;
    AudioBuffer in;
    ASSERT_EQ(WriteAudioFile(dir.File("pcm.wav"), out, AudioSampleFormat::Pcm16, &error), S_OK) << error.message;
    ASSERT_EQ(ReadAudioFile(dir.File("pcm.wav"), &in, &error), S_OK) << error.message;
    // The expected result position by position: anything beyond full scale lands on the nearest
    // end, so 2 gives 1 and -3 gives -1, while NaN becomes silence.
    const float clipped[] = {1.0f, -1.0f, 0.0f, 1.0f, -1.0f, 0.5f, 1.0f, 0.0f, 0.0f};
    ASSERT_EQ(in.samples.size(), std::size(clipped));
    for (size_t i = 0; i < in.samples.size(); ++i) EXPECT_NEAR(in.samples[i], clipped[i], 1.0f / 32767) << i;

    ASSERT_EQ(WriteAudioFile(dir.File("float.wav"), out, AudioSampleFormat::Float32, &error), S_OK);
    ASSERT_EQ(ReadAudioFile(dir.File("float.wav"), &in, &error), S_OK);
    ASSERT_EQ(in.samples.size(), out.samples.size());
    for (size_t i = 0; i < in.samples.size(); ++i) {
        // NaN is unequal even to itself, so it needs its own test. The infinities compare equal
        // and can take the ordinary branch.
        if (std::isnan(out.samples[i])) EXPECT_TRUE(std::isnan(in.samples[i])) << i;
        else EXPECT_EQ(in.samples[i], out.samples[i]) << i;
    }
    // The equality above accepts 0.0 for -0.0, so the sign of index 7 is checked separately.
    EXPECT_TRUE(std::signbit(in.samples[7]));
}

TEST(AudioFileRead, OtherContainersThatLibsndfileReads)
{
    // Made with libsndfile itself; the reader must not care what it is.
    struct Case {
        const char* name;
        int format;
        float tolerance; // Vorbis is lossy
    } cases[] = {
        {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1.0f / 32767},
        {"in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1.0f / 8388607},
        {"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.1f},
    };
    ScratchDir dir;
    AudioBuffer out = Signal(9000, 2, 48000);
    for (float& v : out.samples) v *= 0.5f; // away from full scale, where lossy coding may clip
    for (const Case& c : cases) {
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = 48000;
        info.format = c.format;
        if (!sf_format_check(&info)) {
            // A non-fatal failure followed by continue, so a libsndfile built without one codec is
            // reported and the other containers are still tested.
            ADD_FAILURE() << "this libsndfile cannot write " << c.name;
            continue;
        }
        std::string path = dir.File(c.name);
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        // The writef call counts frames, not samples: 9000 stereo frames are 18000 floats.
        ASSERT_EQ(sf_writef_float(f, out.samples.data(), 9000), 9000);
        // Closing finishes the file's headers and any encoder output still pending, so it has to
        // come before the read below.
        sf_close(f);

        AudioBuffer in;
        FileError error;
        ASSERT_EQ(ReadAudioFile(path, &in, &error), S_OK) << error.message;
        EXPECT_EQ(in.channels, 2u) << c.name;
        EXPECT_EQ(in.sampleRate, 48000u) << c.name;
        ASSERT_EQ(in.samples.size(), out.samples.size()) << c.name;
        double squared = 0;
        for (size_t i = 0; i < in.samples.size(); ++i)
            squared += (in.samples[i] - out.samples[i]) * (in.samples[i] - out.samples[i]);
        // The bound is on the root mean square error, not the worst sample, because a lossy codec
        // can miss single samples by more while staying close overall.
        EXPECT_LE(std::sqrt(squared / in.samples.size()), c.tolerance) << c.name;
    }
}

TEST(AudioFileStreaming, BlocksOfAnySizeGiveTheSameAudio)
{
    ScratchDir dir;
    AudioBuffer whole = Signal(50000);
    std::string path = dir.File("streamed.wav");
    FileError error;
    {
        // The inner scope destroys the writer before the reader opens the file, so nothing that
        // happens in its destructor can go unnoticed by the comparison.
        CAudioWriter writer;
        ASSERT_EQ(writer.Open(path, 2, 44100, AudioSampleFormat::Float32, &error), S_OK) << error.message;
        size_t at = 0;
        // Sizes on each side of 4096, one single frame, and an empty block that must succeed
        // without effect. Together they are 12302 frames, so the write after the loop supplies the
        // other 37698.
        for (size_t block : {1u, 0u, 4095u, 4096u, 4097u, 13u}) {
            // The offset is in floats while at counts frames, hence the factor of 2 for stereo.
            ASSERT_EQ(writer.Write(whole.samples.data() + at * 2, block, &error), S_OK) << error.message;
            at += block;
        }
        ASSERT_EQ(writer.Write(whole.samples.data() + at * 2, whole.Frames() - at, &error), S_OK);
        EXPECT_EQ(writer.FramesWritten(), 50000);
        EXPECT_FALSE(fs::exists(path)) << "the destination appears only at Commit";
        ASSERT_EQ(writer.Commit(&error), S_OK) << error.message;
    }
    CAudioReader reader;
    ASSERT_EQ(reader.Open(path, &error), S_OK) << error.message;
    EXPECT_EQ(reader.Info().channels, 2u);
    EXPECT_EQ(reader.Info().sampleRate, 44100u);
    EXPECT_EQ(reader.Info().frames, 50000);
    std::vector<float> got;
    // 3001 does not divide 50000, so the loop gets 16 full blocks, a short one of 1984 frames, and
    // then the 0 that ends it.
    std::vector<float> block(2 * 3001);
    size_t n = 0;
    do {
        ASSERT_EQ(reader.Read(block.data(), 3001, &n, &error), S_OK) << error.message;
        // Only the n frames just read are appended; after a short read the rest of the block still
        // holds samples from the previous one.
        got.insert(got.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n * 2));
    } while (n > 0);
    EXPECT_EQ(got, whole.samples);
    ASSERT_EQ(reader.Read(block.data(), 10, &n, &error), S_OK) << "reading past the end stays at the end";
    EXPECT_EQ(n, 0u);
}

// The speaker test voices alsa-utils installs: real mono 16-bit WAV files.
TEST(AudioFileRealFiles, AlsaSoundsRead)
{
    const fs::path folder = "/usr/share/sounds/alsa";
    if (!fs::is_directory(folder)) GTEST_SKIP() << folder << " is absent (apt-get install alsa-utils)";
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".wav") continue;
        ++count;
        std::string name = entry.path().filename().string();
        CAudioReader reader;
        FileError error;
        ASSERT_EQ(reader.Open(entry.path().string(), &error), S_OK) << error.message;
        EXPECT_EQ(reader.Info().channels, 1u) << name;
        EXPECT_EQ(reader.Info().sampleRate, 48000u) << name;
        EXPECT_NE(reader.Info().format.find("16 bit"), std::string::npos) << reader.Info().format;
        reader.Close();

        AudioBuffer audio;
        ASSERT_EQ(ReadAudioFile(entry.path().string(), &audio, &error), S_OK) << error.message;
        EXPECT_GT(audio.Frames(), 24000u) << name; // each voice lasts well over half a second
        float peak = 0;
        for (float v : audio.samples) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.05f) << name;
        EXPECT_LE(peak, 1.0f) << name;
    }
    // Without this, a folder that exists but holds no WAV files would pass with nothing tested.
    EXPECT_GE(count, 5);
}

TEST(AudioFileRead, RefusalsSayWhy)
{
    ScratchDir dir;
    FileError error;
    // The writer accepts three channels, so it can make the file that the reader has to refuse.
    AudioBuffer three = Signal(100, 3);
    std::string threePath = dir.File("three.wav");
    ASSERT_EQ(WriteAudioFile(threePath, three, AudioSampleFormat::Pcm16, &error), S_OK) << error.message;
    std::string text = dir.File("notes.txt");
    {
        // The unnamed stream is destroyed at the end of the statement, so the text is flushed and
        // closed before the file is read.
        std::ofstream(text) << "not audio at all, just some words in a file\n";
    }
    std::string missing = dir.File("missing.wav");

    struct Case {
        const char* name;
        std::string path;
        HRESULT hr;
        const char* words;
    } cases[] = {
        {"three channels", threePath, VFW_E_TYPE_NOT_ACCEPTED, "3 channels; the plug-in takes mono or stereo"},
        {"missing", missing, HRESULT_FILE_NOT_FOUND, "No such file"},
        {"not audio", text, VFW_E_INVALID_FILE_FORMAT, "cannot read"},
        {"folder", dir.path.string(), E_INVALIDARG, "not a regular file"},
    };
    for (const Case& c : cases) {
        // Starts with 3 frames of content, so that a refused read which cleared or partly filled
        // the buffer would show.
        AudioBuffer audio = Signal(3);
        EXPECT_EQ(ReadAudioFile(c.path, &audio, &error), c.hr) << c.name;
        EXPECT_NE(error.message.find(c.words), std::string::npos) << c.name << ": " << error.message;
        EXPECT_NE(error.message.find(c.path), std::string::npos) << c.name << ": " << error.message;
        EXPECT_EQ(audio.Frames(), 3u) << "a refused read leaves the buffer as it was";
    }
    CAudioReader reader;
    // Starts at 7 so the test can tell that a reader which was never opened sets the count to 0
    // instead of leaving it alone.
    size_t got = 7;
    float sample = 0;
    EXPECT_EQ(reader.Read(&sample, 1, &got, &error), E_UNEXPECTED);
    EXPECT_EQ(got, 0u);
}

TEST(AudioFileWrite, OutputIsWholeOrAbsentAndNoTemporaryIsLeft)
{
    ScratchDir dir;
    FileError error;
    std::string path = dir.File("out.wav");

    // Success: only the destination, with the permissions a new file gets.
    ASSERT_EQ(WriteAudioFile(path, Signal(1000), AudioSampleFormat::Pcm24, &error), S_OK) << error.message;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.wav"});
    // The process mask can only be read by setting it, so it is set to 0 and put back at once.
    mode_t mask = umask(0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // With a mask of 022 this is 0644. An output renamed from a temporary that still had
    // owner-only permissions would fail here.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    const std::string before = ReadText(path);

    // Abandoned half way (a writer dropped without Commit): the earlier file
    // is untouched and the temporary gone.
    {
        CAudioWriter writer;
        ASSERT_EQ(writer.Open(path, 2, 44100, AudioSampleFormat::Float32, &error), S_OK);
        AudioBuffer more = Signal(500);
        ASSERT_EQ(writer.Write(more.samples.data(), more.Frames(), &error), S_OK);
        EXPECT_EQ(dir.Names().size(), 2u) << "the temporary sits beside the destination";
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.wav"});
    EXPECT_EQ(ReadText(path), before);

    // Failure at the rename: the destination is a folder.
    fs::create_directory(dir.File("taken.wav"));
    // A file cannot be renamed over a directory, so everything succeeds up to the last step. The
    // temporary must still be removed and the message must name the destination.
    EXPECT_NE(WriteAudioFile(dir.File("taken.wav"), Signal(10), AudioSampleFormat::Float32, &error), S_OK);
    EXPECT_NE(error.message.find("taken.wav"), std::string::npos) << error.message;
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"out.wav", "taken.wav"}));
    EXPECT_TRUE(fs::is_directory(dir.File("taken.wav")));

    // Failure at the start: no such folder, and arguments out of range.
    EXPECT_EQ(WriteAudioFile(dir.File("nofolder/out.wav"), Signal(10), AudioSampleFormat::Float32, &error),
              HRESULT_FILE_NOT_FOUND);
    AudioBuffer ragged = Signal(10);
    // Leaves 19 samples for 2 channels, so the last frame is incomplete.
    ragged.samples.pop_back();
    EXPECT_EQ(WriteAudioFile(dir.File("ragged.wav"), ragged, AudioSampleFormat::Float32, &error), E_INVALIDARG);
    CAudioWriter writer;
    EXPECT_EQ(writer.Open(dir.File("x.wav"), 0, 44100, AudioSampleFormat::Float32, &error), E_INVALIDARG);
    EXPECT_EQ(writer.Open(dir.File("x.wav"), 2, 0, AudioSampleFormat::Float32, &error), E_INVALIDARG);
    // A path that ends in a slash names a folder and leaves no file name to write to.
    EXPECT_EQ(writer.Open(dir.path.string() + "/", 2, 44100, AudioSampleFormat::Float32, &error), E_INVALIDARG);
    // None of the three Open calls above succeeded, so there is nothing to commit. The same writer
    // must still be usable afterwards, as the next Open shows.
    EXPECT_EQ(writer.Commit(&error), E_UNEXPECTED);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"out.wav", "taken.wav"}));

    // More than a WAV header can count is refused before any of it is
    // touched (the buffer here holds one frame only).
    ASSERT_EQ(writer.Open(dir.File("long.wav"), 2, 44100, AudioSampleFormat::Float32, &error), S_OK);
    float frame[2] = {0.25f, -0.25f};
    ASSERT_EQ(writer.Write(frame, 1, &error), S_OK);
    // 2^29 frames x 2 channels x 4 bytes is 2^32 bytes, one more than a 32-bit size field can
    // hold.
    EXPECT_EQ(writer.Write(frame, size_t{1} << 29, &error), E_FAIL);
    EXPECT_NE(error.message.find("4 GiB"), std::string::npos) << error.message;
    // The writer is still in scope, so its destructor has not run yet; Abort has to remove the
    // temporary before the folder is listed.
    writer.Abort();
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"out.wav", "taken.wav"}));
}
