// The two alarm sounds: the player takes plain PCM WAV, so a file in another encoding, an empty
// data chunk or a silent one would leave a prompt without its sound and nobody would notice.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

const std::string kDataDir = ORVANEL_DATA_DIR;

std::uint32_t Le(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | std::uint8_t(b[at + i]);
    return v;
}

struct Wav {
    int format = 0, channels = 0, rate = 0, bits = 0;
    std::string samples;  // the data chunk
};

// Walks the RIFF chunks; fails the test on any structural fault.
void ParseWav(const std::string& b, Wav& wav) {
    ASSERT_GE(b.size(), 44u);
    ASSERT_EQ(b.substr(0, 4), "RIFF");
    ASSERT_EQ(b.substr(8, 4), "WAVE");
    ASSERT_EQ(Le(b, 4, 4), b.size() - 8) << "RIFF size does not match the file";
    bool haveFormat = false, haveData = false;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        std::string id = b.substr(at, 4);
        std::size_t size = Le(b, at + 4, 4);
        ASSERT_LE(at + 8 + size, b.size()) << "chunk " << id << " runs past the end";
        if (id == "fmt ") {
            ASSERT_GE(size, 16u);
            wav.format = int(Le(b, at + 8, 2));
            wav.channels = int(Le(b, at + 10, 2));
            wav.rate = int(Le(b, at + 12, 4));
            wav.bits = int(Le(b, at + 22, 2));
            haveFormat = true;
        } else if (id == "data") {
            ASSERT_TRUE(haveFormat) << "data before fmt";
            wav.samples = b.substr(at + 8, size);
            haveData = true;
        }
        at += 8 + size + (size & 1);
    }
    ASSERT_TRUE(haveFormat && haveData);
}

class SoundFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(SoundFiles, ArePlainShortAudiblePcm) {
    std::ifstream in(kDataDir + GetParam(), std::ios::binary);
    ASSERT_TRUE(in) << GetParam() << " is missing (the name is case-sensitive)";
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Wav wav;
    ASSERT_NO_FATAL_FAILURE(ParseWav(bytes, wav));
    EXPECT_EQ(wav.format, 1) << "not PCM";
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.rate, 22050);
    ASSERT_EQ(wav.bits, 16);
    ASSERT_EQ(wav.samples.size() % 2, 0u);

    double seconds = double(wav.samples.size() / 2) / wav.rate;
    EXPECT_GE(seconds, 0.2);
    EXPECT_LE(seconds, 1.0);

    int peak = 0;
    for (std::size_t i = 0; i < wav.samples.size(); i += 2) {
        peak = std::max(peak, std::abs(int(std::int16_t(Le(wav.samples, i, 2)))));
    }
    EXPECT_GT(peak, 32767 / 8) << "too quiet to hear";
    EXPECT_LT(peak, 32767) << "clipped";
    // Starting and ending at rest keeps the speaker from clicking.
    EXPECT_LT(std::abs(int(std::int16_t(Le(wav.samples, 0, 2)))), 512);
    EXPECT_LT(std::abs(int(std::int16_t(Le(wav.samples, wav.samples.size() - 2, 2)))), 512);
}

INSTANTIATE_TEST_SUITE_P(
    Shipped, SoundFiles, ::testing::Values("open.wav", "Close.wav"), [](const auto& info) {
        return std::string(info.param).substr(0, std::string(info.param).find('.'));
    });

}  // namespace
