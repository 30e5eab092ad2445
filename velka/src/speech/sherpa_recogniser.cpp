// The offline recogniser of sherpa-onnx with the Whisper model, when the build has the library.
#include "speech/recogniser.hpp"

#include "base/numbers.hpp"
#include "speech/dictation_io.hpp"
#include "speech/sherpa_c_api.hpp"
#include "speech/speech_windows.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velka::app {

namespace {

class SherpaRecogniser final : public Recogniser {
public:
    explicit SherpaRecogniser(const SherpaOnnxOfflineRecognizer* recognizer) : _recognizer(recognizer) {}
    SherpaRecogniser(const SherpaRecogniser&) = delete;
    SherpaRecogniser& operator=(const SherpaRecogniser&) = delete;
    ~SherpaRecogniser() override { SherpaOnnxDestroyOfflineRecognizer(_recognizer); }

    std::string recognise(std::span<const float> window) override {
        const SherpaOnnxOfflineStream* stream = SherpaOnnxCreateOfflineStream(_recognizer);
        if (!stream) throw std::runtime_error("the recogniser could not take the audio");
        // The stream is freed however decoding ends.
        std::unique_ptr<const SherpaOnnxOfflineStream, void (*)(const SherpaOnnxOfflineStream*)> owned(
            stream, SherpaOnnxDestroyOfflineStream);
        SherpaOnnxAcceptWaveformOffline(stream, int32_t(kSpeechRate), window.data(), int32_t(window.size()));
        SherpaOnnxDecodeOfflineStream(_recognizer, stream);
        const SherpaOnnxOfflineRecognizerResult* result = SherpaOnnxGetOfflineStreamResult(stream);
        if (!result) return "";
        std::string text = result->text ? result->text : "";
        SherpaOnnxDestroyOfflineRecognizerResult(result);
        return text;
    }

private:
    const SherpaOnnxOfflineRecognizer* _recognizer;
};

// A token's id as the library reads it: a 32-bit whole number.
bool isTokenId(const std::string& text) {
    const auto id = wholeFromText(text);
    return id && *id >= INT32_MIN && *id <= INT32_MAX;
}

// The library ends the whole process on a tokens file it cannot read, so the file is checked
// by the library's own rules first: each line a token and a whole number (a lone number is the
// space token), and no token twice.
void checkTokensFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("could not read " + path.string());
    std::set<std::string> tokens;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string part; fields >> part;) parts.push_back(part);
        const bool wellFormed = (parts.size() == 1 && isTokenId(parts[0])) ||
                                (parts.size() == 2 && isTokenId(parts[1]));
        const std::string token = parts.size() == 2 ? parts[0] : " ";
        if (!wellFormed || !tokens.insert(token).second)
            throw std::runtime_error("the tokens file " + path.string() + " is damaged at line " + std::to_string(number));
    }
}

std::unique_ptr<Recogniser> loadSherpaWhisper(const std::filesystem::path& folder) {
    const std::string encoder = (folder / std::string(kEncoderFile)).string();
    const std::string decoder = (folder / std::string(kDecoderFile)).string();
    const std::string tokens = (folder / std::string(kTokensFile)).string();
    checkTokensFile(tokens);
    SherpaOnnxOfflineRecognizerConfig config;
    std::memset(&config, 0, sizeof config);
    config.feat_config.sample_rate = int32_t(kSpeechRate);
    config.feat_config.feature_dim = 80;
    config.model_config.whisper.encoder = encoder.c_str();
    config.model_config.whisper.decoder = decoder.c_str();
    config.model_config.whisper.language = "en";
    config.model_config.whisper.task = "transcribe";
    config.model_config.tokens = tokens.c_str();
    config.model_config.num_threads = recogniserThreads(std::thread::hardware_concurrency());
    config.model_config.provider = "cpu";
    config.model_config.model_type = "whisper";
    config.decoding_method = "greedy_search";
    // The library's loader raises the model runtime's own exceptions through its C entry.
    const SherpaOnnxOfflineRecognizer* recognizer = SherpaOnnxCreateOfflineRecognizer(&config);
    if (!recognizer) throw std::runtime_error("the recogniser did not accept the model files in " + folder.string());
    return std::make_unique<SherpaRecogniser>(recognizer);
}

}  // namespace

RecogniserLoader builtInRecogniser() { return loadSherpaWhisper; }

}  // namespace velka::app
