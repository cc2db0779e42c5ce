#pragma once
// Sections of the settings file. Every setting is created with one entry of
// this table as its section; the entry's file name heads the section under
// which the setting's line is written and looked up. The table is shared with
// the audio processor's settings, so most entries are not used here. Entries
// are addressed by index; several share a file name and so share one section
// of the file.
#include <array>

struct SettingsSection {
  const char* name;     // first name
  const char* altName;  // second name, or null when the entry has one name

  // 1 or 2: the names a setting's section record holds when filled from
  // this entry.
  constexpr int NameCount() const { return altName ? 2 : 1; }
  // The name the settings file uses: the second one when present.
  constexpr const char* FileName() const { return altName ? altName : name; }
};

inline constexpr std::array<SettingsSection, 88> SettingsSections{{
    {"User rights", nullptr},  // 0
    {"Quick adjust", nullptr},  // 1
    {"Presets", nullptr},  // 2
    {"Multiple instances", nullptr},  // 3
    {"Web interface", nullptr},  // 4
    {"", nullptr},  // 5: no name
    {"Soundcard - Input", nullptr},  // 6
    {"Soundcard - Input 2", nullptr},  // 7
    {"Soundcard - Normal output", nullptr},  // 8
    {"Low latency output", nullptr},  // 9
    {"Input sound card", nullptr},  // 10
    {"Demodulated output sound card", nullptr},  // 11
    {"FM output sound card", nullptr},  // 12
    {"ASIO", nullptr},  // 13
    {"Varkel Travox Encoder", nullptr},  // 14
    {"Varkel Travox Decoder", nullptr},  // 15
    {"AM Reprocessor", nullptr},  // 16
    {"Travox RDS override", nullptr},  // 17
    {"I/O self test", nullptr},  // 18
    {"Output stream", nullptr},  // 19
    {"Streaming/DAB/HD", "Lossy compression output optimization"},  // 20
    {"ZanvikQelt Configuration", "Tarnwell Configuration"},  // 21
    {"Skin and sizes", nullptr},  // 22
    {"Global processing settings", "Common"},  // 23
    {"Watermarking", nullptr},  // 24
    {"Polling", "Tarnwell Dynamic Settings"},  // 25
    {"Direct soundcard access", "FM Transmitter"},  // 26
    {"Direct soundcard access", nullptr},  // 27
    {"FM SCA", "Side Channels"},  // 28
    {"FM Transmitter", nullptr},  // 29
    {"FM Transmitter", "Common"},  // 30
    {"AM Transmitter", nullptr},  // 31
    {"HD", nullptr},  // 32
    {"BS412", nullptr},  // 33
    {"FM Transmitter", "BS412"},  // 34
    {"BS412", "Singleband Compressor"},  // 35
    {"Composite Clipper", "BS412"},  // 36
    {"FM Analyzer", nullptr},  // 37
    {"Speech Detection", nullptr},  // 38
    {"Natural Dynamics 2", nullptr},  // 39
    {"AGC", "Pre Compressor"},  // 40
    {"AGC Bass (DEPRECATED)", "Pre Compressor Bass"},  // 41
    {"Post Agc Compressor", nullptr},  // 42
    {"Phase Rotator", nullptr},  // 43
    {"Phase Equalizer", nullptr},  // 44
    {"Spectrum Correction", nullptr},  // 45
    {"Spectrum Bass Correction", nullptr},  // 46
    {"Low Level Boost", nullptr},  // 47
    {"Stereo", nullptr},  // 48
    {"Stereo Delay", nullptr},  // 49
    {"Stereo L-R Reverb", nullptr},  // 50
    {"Channel Delay", nullptr},  // 51
    {"Equalizer", nullptr},  // 52
    {"Multiband Compressor", nullptr},  // 53
    {"Multiband Compressor 1", "Multiband Compressor 3"},  // 54
    {"Multiband Compressor 2", "Multiband Compressor 5"},  // 55
    {"Absolute Highs", nullptr},  // 56
    {"Highs Exciter", nullptr},  // 57
    {"Singleband Compressor 2", nullptr},  // 58
    {"Singleband Compressor", nullptr},  // 59
    {"True Bass", nullptr},  // 60
    {"Bass Boost", nullptr},  // 61
    {"Bass Clipper", nullptr},  // 62
    {"Bass Exciter", nullptr},  // 63
    {"Basstardizer", nullptr},  // 64
    {"Bassvorskzer", nullptr},  // 65
    {"Bandpass Filter", "Output Filter"},  // 66
    {"Final Limiter", nullptr},  // 67
    {"Clipper", "Common"},  // 68
    {"Clipper", "Lossy compression output optimization"},  // 69
    {"Delossifier", nullptr},  // 70
    {"Linewarm", nullptr},  // 71
    {"DeReverb", nullptr},  // 72
    {"Noise Gate", nullptr},  // 73
    {"FM Hiss", nullptr},  // 74
    {"PNR", nullptr},  // 75
    {"Declipper", nullptr},  // 76
    {"Dequantizer", nullptr},  // 77
    {"Microphone", nullptr},  // 78
    {"Microphone - Dehummer", nullptr},  // 79
    {"Microphone - DeReverb", nullptr},  // 80
    {"Microphone - Noise gate", nullptr},  // 81
    {"Microphone - AGC", nullptr},  // 82
    {"Microphone - Multiband compressor", nullptr},  // 83
    {"Microphone - Singleband Compressor", nullptr},  // 84
    {"Relay", nullptr},  // 85
    {"Preset info", nullptr},  // 86
    {"Recent presets", nullptr},  // 87
}};

// The entries this program's settings use, and the one its settings loader
// reads the file's software version from.
inline constexpr int kSectionUserRights = 0;
inline constexpr int kSectionWebInterface = 4;
inline constexpr int kSectionDemodulatedOutput = 11;
inline constexpr int kSectionFmOutput = 12;
inline constexpr int kSectionDecoder = 15;
inline constexpr int kSectionRdsOverride = 17;
inline constexpr int kSectionPresetInfo = 86;
