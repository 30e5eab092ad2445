/*
 * Fetches the speech model archive, unpacks it and puts its three files into the model folder.
 * fetchModel starts a ModelDownload, which writes the archive to a partial file beside that folder
 * as chunks arrive, then runs unpackModel on a thread of its own. That goes through a temporary
 * tar and pending files before the renames, and the ready marker, which modelComplete looks for,
 * is written last. Sizes are checked against limits while downloading, decompressing and
 * extracting, and a failure in these steps ends up in the returned future.
 */
#include "speech/dictation_io.hpp"

#include "base/clock.hpp"
#include "base/failure.hpp"
#include "base/iso_time.hpp"
#include "client/cloud_http.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QThread>

#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace velka::app {

namespace fs = std::filesystem;

namespace {

// The order is shared: the found flags and the pending files are matched to these names by index.
constexpr std::array<std::string_view, 3> kModelFiles = {kEncoderFile, kDecoderFile, kTokensFile};
constexpr std::string_view kArchiveName = "sherpa-onnx-whisper-base.en.tar.bz2";
constexpr qint64 kTenMebibytes = 10'485'760;
constexpr qint64 kMebibyte = 1'048'576;
// A download that brings nothing for this long has stalled.
constexpr int kSilentDownloadMs = 60'000;

// Owns a libarchive handle and frees it however the scope ends; copying is off because two owners
// would free it twice.
struct ArchiveReader {
    archive* handle = archive_read_new();
    ArchiveReader() = default;
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;
    ~ArchiveReader() { archive_read_free(handle); }

    [[noreturn]] void fail(std::string_view doing) const {
        const char* reason = archive_error_string(handle);
        throw std::runtime_error(std::string(doing) + ": " + (reason ? reason : "the archive is damaged"));
    }
};

// A size as the failures name it.
std::string sizeText(std::int64_t bytes) {
    // Divides down to whole units: 1,572,864 bytes read as 1 MB, and 1,023 as 1023 bytes.
    if (bytes >= kMebibyte) return std::to_string(bytes / kMebibyte) + " MB";
    if (bytes >= 1024) return std::to_string(bytes / 1024) + " KB";
    return std::to_string(bytes) + " bytes";
}

// Copies the current entry's data to `to`, at most `limit` bytes of it; more fails with `tooLarge`.
void copyEntry(ArchiveReader& reader, const fs::path& to, std::int64_t limit, const std::string& tooLarge) {
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("could not write " + to.string());
    std::array<char, 65536> buffer;
    std::int64_t copied = 0;
    for (;;) {
        const la_ssize_t n = archive_read_data(reader.handle, buffer.data(), buffer.size());
        if (n < 0) reader.fail("could not read the archive");
        if (n == 0) break;
        copied += n;
        // Checked before the write, so no byte past the limit goes to the file. With a limit of
        // 100,000, a first block of 65,536 is written and a second full one makes 131,072 and
        // fails; exactly 100,000 passes.
        if (copied > limit) throw DictationFailure(tooLarge);
        out.write(buffer.data(), n);
        if (!out) throw std::runtime_error("could not write " + to.string());
    }
    // Closing flushes what the stream still buffers, so a full disk may show only here.
    out.close();
    if (!out) throw std::runtime_error("could not write " + to.string());
}

// Undoes only the bzip2 layer: the raw format presents the whole decompressed stream as one entry,
// so a single header is read and the limit counts the entire tar, unwanted entries included.
void decompress(const fs::path& download, const fs::path& tar, std::int64_t limit) {
    ArchiveReader reader;
    archive_read_support_filter_bzip2(reader.handle);
    archive_read_support_format_raw(reader.handle);
    if (archive_read_open_filename(reader.handle, download.c_str(), 65536) != ARCHIVE_OK)
        reader.fail("could not open the download");
    archive_entry* entry = nullptr;
    if (archive_read_next_header(reader.handle, &entry) != ARCHIVE_OK) reader.fail("could not decompress the download");
    // A few hundred bytes of bzip2 can stand for gigabytes.
    copyEntry(reader, tar, limit,
              "the dictation model archive unpacks to more than " + sizeText(limit) + ", more than the model needs");
}

// Where a model file is written until the whole archive was read.
fs::path pendingFile(const fs::path& folder, std::string_view name) { return folder / (std::string(name) + ".part"); }

// The three model files found in the tar archive, written into the folder under their pending
// names (`pendingFile`).
std::array<bool, 3> extractModelFiles(const fs::path& tar, const fs::path& folder, std::int64_t limit) {
    std::array<bool, 3> found{};
    ArchiveReader reader;
    archive_read_support_format_tar(reader.handle);
    if (archive_read_open_filename(reader.handle, tar.c_str(), 65536) != ARCHIVE_OK)
        reader.fail("could not open the archive");
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.handle, &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) reader.fail("could not read the archive");
        const char* path = archive_entry_pathname(entry);
        // Only the last part of the path is compared and used, so an entry's directories do not
        // decide where it is written.
        const std::string base = path ? fs::path(path).filename().string() : std::string();
        std::size_t which = kModelFiles.size();
        for (std::size_t i = 0; i < kModelFiles.size(); ++i)
            if (base == kModelFiles[i]) which = i;
        // Skipping needs no read: libarchive passes over an entry's unread data at the next
        // header. The type check leaves out links and folders with a matching name.
        if (which == kModelFiles.size() || archive_entry_filetype(entry) != AE_IFREG) continue;
        const std::string tooLarge =
            "the dictation model archive's " + base + " is larger than " + sizeText(limit) + ", more than the model needs";
        // The header may say so at once; what is read is counted either way.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > limit) throw DictationFailure(tooLarge);
        copyEntry(reader, pendingFile(folder, base), limit, tooLarge);
        found[which] = true;
    }
    return found;
}

// Removes the file when the scope ends, however it ends.
struct RemovedAtEnd {
    fs::path path;
    // A file that was never made or was renamed away is no error here, and a destructor must not
    // throw, so the outcome is ignored.
    ~RemovedAtEnd() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

// One download of the archive, from the request to the marker; deletes itself when done.
class ModelDownload final : public QObject {
public:
    ModelDownload(ModelFetch fetch, std::shared_ptr<QPromise<fs::path>> promise)
        : _fetch(std::move(fetch)), _promise(std::move(promise)) {}

    void begin() {
        try {
            fs::create_directories(_fetch.modelFolder);
            // Beside the model folder and not in it: with the support folder /data, this is
            // /data/models/ followed by the archive name and .part, and the tar made from it adds
            // .tar.
            _download = _fetch.modelFolder.parent_path() / (std::string(kArchiveName) + ".part");
            say(QStringLiteral("getting the dictation model"));
            const QUrl& address = _fetch.address;
            const bool allowed = address.scheme() == QLatin1String("https") ||
                                 (address.scheme() == QLatin1String("http") && isLoopbackHost(address.host().toStdString()));
            if (!address.isValid() || !allowed)
                throw std::runtime_error("its address " + address.toString().toStdString() + " is not an https address");
            _file.setFileName(QString::fromStdString(_download.string()));
            if (!_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw std::runtime_error("could not write " + _download.string() + ": " + _file.errorString().toStdString());
            _http = new QNetworkAccessManager(this);
            QNetworkRequest request(address);
            request.setTransferTimeout(kSilentDownloadMs);
            _reply = _http->get(request);
            // Read no further ahead than this, so a slow disk holds the download back rather
            // than filling memory, and progress comes in steps of at most this much.
            _reply->setReadBufferSize(kMebibyte);
            connect(_reply, &QNetworkReply::readyRead, this, [this] { guarded([this] { takeChunk(); }); });
            connect(_reply, &QNetworkReply::finished, this, [this] { guarded([this] { onFinished(); }); });
        } catch (...) {
            end(std::current_exception());
        }
    }

private:
    void say(const QString& text) {
        if (_fetch.progress) _fetch.progress(text);
    }

    // Wraps the work done in Qt's callbacks, as an exception must not travel through the event
    // loop: it goes to end instead. Once ended, callbacks still on their way do nothing.
    template <typename Step>
    void guarded(Step step) {
        if (_ended) return;
        try {
            step();
        } catch (...) {
            end(std::current_exception());
        }
    }

    std::string tooLargeDownload() const {
        return "the dictation model download is larger than " + sizeText(_fetch.limits.download) +
               ", more than the model needs";
    }

    int status() const { return _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

    // Moves what has arrived to the file, on each readyRead and once more from onFinished. The
    // body of an answer other than 200 is left unread.
    void takeChunk() {
        if (status() != 200) return;
        // Empty means not yet asked; zero means the server gave no length.
        if (!_total) {
            const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
            _total = length.isValid() ? length.toLongLong() : 0;
        }
        // An archive larger than the model could be is not fetched at all.
        if (*_total > _fetch.limits.download) throw DictationFailure(tooLargeDownload());
        const QByteArray chunk = _reply->readAll();
        if (chunk.isEmpty()) return;
        if (_received + chunk.size() > _fetch.limits.download) throw DictationFailure(tooLargeDownload());
        if (_file.write(chunk) != chunk.size())
            throw std::runtime_error("could not write " + _download.string() + ": " + _file.errorString().toStdString());
        if (_fetch.cancelled && _fetch.cancelled()) throw DictationCancelled();
        _received += chunk.size();
        // Percent with a known length, else tens of mebibytes, and a text goes out only when this
        // number changes: 3,000,000 of 200,000,000 is step 1, while 20,971,520 with no length is
        // step 2, shown as 20 MB.
        const qint64 step = *_total > 0 ? _received * 100 / *_total : _received / kTenMebibytes;
        if (_step && *_step == step) return;
        _step = step;
        say(*_total > 0 ? QStringLiteral("getting the dictation model, %1%").arg(step)
                        : QStringLiteral("getting the dictation model, %1 MB").arg(_received / kMebibyte));
    }

    void onFinished() {
        const QVariant code = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No status means no HTTP answer came. A cancellation seen here comes from the transfer
        // timeout, as end cuts the reply's signals before it aborts.
        if (!code.isValid()) {
            if (_reply->error() == QNetworkReply::OperationCanceledError)
                throw std::runtime_error("nothing came for " + std::to_string(kSilentDownloadMs / 1000) + " seconds");
            throw std::runtime_error(_reply->errorString().toStdString());
        }
        if (code.toInt() != 200)
            throw DictationFailure("the dictation model could not be fetched (HTTP " + std::to_string(code.toInt()) + ")");
        // Picks up what came since the last readyRead, and sets _total for the check below even if
        // there was none.
        takeChunk();
        _file.close();
        // A connection that drops midway keeps its 200, so the count is compared; with no length
        // given, only the reply's error below can tell.
        if (*_total > 0 && _received != *_total) throw DictationFailure("the dictation model download stopped short");
        if (_reply->error() == QNetworkReply::OperationCanceledError)
            throw std::runtime_error("nothing came for " + std::to_string(kSilentDownloadMs / 1000) + " seconds");
        if (_reply->error() != QNetworkReply::NoError) throw std::runtime_error(_reply->errorString().toStdString());
        say(QStringLiteral("unpacking the dictation model"));
        unpackAside();
    }

    // Unpacking reads and writes some hundred megabytes: a short-lived thread of its own does it.
    void unpackAside() {
        // Shared with the worker, which writes it before finished goes out; this object's thread
        // reads it only afterwards.
        auto failure = std::make_shared<std::exception_ptr>();
        QThread* unpacker = QThread::create([download = _download, folder = _fetch.modelFolder, limits = _fetch.limits, failure] {
            try {
                unpackModel(download, folder, limits);
            } catch (...) {
                *failure = std::current_exception();
            }
        });
        // With this as context, the handler runs on this object's thread, where the promise and
        // the members are used.
        connect(unpacker, &QThread::finished, this, [this, unpacker, failure] {
            unpacker->deleteLater();
            guarded([this, failure] {
                if (*failure) std::rethrow_exception(*failure);
                // Written only after the renames went through, so an interrupted unpacking adds no
                // marker.
                std::ofstream marker(_fetch.modelFolder / std::string(kReadyMarker), std::ios::trunc);
                marker << toLocalIso(systemClock().now());
                marker.close();
                if (!marker) throw std::runtime_error("could not write the model's marker");
                end(nullptr);
            });
        });
        unpacker->start();
    }

    // Settles the future once and cleans up, on success as on failure; the first call wins.
    void end(std::exception_ptr failure) {
        if (_ended) return;
        _ended = true;
        if (_reply) {
            // Aborting can emit finished at once, so the connections go first.
            _reply->disconnect(this);
            _reply->abort();
        }
        if (_http) _http->deleteLater();
        _file.close();
        std::error_code ignored;
        if (!_download.empty()) fs::remove(_download, ignored);
        if (!failure) {
            _promise->addResult(_fetch.modelFolder);
        } else {
            // Rethrown to sort by type: cancellations and dictation failures pass unchanged, and
            // anything else is wrapped in a DictationFailure that says what was being done.
            try {
                std::rethrow_exception(failure);
            } catch (const DictationCancelled&) {
                _promise->setException(failure);
            } catch (const DictationFailure&) {
                _promise->setException(failure);
            } catch (...) {
                _promise->setException(std::make_exception_ptr(
                    DictationFailure("the dictation model could not be fetched: " + plainFailureText(failure))));
            }
        }
        _promise->finish();
        // Deferred, as this can run inside one of the object's own callbacks.
        deleteLater();
    }

    ModelFetch _fetch;
    std::shared_ptr<QPromise<fs::path>> _promise;
    fs::path _download;
    QFile _file;
    QNetworkAccessManager* _http = nullptr;
    // The reply is a child of _http and goes with it; the pointer then turns null by itself.
    QPointer<QNetworkReply> _reply;
    std::optional<qint64> _total;
    qint64 _received = 0;
    std::optional<qint64> _step;
    bool _ended = false;
};

}  // namespace

std::string plainFailureText(std::exception_ptr failure) {
    static constexpr std::array<std::string_view, 1> kException = {"Exception: "};
    return withoutKind(failureText(failure), kException);
}

fs::path modelFolderIn(const fs::path& supportFolder) { return supportFolder / "models" / std::string(kModelName); }

// The marker alone is not enough: each file must be there and hold something. File system errors
// count as incomplete rather than being thrown.
bool modelComplete(const fs::path& modelFolder) {
    std::error_code error;
    if (!fs::exists(modelFolder / std::string(kReadyMarker), error)) return false;
    for (std::string_view name : kModelFiles) {
        const fs::path file = modelFolder / std::string(name);
        if (!fs::is_regular_file(file, error)) return false;
        const auto size = fs::file_size(file, error);
        if (error || size == 0) return false;
    }
    return true;
}

void unpackModel(const fs::path& download, const fs::path& modelFolder, const ModelLimits& limits) {
    const fs::path tar = fs::path(download.string() + ".tar");
    const RemovedAtEnd tarGoes{tar};
    // The model files take their places only once the whole archive was read within its
    // limits: a failure leaves the folder as it was.
    std::array<RemovedAtEnd, 3> pendingGo;
    // Named before unpacking starts, so the pending files of a run that fails halfway are removed
    // too.
    for (std::size_t i = 0; i < kModelFiles.size(); ++i) pendingGo[i].path = pendingFile(modelFolder, kModelFiles[i]);
    decompress(download, tar, limits.unpacked);
    const std::array<bool, 3> found = extractModelFiles(tar, modelFolder, limits.entry);
    std::string missing;
    for (std::size_t i = 0; i < kModelFiles.size(); ++i) {
        if (found[i]) continue;
        if (!missing.empty()) missing += ", ";
        missing += kModelFiles[i];
    }
    if (!missing.empty()) throw DictationFailure("the dictation model archive is missing " + missing);
    // Source and target share a folder, so each rename stays within one file system and replaces
    // an older file; the cleanup then finds nothing to remove.
    for (std::size_t i = 0; i < kModelFiles.size(); ++i) fs::rename(pendingGo[i].path, modelFolder / std::string(kModelFiles[i]));
}

QFuture<fs::path> fetchModel(ModelFetch fetch) {
    auto promise = std::make_shared<QPromise<fs::path>>();
    promise->start();
    // The future is taken first, as the promise is moved away next. The download object deletes
    // itself, and needs a running event loop on this thread to get on.
    QFuture<fs::path> result = promise->future();
    auto* download = new ModelDownload(std::move(fetch), std::move(promise));
    download->begin();
    return result;
}

}  // namespace velka::app
