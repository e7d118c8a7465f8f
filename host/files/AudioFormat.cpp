// Output types and encodings, checked against the linked libsndfile.
#include "host/files/AudioFormat.h"

#include <sndfile.h>

#include <cctype>
#include <cstring>

namespace {

// Turns the user's words for file types and encodings into table rows, and those rows into
// libsndfile format numbers. Two constant tables hold the facts and every lookup walks them from
// the top, so row order decides both matches and the wording of messages. Parsing first reduces a
// word or extension to a row's own name, and later calls find the row by that exact name. Which
// types exist and which encodings fit them is asked of libsndfile on each call, and nothing is
// cached.
struct TypeWord {
    const char* name;
    const char* extensions; // blank-separated, the name first
    int major;
    // The encoding used when none is asked for. It also tells the opus row from the ogg row, which
    // share one major number.
    AudioSampleFormat standard;
    bool limit32; // sizes in the header are 32-bit
    // Written whole where the file cannot seek back (libsndfile's FLAC and
    // MP3 writers then leave streams that decoders refuse or cut short).
    bool streams;
};

// The types users meet; libsndfile's rarer ones are left out of the words.
constexpr TypeWord kTypes[] = {
    {"wav", "wav wave", SF_FORMAT_WAV, AudioSampleFormat::Float32, true, true},
    {"flac", "flac", SF_FORMAT_FLAC, AudioSampleFormat::Pcm24, false, false},
    {"ogg", "ogg oga", SF_FORMAT_OGG, AudioSampleFormat::Vorbis, false, true},
    {"opus", "opus", SF_FORMAT_OGG, AudioSampleFormat::Opus, false, true},
    {"mp3", "mp3", SF_FORMAT_MPEG, AudioSampleFormat::Mp3, false, false},
    {"aiff", "aiff aif aifc", SF_FORMAT_AIFF, AudioSampleFormat::Float32, true, false},
    {"au", "au snd", SF_FORMAT_AU, AudioSampleFormat::Float32, true, true},
    {"caf", "caf", SF_FORMAT_CAF, AudioSampleFormat::Float32, false, false},
    {"w64", "w64", SF_FORMAT_W64, AudioSampleFormat::Float32, false, false},
    {"rf64", "rf64", SF_FORMAT_RF64, AudioSampleFormat::Float32, false, false},
};

// One encoding the user can name. A zero in `subtypes` fills an unused place, and a zero in
// `onlyIn` means no container is ruled out here.
struct SampleWord {
    const char* name;
    AudioSampleFormat format;
    int subtypes[2]; // tried in order: 8-bit PCM is signed in some types, unsigned in others
    // 0 for the lossy codecs, whose samples have no fixed size.
    int bytes;
    bool clips;
    // The lossy codecs go in their own containers only (libsndfile's check
    // takes MP3 in WAV, but its writer does not).
    int onlyIn;
};

// The first row doubles as the fallback of SampleOf, so float has to stay on top.
constexpr SampleWord kSamples[] = {
    {"float", AudioSampleFormat::Float32, {SF_FORMAT_FLOAT, 0}, 4, false, 0},
    {"double", AudioSampleFormat::Float64, {SF_FORMAT_DOUBLE, 0}, 8, false, 0},
    {"pcm8", AudioSampleFormat::Pcm8, {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8}, 1, true, 0},
    {"pcm16", AudioSampleFormat::Pcm16, {SF_FORMAT_PCM_16, 0}, 2, true, 0},
    {"pcm24", AudioSampleFormat::Pcm24, {SF_FORMAT_PCM_24, 0}, 3, true, 0},
    {"pcm32", AudioSampleFormat::Pcm32, {SF_FORMAT_PCM_32, 0}, 4, true, 0},
    {"vorbis", AudioSampleFormat::Vorbis, {SF_FORMAT_VORBIS, 0}, 0, true, SF_FORMAT_OGG},
    {"opus", AudioSampleFormat::Opus, {SF_FORMAT_OPUS, 0}, 0, true, SF_FORMAT_OGG},
    {"mp3", AudioSampleFormat::Mp3, {SF_FORMAT_MPEG_LAYER_III, 0}, 0, true, SF_FORMAT_MPEG},
};

std::string Lower(const std::string& text)
{
    std::string out = text;
    // tolower is undefined for negative values other than EOF, and a plain char above 0x7F may be
    // negative, hence the cast to unsigned char first.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

const SampleWord& SampleOf(AudioSampleFormat format)
{
    for (const SampleWord& s : kSamples)
        if (s.format == format) return s;
    // Reached only for an enum value without a row, so a new encoding needs its row here or it
    // passes for float.
    return kSamples[0];
}

// Matches the row's name exactly, with no change of case and no extensions: "aiff" is found,
// "AIFF" and "aif" are not. Callers pass what ParseAudioFileType or AudioFileTypeOfPath stored.
const TypeWord* TypeNamed(const std::string& name)
{
    for (const TypeWord& t : kTypes)
        if (name == t.name) return &t;
    return nullptr;
}

// Walks the major formats the linked library reports. `count` starts at 0, so if the query fills
// in nothing, no type is offered.
bool Offered(const TypeWord& t)
{
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        // The field works both ways: it goes in as an index and comes back as the format number,
        // so it must be set anew on each round.
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.format == t.major) return true;
    }
    return false;
}

// The extension's words, one by one.
bool HasWord(const char* list, const std::string& word)
{
    const size_t n = word.size();
    for (const char* p = list; *p;) {
        const char* end = std::strchr(p, ' ');
        const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        // Lengths are compared first so that only whole words match: in "aiff aif aifc" the word
        // "aif" passes over "aiff" and matches the second entry. An empty word matches nothing, as
        // the lists have no doubled blanks.
        if (len == n && word.compare(0, n, p, len) == 0) return true;
        if (!end) break;
        p = end + 1;
    }
    return false;
}

// Takes a lower-case word. A type the library lacks is treated like an unknown one, so callers
// need no separate check.
const TypeWord* TypeFor(const std::string& word)
{
    for (const TypeWord& t : kTypes)
        if (HasWord(t.extensions, word) && Offered(t)) return &t;
    return nullptr;
}

std::string Joined(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : ", ") + w;
    return out;
}

// Gives the complete format number, major type and subtype combined, or 0 when the type cannot
// hold the encoding at this channel count and rate.
int FirstValidSubtype(const TypeWord& t, const SampleWord& s, DWORD channels, DWORD rate)
{
    // Ogg and opus have the same major number, so libsndfile alone would accept Vorbis for an opus
    // file. The reverse is allowed: type ogg takes the opus encoding.
    if (t.standard == AudioSampleFormat::Opus && s.format != AudioSampleFormat::Opus) return 0;
    if (s.onlyIn != 0 && s.onlyIn != t.major) return 0;
    // For pcm8 in WAV the signed subtype is refused and the unsigned one is returned; AIFF already
    // accepts the signed one.
    for (int sub : s.subtypes) {
        if (sub == 0) continue;
        SF_INFO info{};
        info.channels = static_cast<int>(channels);
        info.samplerate = static_cast<int>(rate);
        info.format = t.major | sub;
        if (sf_format_check(&info)) return info.format;
    }
    return 0;
}

} // namespace

// `*out` is written only on a match, so a caller's earlier value survives a refusal.
HRESULT ParseAudioSampleFormat(const std::string& text, AudioSampleFormat* out, FileError* error)
{
    if (!out) return hostfiles::Fail(error, E_POINTER, "no place for the format");
    const std::string word = Lower(text);
    for (const SampleWord& s : kSamples) {
        if (word == s.name) {
            *out = s.format;
            return S_OK;
        }
    }
    return hostfiles::Fail(error, E_INVALIDARG,
                           "unknown output format '" + text + "': use " + AudioSampleFormatNames());
}

// The name is a string literal from the table, so the pointer stays valid and must not be freed.
const char* AudioSampleFormatName(AudioSampleFormat format)
{
    return SampleOf(format).name;
}

std::string AudioSampleFormatNames()
{
    std::vector<std::string> names;
    for (const SampleWord& s : kSamples) names.push_back(s.name);
    return Joined(names);
}

bool AudioSampleFormatClips(AudioSampleFormat format)
{
    return SampleOf(format).clips;
}

std::vector<std::string> AudioFileTypes()
{
    std::vector<std::string> names;
    for (const TypeWord& t : kTypes)
        if (Offered(t)) names.push_back(t.name);
    return names;
}

std::string AudioFileTypeNames()
{
    return Joined(AudioFileTypes());
}

// Stores the row's name instead of the user's word, so "AIF" becomes "aiff" and TypeNamed can find
// it later. `type` must point to a string and is left alone on failure.
HRESULT ParseAudioFileType(const std::string& text, std::string* type, FileError* error)
{
    const TypeWord* t = TypeFor(Lower(text));
    if (t == nullptr)
        return hostfiles::Fail(error, E_INVALIDARG, "unknown file type '" + text + "': use " + AudioFileTypeNames());
    *type = t->name;
    return S_OK;
}

bool AudioFileTypeOfPath(const std::string& path, std::string* type)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // The dot must lie in the last path component and have something after it: "takes.wav/mix" and
    // "mix." have no extension, while "dir/.wav" counts as wav.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size()) return false;
    const TypeWord* t = TypeFor(Lower(path.substr(dot + 1)));
    if (t == nullptr) return false;
    *type = t->name;
    return true;
}

AudioSampleFormat DefaultSampleFormat(const std::string& type)
{
    const TypeWord* t = TypeNamed(type);
    // An unknown type gets float, the same default as AudioOutputFormat.
    return t ? t->standard : AudioSampleFormat::Float32;
}

HRESULT CheckAudioOutputFormat(const AudioOutputFormat& format, DWORD channels, DWORD sampleRate, FileError* error)
{
    const TypeWord* t = TypeNamed(format.type);
    if (t == nullptr || !Offered(*t))
        return hostfiles::Fail(error, E_INVALIDARG,
                               "unknown file type '" + format.type + "': use " + AudioFileTypeNames());
    if (FirstValidSubtype(*t, SampleOf(format.sample), channels, sampleRate) != 0) return S_OK;
    // Only a refusal gets here. Every encoding is tried at the same layout, so the message lists
    // what would work for this channel count and rate, not for the type in general.
    std::vector<std::string> taken;
    for (const SampleWord& s : kSamples)
        if (FirstValidSubtype(*t, s, channels, sampleRate) != 0) taken.push_back(s.name);
    std::string layout = std::to_string(channels) + (channels == 1 ? " channel" : " channels") + " at " +
                         std::to_string(sampleRate) + " Hz";
    return hostfiles::Fail(
        error, E_INVALIDARG,
        std::string("a ") + t->name + " file cannot hold " + AudioSampleFormatName(format.sample) + " samples (" +
            layout + "); " +
            (taken.empty() ? std::string("it takes no encoding at this layout") : "it takes " + Joined(taken)));
}

namespace hostfiles {

// Runs the same search as CheckAudioOutputFormat, so a format accepted there gets a nonzero number
// here if layout and encoding are unchanged.
int SndfileFormat(const AudioOutputFormat& format, DWORD channels, DWORD sampleRate)
{
    const TypeWord* t = TypeNamed(format.type);
    return t ? FirstValidSubtype(*t, SampleOf(format.sample), channels, sampleRate) : 0;
}

bool HasFourGigabyteLimit(const std::string& type)
{
    const TypeWord* t = TypeNamed(type);
    return t && t->limit32;
}

// Callers that multiply or divide by this must handle the 0 of the lossy codecs.
int BytesPerSample(AudioSampleFormat format)
{
    return SampleOf(format).bytes;
}

bool WritesToStream(const std::string& type)
{
    const TypeWord* t = TypeNamed(type);
    return t && t->streams;
}

std::string StreamingTypeNames()
{
    std::vector<std::string> names;
    // Both conditions count: the table knows which types can do without seeking, the library which
    // ones it has.
    for (const TypeWord& t : kTypes)
        if (t.streams && Offered(t)) names.push_back(t.name);
    return Joined(names);
}

} // namespace hostfiles
