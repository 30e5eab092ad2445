// The photos of a message: one request per address for the run, shared by every picture
// waiting on it, failures kept, the byte cap, the grid's columns and the viewer's steps.
#include "components/photos.hpp"

#include <QBuffer>
#include <QKeyEvent>
#include <QPromise>
#include <QTest>

#include "qt_waiting.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace velka::app {
namespace photos_test {

using testing::kDeadlineMs;

std::string pictureUrl(QSize size) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return "data:image/png;base64," + bytes.toBase64().toStdString();
}

// The board's side of "photos:get": every request is kept until the test answers it.
struct FakeBoard {
    std::map<std::string, std::vector<std::shared_ptr<QPromise<std::string>>>> asked;
    PhotoSource source() {
        return [this](const std::string& address) {
            auto promise = std::make_shared<QPromise<std::string>>();
            promise->start();
            asked[address].push_back(promise);
            return promise->future();
        };
    }
    int requests(const std::string& address) { return int(asked[address].size()); }
    void answer(const std::string& address, const std::string& url) {
        for (auto& promise : asked[address]) {
            promise->addResult(url);
            promise->finish();
        }
    }
};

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

TEST(Photos, AnAnswerThatIsNoDataUrlIsUnavailable) {
    FakeBoard board;
    PhotoCache cache;
    Photos photos(QStringList{"https://a.example/x.png"}, {&cache, board.source()});
    board.answer("https://a.example/x.png", "data:image/png;base64,***");
    ASSERT_TRUE(QTest::qWaitFor([&] { return photos.pictures()[0]->failed(); }, kDeadlineMs));
}

TEST(Photos, WithoutABoardClientAPictureIsUnavailableAndNotRemembered) {
    FakeBoard board;
    PhotoCache cache;
    Photos offline(QStringList{"https://a.example/3.png"}, {&cache, {}});
    EXPECT_TRUE(offline.pictures()[0]->failed());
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
    PhotoCache cache(size * 2);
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
    board.asked.clear();
    EXPECT_TRUE(fetched("b"));
    EXPECT_EQ(board.requests("b"), 1);
}

TEST(Photos, OnePhotoHasNoCaptionAndIsContainedInItsBox) {
    PhotoCache cache;
    Photos one(QStringList{"https://a.example/1.png"}, {&cache, {}});
    EXPECT_EQ(one.caption(), nullptr);
    EXPECT_EQ(one.grid(), nullptr);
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
    for (const auto& [width, columns] : std::vector<std::pair<int, int>>{{93, 1}, {470, 5}, {1000, 8}, {188, 2}}) {
        EXPECT_EQ(PhotoGrid::columnsFor(width), columns) << width;
    }
    three.resize(470, 200);
    three.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&three, kDeadlineMs));
    ASSERT_EQ(three.grid()->width(), 470);
    // Five columns of square tiles 6 px apart: the three fit one row.
    const QRect tile = three.pictures()[2]->geometry();
    EXPECT_EQ(tile.width(), tile.height());
    EXPECT_EQ(tile.x(), 2 * (tile.width() + 6));
    EXPECT_EQ(three.grid()->heightForWidth(470), tile.height());
    EXPECT_EQ(three.grid()->heightForWidth(93), 3 * 93 + 2 * 6);
}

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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kDeadlineMs));
    QTest::mouseClick(photos->pictures()[1], Qt::LeftButton);
    PhotoViewer* viewer = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (viewer = window.findChild<PhotoViewer*>()) != nullptr; }, kDeadlineMs));
    EXPECT_EQ(viewer->at(), 1);
    EXPECT_EQ(viewer->position()->text(), "2 / 2");
    QPointer<PhotoViewer> open = viewer;
    key(*viewer, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return open.isNull(); }, kDeadlineMs));
}

}  // namespace photos_test
}  // namespace velka::app
