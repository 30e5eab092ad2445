#pragma once
// The banners above the board: the offline banner, else the vault's and the lines of the runs
// in progress. Given what they say; they tell when the person asks to retry or to unlock.

#include "base/iso_time.hpp"

#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace velka::app {

struct OfflineFacts {
    // The board as the banner names it: its name, else its address, else "The board".
    std::string boardName;
    Instant since;
    // The chat lines that will be sent once it is back.
    std::size_t unsent = 0;
    bool operator==(const OfflineFacts&) const = default;
};

struct BannerFacts {
    std::optional<OfflineFacts> offline;
    bool vaultLocked = false;
    // "Ada is working on TASK-7 · 3 min", one per run, each beside a breathing dot.
    std::vector<std::string> runLines;
    // "TASK-9 is waiting for desk, which is offline".
    std::vector<std::string> heldLines;
    bool operator==(const BannerFacts&) const = default;
};

class Banners final : public QWidget {
    Q_OBJECT

public:
    explicit Banners(QWidget* parent = nullptr);

    void setFacts(const BannerFacts& facts);

Q_SIGNALS:
    void retryAsked();
    void unlockAsked();

private:
    void redraw();
    static QString offlineTitle(const OfflineFacts& offline);
    static QString offlineText(const OfflineFacts& offline);
    QWidget* offlineBanner();
    QWidget* vaultBanner();
    QWidget* runLines();

    QVBoxLayout* _column = nullptr;
    QPointer<QWidget> _offline;
    QPointer<QWidget> _vault;
    QPointer<QWidget> _runs;
    std::vector<std::string> _shownRuns;
    std::vector<std::string> _shownHeld;
    BannerFacts _facts;
    bool _drawn = false;
};

}  // namespace velka::app
