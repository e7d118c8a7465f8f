// The host's own WAV code (the Windows build's audio files) against
// libsndfile (the Linux build's): the writer must give the very bytes
// libsndfile gives for every output format, and the reader the very floats
// libsndfile reads, so that a render is the same file on both builds.
#include "host/files/WavFile.h"
#include "host/files/AudioFile.h"

#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

namespace {

// Reads the whole file in binary mode, so no line-end conversion can hide or invent a difference.
// A file that cannot be opened gives an empty vector rather than an error.
std::vector<char> Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Values where a conversion could round or clip differently: the ends of
// the range and beyond, halfway points between PCM steps at both widths,
// NaN, infinities, tiny and signed zeros, then noise.
std::vector<float> Awkward()
{
    std::vector<float> v = {0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            1.5f,
                            -1.5f,
                            0.99999f,
                            -0.99999f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            1e-30f,
                            -1e-30f};
    // The scales are 2^15 and 2^23, the full scale of 16-bit and 24-bit PCM. With k = 1 and half =
    // 0.5 the value is 1.5 / 32768, exactly between steps 1 and 2; with k = 32767 and half = 1.5
    // it is 32768.5 / 32768, just above full scale.
    for (float scale : {32768.0f, 8388608.0f})
        for (int k : {0, 1, 2, 3, 100, 32766, 32767})
            for (float half : {0.5f, 1.5f, 0.25f, 0.75f}) {
                v.push_back((float(k) + half) / scale);
                v.push_back(-(float(k) + half) / scale);
            }
    // The fixed seed repeats the same noise on each run, and the range of 1.2 leaves part of it
    // beyond full scale so that clipping is exercised too.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> any(-1.2f, 1.2f);
    for (int i = 0; i < 5000; ++i) v.push_back(any(random));
    // An even count splits into whole stereo frames. The values so far are 13 + 112 + 5000 = 5125,
    // so one more is added here.
    if (v.size() % 2) v.push_back(0.25f);
    return v;
}

} // namespace

TEST(WavFile, WriterGivesLibsndfilesBytesInEveryFormat)
{
    testsupport::CScratchDir dir("wavfile");
    const std::vector<float> samples = Awkward();
    for (AudioSampleFormat format : {AudioSampleFormat::Float32, AudioSampleFormat::Float64, AudioSampleFormat::Pcm8,
                                     AudioSampleFormat::Pcm16, AudioSampleFormat::Pcm24, AudioSampleFormat::Pcm32})
        for (DWORD channels : {1u, 2u}) {
            // Format and channel count both go into the name, so no pass overwrites the files of
            // another in the shared folder.
            const std::string name = std::string(AudioSampleFormatName(format)) + "-" + std::to_string(channels);
            FileError error;
            CAudioWriter reference;
            ASSERT_EQ(S_OK, reference.Open(dir.File(name + "-sndfile.wav"), channels, 48000, format, &error));
            CWavWriter own;
            ASSERT_EQ(S_OK, own.Open(dir.File(name + "-own.wav"), channels, 48000, format, &error));
            // In two parts, so that streaming is covered as well.
            const size_t frames = samples.size() / channels;
            // The first pass writes a third of the frames, the second the rest. In stereo, 5126
            // samples are 2563 frames, written as 854 and then 1709.
            for (size_t start : {size_t{0}, frames / 3}) {
                const size_t n = start == 0 ? frames / 3 : frames - frames / 3;
                ASSERT_EQ(S_OK, reference.Write(samples.data() + start * channels, n, &error));
                ASSERT_EQ(S_OK, own.Write(samples.data() + start * channels, n, &error));
            }
            // The files are read back only after both commits, so the comparison covers the
            // finished files, header included.
            ASSERT_EQ(S_OK, reference.Commit(&error));
            ASSERT_EQ(S_OK, own.Commit(&error)) << error.message;
            const std::vector<char> a = Bytes(dir.File(name + "-sndfile.wav"));
            const std::vector<char> b = Bytes(dir.File(name + "-own.wav"));
            // This has to stop the test on a mismatch, because the scan below is bounded by
            // a.size() alone and indexes b with it.
            ASSERT_EQ(a.size(), b.size()) << name;
            size_t first = 0;
            while (first < a.size() && a[first] == b[first]) ++first;
            EXPECT_EQ(first, a.size()) << name << ": first different byte at " << first;
        }
}

// libsndfile writes each input file, then both readers read it in full, so neither of our writers
// has a part in the result.
TEST(WavFile, ReaderGivesLibsndfilesSamples)
{
    testsupport::CScratchDir dir("wavfile");
    const std::vector<float> samples = Awkward();
    struct Case {
        const char* name;
        int format;
    };
    const Case cases[] = {
        {"pcm8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
        {"pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"pcm32", SF_FORMAT_WAV | SF_FORMAT_PCM_32},
        {"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
        {"extensible pcm16", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16},
        {"extensible float", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},
    };
    for (const Case& c : cases)
        for (int channels : {1, 2}) {
            const std::string path = dir.File(std::string(c.name) + std::to_string(channels) + ".wav");
            SF_INFO info{};
            info.channels = channels;
            info.samplerate = 22050;
            info.format = c.format;
            SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
            ASSERT_NE(nullptr, f) << c.name;
            // With clipping on, libsndfile holds a float at the integer limits when converting it
            // to PCM, instead of letting full scale overflow.
            sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
            std::vector<float> clean = samples;
            // NaN needs its own case: fmin and fmax ignore a NaN operand, so the clamp alone would
            // turn it into 1. Infinities and values such as 1.5 end at plus or minus 1.
            for (float& v : clean) v = std::isnan(v) ? 0.0f : std::fmax(-1.0f, std::fmin(1.0f, v));
            sf_writef_float(f, clean.data(), static_cast<sf_count_t>(clean.size() / channels));
            sf_close(f);

            FileError error;
            CAudioReader reference;
            ASSERT_EQ(S_OK, reference.Open(path, &error));
            CWavReader own;
            ASSERT_EQ(S_OK, own.Open(path, &error)) << c.name << ": " << error.message;
            EXPECT_EQ(DWORD(channels), own.Channels());
            EXPECT_EQ(22050u, own.SampleRate());
            EXPECT_EQ(reference.Info().frames, own.Frames());
            // The 1000 spare frames are needed because each Read may fill 1000 frames from the
            // current position. In mono the last call starts at frame 5126 and asks for up to
            // frame 6126, which is the buffer's exact end.
            std::vector<float> a(clean.size() + 1000 * channels), b(clean.size() + 1000 * channels);
            size_t gotA = 0, gotB = 0, n = 0;
            do {
                ASSERT_EQ(S_OK, reference.Read(a.data() + gotA * channels, 1000, &n, &error));
                gotA += n;
            } while (n > 0);
            // A short count does not end the loop; only a successful Read of 0 frames does. The
            // position advances by what was delivered, not by what was asked for.
            do {
                ASSERT_EQ(S_OK, own.Read(b.data() + gotB * channels, 1000, &n, &error));
                gotB += n;
            } while (n > 0);
            ASSERT_EQ(gotA, gotB) << c.name;
            // Comparing the bytes is stricter than comparing floats, since 0.0 and -0.0 count as
            // different here.
            EXPECT_EQ(0, std::memcmp(a.data(), b.data(), gotA * channels * sizeof(float))) << c.name;
        }
}

// One reader object is used for all four refusals, so Open must also cope with being called again
// after it has failed.
TEST(WavFile, ReaderRefusesWhatIsNoPlugInInput)
{
    testsupport::CScratchDir dir("wavfile");
    FileError error;
    CWavReader reader;
    EXPECT_EQ(HRESULT_FILE_NOT_FOUND, reader.Open(dir.File("missing.wav"), &error));
    const std::string text = dir.File("text.wav");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the reader opens it.
    std::ofstream(text) << "not audio at all";
    EXPECT_EQ(VFW_E_INVALID_FILE_FORMAT, reader.Open(text, &error));
    SF_INFO info{};
    // Three channels make a well-formed file that libsndfile writes without complaint, so the
    // refusal has a code of its own, apart from the one for broken files.
    info.channels = 3;
    info.samplerate = 8000;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const std::string three = dir.File("three.wav");
    SNDFILE* f = sf_open(three.c_str(), SFM_WRITE, &info);
    ASSERT_NE(nullptr, f);
    const short frame[3] = {1, 2, 3};
    sf_writef_short(f, frame, 1);
    sf_close(f);
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, reader.Open(three, &error));
    // A header cut off before its data chunk.
    std::vector<char> bytes = Bytes(three);
    // Thirty bytes hold the 12-byte RIFF header, the 8-byte fmt chunk header and 10 bytes of the
    // fmt body, so the cut falls inside the format description.
    bytes.resize(30);
    const std::string cut = dir.File("cut.wav");
    std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    EXPECT_EQ(VFW_E_INVALID_FILE_FORMAT, reader.Open(cut, &error));
}
