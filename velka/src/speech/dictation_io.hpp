#pragma once
// The dictation model on disk and its one fetch: where it lives, when it is complete, the
// download of its archive and the unpacking of the three files dictation needs.

#include <QFuture>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velka::app {

inline constexpr std::string_view kModelName = "sherpa-onnx-whisper-base.en";
inline constexpr std::string_view kEncoderFile = "base.en-encoder.int8.onnx";
inline constexpr std::string_view kDecoderFile = "base.en-decoder.int8.onnx";
inline constexpr std::string_view kTokensFile = "base.en-tokens.txt";
inline constexpr std::string_view kReadyMarker = ".ready";
// The recogniser project's published archive of the model.
inline constexpr std::string_view kModelArchiveAddress =
    "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-whisper-base.en.tar.bz2";

// How much the model's fetch may take on the way to the three files. The files come to about
// 161 MB (the decoder 131 MB); the published archive also holds the model unquantised (some
// 290 MB more), so it unpacks to about 455 MB. A download, an unpacking or a file beyond these
// is not the model: it is stopped before it fills the disk.
inline constexpr std::int64_t kModelBytes = 160 * 1'048'576;
struct ModelLimits {
    // The archive as downloaded.
    std::int64_t download = 6 * kModelBytes;
    // The archive once decompressed (the tar file).
    std::int64_t unpacked = 6 * kModelBytes;
    // Each of the three files kept.
    std::int64_t entry = kModelBytes;
};

// A failure of the model's fetch that already says what went wrong in the person's words.
class DictationFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A start stopped before it was done; never shown to anyone.
class DictationCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "the dictation was stopped"; }
};

// A failure's text without a leading "Exception: ", as dictation's sentences quote it.
std::string plainFailureText(std::exception_ptr failure);

// "models/sherpa-onnx-whisper-base.en" under the per-user application support folder.
std::filesystem::path modelFolderIn(const std::filesystem::path& supportFolder);
// The marker is there and each of the three model files is there and not empty.
bool modelComplete(const std::filesystem::path& modelFolder);

// Unpacks the bzip2-compressed tar `download` into `modelFolder`: the three model files by
// their base names, replacing what was there; everything else is skipped. Blocks: called on a
// worker thread. Throws a DictationFailure naming the missing files, in the order encoder,
// decoder, tokens, when any is not in the archive, or saying which limit was passed; a failed
// unpacking leaves nothing of its own behind and the model folder as it was.
void unpackModel(const std::filesystem::path& download, const std::filesystem::path& modelFolder,
                 const ModelLimits& limits = {});

struct ModelFetch {
    std::filesystem::path modelFolder;
    // The archive's address: https, or http only to this machine (for tests).
    QUrl address;
    std::function<void(QString)> progress;
    // Asked after each piece of the download; true ends the fetch with DictationCancelled.
    std::function<bool()> cancelled;
    ModelLimits limits;
};

// Downloads the archive next to the model folder, unpacks it on a short-lived thread and
// writes the marker, on the calling thread's event loop; the model folder is the result. The
// download file is gone afterwards, whatever happened. Fails with DictationCancelled, a
// DictationFailure, or "the dictation model could not be fetched: " and the reason.
QFuture<std::filesystem::path> fetchModel(ModelFetch fetch);

}  // namespace velka::app
