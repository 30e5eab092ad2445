// The photos of a message: one request per address for the run, shared by every picture
// waiting on it, failures kept, the byte cap, the grid's columns and the viewer's steps.
#include "components/photos.hpp"

#include "theme/theme.hpp"

#include <QBuffer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPromise>
#include <QSemaphore>
#include <QTest>

#include "board_texts.hpp"
#include "qt_waiting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

namespace velka::app {
namespace photos_test {

using testing::kDeadlineMs;

// PNG keeps the size and the pixels as they are, so tests can compare what is decoded with what
// was drawn.
QByteArray pngOf(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// A single colour compresses to very little, which lets a test send a picture of huge dimensions
// in a short answer.
QByteArray pngBytes(QSize size) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    return pngOf(picture);
}

std::string pictureUrl(QSize size) { return "data:image/png;base64," + pngBytes(size).toBase64().toStdString(); }

// The board's side of "photos:get": every request is kept until the test answers it.
struct FakeBoard {
    // Holds a list for each address and not just one promise, so that a second request for the
    // same address shows in the count.
    std::map<std::string, std::vector<std::shared_ptr<QPromise<std::string>>>> asked;
    // The returned function refers to this board, which must outlive the pictures and caches that
    // may still ask through it.
    PhotoSource source() {
        return [this](const std::string& address) {
            auto promise = std::make_shared<QPromise<std::string>>();
            promise->start();
            asked[address].push_back(promise);
            return promise->future();
        };
    }
    // An address nobody asked for counts as 0; looking it up leaves an empty list behind.
    int requests(const std::string& address) { return int(asked[address].size()); }
    // Answers the requests made so far for the address. One that comes later waits for another
    // call, so the answer has to follow the asking.
    void answer(const std::string& address, const std::string& url) {
        for (auto& promise : asked[address]) {
            promise->addResult(url);
            promise->finish();
        }
    }
};

// Three pictures of two addresses make two requests. An empty answer is the board's way of saying
// that a photo is unavailable.
TEST(Photos, PicturesOfOneAddressShareOneRequestAndAFailureIsKeptForTheRun) {
    FakeBoard board;
    PhotoCache cache;
    const PhotoSupply supply{&cache, board.source()};
    Photos first(QStringList{"https://a.example/1.png", "https://a.example/1.png"}, supply);
    Photos gone(QStringList{"https://a.example/2.png"}, supply);
    EXPECT_EQ(board.requests("https://a.example/1.png"), 1);
    EXPECT_EQ(board.requests("https://a.example/2.png"), 1);
    board.answer("https://a.example/1.png", pictureUrl({40, 30}));
    board.answer("https://a.example/2.png", "");
    // Waits for the second of the two pictures that share an address; the first is then checked
    // without a further wait, as the one answer serves both.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.pictures()[1]->hasPicture() && gone.pictures()[0]->failed(); },
                                kDeadlineMs));
    EXPECT_TRUE(first.pictures()[0]->hasPicture());
    EXPECT_EQ(gone.pictures()[0]->toolTip(), "https://a.example/2.png");
    // Shown again in another message: at once, without asking.
    Photos again(QStringList{"https://a.example/2.png", "https://a.example/1.png"}, supply);
    EXPECT_TRUE(again.pictures()[0]->failed());
    EXPECT_TRUE(again.pictures()[1]->hasPicture());
    EXPECT_EQ(board.requests("https://a.example/1.png"), 1);
    EXPECT_EQ(board.requests("https://a.example/2.png"), 1);
}

TEST(Photos, AnUnavailablePicturesAddressShowsInItsTooltipAsWritten) {
    PhotoCache cache;
    // The address itself contains entities. A tooltip that took it for rich text would show angle
    // brackets in their place.
    const QString address = QStringLiteral("https://a.example/&lt;b&gt;x&lt;/b&gt;.png");
    Photos offline(QStringList{address}, {&cache, {}});
    ASSERT_TRUE(offline.pictures()[0]->failed());
    EXPECT_EQ(testing::shownToolTip(offline.pictures()[0]->toolTip()), address);
}

TEST(Photos, AnAnswerThatIsNoDataUrlIsUnavailable) {
    FakeBoard board;
    PhotoCache cache;
    Photos photos(QStringList{"https://a.example/x.png"}, {&cache, board.source()});
    // The prefix is that of a proper data URL, but asterisks are not base64 characters, so the
    // answer gives no picture bytes.
    board.answer("https://a.example/x.png", "data:image/png;base64,***");
    ASSERT_TRUE(QTest::qWaitFor([&] { return photos.pictures()[0]->failed(); }, kDeadlineMs));
}

TEST(Photos, WithoutABoardClientAPictureIsUnavailableAndNotRemembered) {
    FakeBoard board;
    PhotoCache cache;
    Photos offline(QStringList{"https://a.example/3.png"}, {&cache, {}});
    EXPECT_TRUE(offline.pictures()[0]->failed());
    // With no source nothing was asked, so nothing is kept. An empty answer from the board would
    // be held as a failure, and the picture made next would then not ask.
    EXPECT_FALSE(cache.held("https://a.example/3.png"));
    Photos online(QStringList{"https://a.example/3.png"}, {&cache, board.source()});
    EXPECT_EQ(board.requests("https://a.example/3.png"), 1);
    board.answer("https://a.example/3.png", pictureUrl({8, 8}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return online.pictures()[0]->hasPicture(); }, kDeadlineMs));
    // Once held, a picture shows even without a board client.
    Photos later(QStringList{"https://a.example/3.png"}, {&cache, {}});
    EXPECT_TRUE(later.pictures()[0]->hasPicture());
}

TEST(PhotoCache, DropsThePicturesShownLongestAgoPastItsCapAndAsksForThemAgain) {
    FakeBoard board;
    const std::string url = pictureUrl({64, 64});
    const auto size = dataUrlBytes(url)->size();
    // Room for exactly two of these equal pictures, so the third one pushes one out.
    PhotoCache cache(size * 2);
    // Fetches one address to its end and tells whether bytes came. The context is declared after
    // the result it guards, so it is destroyed first and no callback tied to it can write to a
    // result that is gone.
    auto fetched = [&](const char* address) {
        std::optional<PhotoBytes> got;
        QObject context;
        cache.fetch(board.source(), address, &context, [&](const PhotoBytes& bytes) { got = bytes; });
        board.answer(address, url);
        EXPECT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, kDeadlineMs));
        return got && *got;
    };
    EXPECT_TRUE(fetched("a"));
    EXPECT_TRUE(fetched("b"));
    EXPECT_TRUE(cache.held("a"));  // shown again: "b" is now the oldest
    EXPECT_TRUE(fetched("c"));
    EXPECT_EQ(cache.heldBytes(), size * 2);
    EXPECT_FALSE(cache.held("b"));
    EXPECT_TRUE(cache.held("a"));
    // Forgets the answered promises of the first round, so the count below is of new requests
    // only: 1 means that the dropped picture was asked for again.
    board.asked.clear();
    EXPECT_TRUE(fetched("b"));
    EXPECT_EQ(board.requests("b"), 1);
}

TEST(Photos, OnePhotoHasNoCaptionAndIsContainedInItsBox) {
    PhotoCache cache;
    Photos one(QStringList{"https://a.example/1.png"}, {&cache, {}});
    EXPECT_EQ(one.caption(), nullptr);
    EXPECT_EQ(one.grid(), nullptr);
    // The picture is scaled to fit 320 x 260, then each side is raised to at least 240 x 180. 2000
    // x 500 scales to 320 x 80 and becomes 320 x 180; 300 x 250 grows by 1.04 to 312 x 260. An
    // unknown size takes the smallest box.
    const std::vector<std::pair<QSize, QSize>> boxes{
        {{}, {240, 180}}, {{1000, 1000}, {260, 260}}, {{2000, 500}, {320, 180}}, {{100, 900}, {240, 260}},
        {{300, 250}, {312, 260}},
    };
    for (const auto& [picture, box] : boxes) EXPECT_EQ(Photos::singleBox(picture), box) << picture.width();
}

TEST(Photos, AGridTakesAColumnPer94PixelsWithinOneToEightAndCountsItsPhotos) {
    PhotoCache cache;
    Photos three(QStringList{"https://a.example/1.png", "https://a.example/2.png", "https://a.example/3.png"},
                 {&cache, {}});
    ASSERT_NE(three.caption(), nullptr);
    EXPECT_EQ(three.caption()->text(), "3 photos");
    // 93 / 94 gives 0 and is raised to 1, 470 / 94 is 5, 1000 / 94 gives 10 and is held at 8, and
    // 188 / 94 is 2.
    for (const auto& [width, columns] : std::vector<std::pair<int, int>>{{93, 1}, {470, 5}, {1000, 8}, {188, 2}}) {
        EXPECT_EQ(PhotoGrid::columnsFor(width), columns) << width;
    }
    three.resize(470, 200);
    three.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&three, kDeadlineMs));
    // The tile sums below rest on this width: four gaps of 6 leave 446 px for five columns, about
    // 89 px each.
    ASSERT_EQ(three.grid()->width(), 470);
    // Five columns of square tiles 6 px apart: the three fit one row.
    const QRect tile = three.pictures()[2]->geometry();
    EXPECT_EQ(tile.width(), tile.height());
    EXPECT_EQ(tile.x(), 2 * (tile.width() + 6));
    EXPECT_EQ(three.grid()->heightForWidth(470), tile.height());
    // At 93 px there is one column, so three square tiles stand on top of each other with two
    // gaps: 279 + 12 = 291.
    EXPECT_EQ(three.grid()->heightForWidth(93), 3 * 93 + 2 * 6);
}

// The application's style sheet for as long as it lives; the one before it after.
struct ThemedApplication {
    // Read as the member is initialised, which comes before the constructor's body replaces the
    // style sheet.
    QString before = qApp->styleSheet();
    ThemedApplication() { qApp->setStyleSheet(themeStyleSheet(velkaTheme())); }
    ~ThemedApplication() { qApp->setStyleSheet(before); }
};

// Holds the cache's decoding thread until it is let go (or the holder ends).
class DecodingHeld {
public:
    explicit DecodingHeld(PhotoCache& cache) {
        // The job blocks in the pool until the gate opens, so decodings queued after it have to
        // wait for their turn.
        cache.decoders().start([this] { _gate.acquire(); });
    }
    ~DecodingHeld() { letGo(); }
    void letGo() {
        // The exchange lets the gate be released once only, whether by the test or by the
        // destructor after it.
        if (std::exchange(_held, false)) _gate.release();
    }

private:
    QSemaphore _gate;
    bool _held = true;
};

TEST(Photos, SixTilesOfAHugePictureHoldItOnlyAtTheirSizeDecodedOffTheInterfaceThread) {
    // 5,600 x 5,600 pixels: 120 MiB decoded whole, a few KiB as a PNG of one colour.
    const QSize huge(5600, 5600);
    const std::string url = "data:image/png;base64," + pngBytes(huge).toBase64().toStdString();
    FakeBoard board;
    PhotoCache cache;
    QStringList six;
    for (int i = 1; i <= 6; ++i) six << QStringLiteral("https://a.example/huge-%1.png").arg(i);
    QWidget window;
    window.resize(600, 400);
    auto* photos = new Photos(six, {&cache, board.source()}, &window);
    photos->setGeometry(0, 0, 600, 300);
    for (const auto& address : six) board.answer(address.toStdString(), url);
    // Taken before the window is shown, so that the decodings drawing asks for queue behind it.
    // Declared after the cache, it is also destroyed before it, so a failed assertion that leaves
    // the test early still lets the blocked job go.
    DecodingHeld held(cache);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kDeadlineMs));
    // Drawn while their decoding waits: had a tile decoded on this thread it would show.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // A tile has its picture once the bytes are there; its pixels may still be missing,
            // which is the state checked next.
            return std::all_of(photos->pictures().begin(), photos->pictures().end(),
                               [](PhotoPicture* tile) { return tile->hasPicture(); });
        },
        kDeadlineMs));
    // The waiting events and the grab make the tiles paint. Their pixels must still be null, as
    // the only way to get them is held shut.
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.grab().isNull());
    for (auto* tile : photos->pictures()) EXPECT_TRUE(tile->shown().isNull());
    held.letGo();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::none_of(photos->pictures().begin(), photos->pictures().end(),
                                [](PhotoPicture* tile) { return tile->shown().isNull(); });
        },
        kDeadlineMs));
    std::int64_t held_ = 0;
    for (auto* tile : photos->pictures()) {
        const QSize side = tile->size();
        // At 600 px there are six columns with five gaps of 6, which leaves (600 - 30) / 6 = 95 px
        // for a tile.
        EXPECT_GE(side.width(), 90);
        EXPECT_LE(side.width(), 100);
        EXPECT_EQ(tile->pictureSize(), huge);
        // At most twice the tile across, never the picture's own size.
        EXPECT_LE(tile->shown().width(), 2 * side.width());
        EXPECT_LE(tile->shown().height(), 2 * side.height());
        held_ += tile->shown().sizeInBytes();
    }
    // Six tiles hold under a MiB between them (whole, one picture alone is 120 MiB), and the
    // cache counts the pixels it keeps.
    EXPECT_LE(held_, std::int64_t(1) << 20);
    EXPECT_GT(cache.decodedBytes(), 0);
    EXPECT_LE(cache.decodedBytes(), held_);
    // The held total is the decoded pixels plus the PNG bytes. Those count six times although they
    // are equal, since they are kept by address.
    EXPECT_EQ(cache.heldBytes(), cache.decodedBytes() + 6 * std::int64_t(dataUrlBytes(url)->size()));
}

TEST(Photos, APictureOfMorePixelsThanAPhotoMayHaveIsUnavailableAndNeverDecoded) {
    // 81 megapixels, one bit each.
    QImage many(9000, 9000, QImage::Format_Mono);
    many.fill(1);
    const QByteArray bytes = pngOf(many);
    const DecodedPhoto refused = decodePhoto(bytes, {94, 94}, PhotoFit::cover);
    EXPECT_TRUE(refused.image.isNull());
    // The refusal still reports the picture's size, which the message quotes, while the image
    // stays null.
    EXPECT_EQ(refused.source, QSize(9000, 9000));
    EXPECT_EQ(refused.refusal, QStringLiteral("This photo is 9,000 \u00d7 9,000 pixels, more than the 50,000,000 pixels a "
                                              "photo may have."));

    FakeBoard board;
    PhotoCache cache;
    QWidget window;
    auto* photos = new Photos(QStringList{"https://a.example/many.png"}, {&cache, board.source()}, &window);
    board.answer("https://a.example/many.png", "data:image/png;base64," + bytes.toBase64().toStdString());
    window.show();
    // The bytes arrive as a proper data URL, so the failure comes from the refused decoding and
    // not from the answer. That is why the tooltip has a second line with the reason.
    ASSERT_TRUE(QTest::qWaitFor([&] { return photos->pictures()[0]->failed(); }, kDeadlineMs));
    EXPECT_EQ(photos->pictures()[0]->toolTip(), "https://a.example/many.png\n" + refused.refusal);
    EXPECT_EQ(cache.decodedBytes(), 0);
    // Bytes that are no picture at all are unavailable too.
    EXPECT_EQ(decodePhoto("not a picture", {94, 94}, PhotoFit::cover).refusal,
              QStringLiteral("This photo does not read as a picture."));
}

TEST(Photos, APictureIsDecodedAtTheSizeThatFillsItsBoxNeverLarger) {
    const QByteArray wide = pngBytes({400, 200});
    struct Case {
        QSize box;
        PhotoFit fit;
        QSize decoded;
    };
    // Contain takes the smaller of the two ratios and cover the larger, both held at 1. For 400 x
    // 200 in 100 x 100 these are 0.25 and 0.5, giving 100 x 50 and 200 x 100. Covering 300 x 300
    // would need 1.5, so the picture keeps its own size.
    for (const Case& c : {Case{{100, 100}, PhotoFit::contain, {100, 50}}, Case{{100, 100}, PhotoFit::cover, {200, 100}},
                          Case{{1000, 1000}, PhotoFit::contain, {400, 200}}, Case{{300, 300}, PhotoFit::cover, {400, 200}},
                          Case{{40, 10}, PhotoFit::contain, {20, 10}}}) {
        const DecodedPhoto photo = decodePhoto(wide, c.box, c.fit);
        EXPECT_TRUE(photo.refusal.isEmpty());
        EXPECT_EQ(photo.image.size(), c.decoded) << c.box.width() << "x" << c.box.height();
        EXPECT_EQ(photo.source, QSize(400, 200));
    }
}

TEST(PhotoCache, CountsDecodedPixelsInItsCapAndKeepsTheNewest) {
    FakeBoard board;
    const QByteArray bytes = pngBytes({256, 256});
    // The cap fits the PNG and one decoded 64 x 64 picture at 4 bytes a pixel, 16,384 bytes, with
    // nothing to spare.
    PhotoCache cache(bytes.size() + 64 * 64 * 4);
    // Hands the bytes over itself, so decoding does not depend on the cache still holding them.
    auto decodedFor = [&](QSize box) {
        std::optional<DecodedPhoto> got;
        QObject context;
        cache.decode("a", bytes, box, PhotoFit::cover, &context, [&](const DecodedPhoto& photo) { got = photo; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, kDeadlineMs));
        return got ? got->image.size() : QSize();
    };
    QObject context;
    // The callback does nothing, as the wait below looks at the cache itself. The context has to
    // live through that wait.
    cache.fetch(board.source(), "a", &context, [](const PhotoBytes&) {});
    board.answer("a", "data:image/png;base64," + bytes.toBase64().toStdString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache.held("a").has_value(); }, kDeadlineMs));
    EXPECT_EQ(cache.heldBytes(), bytes.size());
    EXPECT_EQ(decodedFor({64, 64}), QSize(64, 64));
    EXPECT_EQ(cache.decodedBytes(), 64 * 64 * 4);
    EXPECT_EQ(cache.heldBytes(), bytes.size() + 64 * 64 * 4);
    // Past the cap what was shown longest ago goes: the picture's bytes, then the small pixels.
    EXPECT_EQ(decodedFor({128, 128}), QSize(128, 128));
    // These 65,536 bytes are more than the whole cap, yet they stay: the newest entry is kept even
    // when it alone is too large.
    EXPECT_EQ(cache.decodedBytes(), 128 * 128 * 4);
    EXPECT_EQ(cache.heldBytes(), cache.decodedBytes());
    EXPECT_FALSE(cache.held("a").has_value());
}

TEST(Photos, PhotoUnavailableStaysWithinItsTileUnderTheApplicationsStyle) {
    ThemedApplication themed;
    PhotoCache cache;
    // "whole" tells whether the words fit the tile uncut, if need be with one word to a line.
    struct Case {
        QSize tile;
        bool whole;
    };
    for (const Case& c : {Case{{320, 260}, true}, Case{{240, 180}, true}, Case{{94, 94}, true}, Case{{89, 89}, true},
                          Case{{60, 60}, false}, Case{{30, 30}, false}}) {
        QWidget window;
        auto* picture = new PhotoPicture({&cache, {}}, QStringLiteral("https://a.example/gone.png"),
                                         PhotoPicture::Fit::cover, &window);
        // Lifts the picture's own minimum height, which could otherwise keep the small tiles from
        // taking the size under test.
        picture->setMinimumHeight(0);
        picture->setGeometry(QRect(QPoint(0, 0), c.tile));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kDeadlineMs));
        ASSERT_TRUE(picture->failed());
        // Checked under the application's style sheet, whose font rules could otherwise change the
        // size that the line widths are measured with.
        EXPECT_EQ(QFontInfo(picture->unavailableFont()).pixelSize(), 11);
        const QFontMetrics metrics(picture->unavailableFont());
        const QStringList lines = picture->unavailableLines();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_LE(picture->unavailableWidth(), c.tile.width());
        for (const QString& line : lines) {
            EXPECT_LE(metrics.horizontalAdvance(line), picture->unavailableWidth())
                << c.tile.width() << ": " << line.toStdString();
        }
        EXPECT_LE(int(lines.size()) * metrics.lineSpacing(), c.tile.height()) << c.tile.width();
        // Whole where the words fit, a line to each at need; cut with an ellipsis only where
        // even a word does not fit.
        if (c.whole) EXPECT_EQ(lines.join(QLatin1Char(' ')), QStringLiteral("Photo unavailable")) << c.tile.width();
        else EXPECT_TRUE(lines.join(QString()).contains(QChar(0x2026))) << c.tile.width();
    }
}

// Delivers the key press directly and before returning, so the viewer needs neither focus nor a
// shown window, and its new place can be checked at once.
void key(QWidget& widget, int code) {
    QKeyEvent down(QEvent::KeyPress, code, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &down);
}

TEST(PhotoViewer, ArrowsWrapAroundAndThePillTellsThePlace) {
    PhotoCache cache;
    QStringList five;
    for (int i = 1; i <= 5; ++i) five << QStringLiteral("https://a.example/%1.png").arg(i);
    QWidget window;
    window.resize(800, 600);
    // The start index counts from 0 and the pill from 1, so index 4 of five reads "5 / 5". Right
    // goes from there to 0, and Left from 0 back to 4.
    PhotoViewer viewer(five, 4, {&cache, {}}, &window);
    EXPECT_EQ(viewer.position()->text(), "5 / 5");
    key(viewer, Qt::Key_Right);
    EXPECT_EQ(viewer.at(), 0);
    EXPECT_EQ(viewer.position()->text(), "1 / 5");
    EXPECT_EQ(viewer.picture()->address(), five[0]);
    key(viewer, Qt::Key_Left);
    EXPECT_EQ(viewer.at(), 4);
    EXPECT_EQ(viewer.previousButton()->accessibleName(), "Previous photo");
    EXPECT_EQ(viewer.cursor().shape(), Qt::BitmapCursor);
}

TEST(PhotoViewer, OfOnePhotoHasNoArrowsOrPillAndIgnoresTheArrowKeys) {
    PhotoCache cache;
    QWidget window;
    PhotoViewer viewer(QStringList{"https://a.example/1.png"}, 0, {&cache, {}}, &window);
    // With one photo these widgets are not made at all, so code that uses the accessors has to
    // expect null.
    EXPECT_EQ(viewer.position(), nullptr);
    EXPECT_EQ(viewer.nextButton(), nullptr);
    key(viewer, Qt::Key_Right);
    EXPECT_EQ(viewer.at(), 0);
}

TEST(PhotoViewer, OpensFromAClickOnATileAtThatPhotoAndEscapeClosesIt) {
    PhotoCache cache;
    QWidget window;
    window.resize(800, 600);
    auto* photos = new Photos(QStringList{"https://a.example/1.png", "https://a.example/2.png"}, {&cache, {}}, &window);
    photos->setGeometry(0, 0, 400, 200);
    window.show();
    // The click goes to a tile's place in the window, so the window must be up and the grid laid
    // out first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kDeadlineMs));
    QTest::mouseClick(photos->pictures()[1], Qt::LeftButton);
    PhotoViewer* viewer = nullptr;
    // The viewer is looked for below the window, as the test has no other handle to it. The wait
    // allows for one that opens only after the click has returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (viewer = window.findChild<PhotoViewer*>()) != nullptr; }, kDeadlineMs));
    EXPECT_EQ(viewer->at(), 1);
    EXPECT_EQ(viewer->position()->text(), "2 / 2");
    // Becomes null when the viewer is deleted, so the wait below proves that Escape destroys it
    // and does not merely hide it. The plain pointer must not be used after that.
    QPointer<PhotoViewer> open = viewer;
    key(*viewer, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return open.isNull(); }, kDeadlineMs));
}

}  // namespace photos_test
}  // namespace velka::app
