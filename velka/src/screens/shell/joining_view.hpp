#pragma once
// The dark layer that says the board is being joined, is waiting to let this machine in, or
// has turned it away; and the overlay that puts it over the working screen while the board
// refuses this machine or has never been reached. Given what they say.

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QVBoxLayout;

namespace velka::app {

struct JoiningFacts {
    std::string title;
    std::string text;
    // A spinner turns above the title while the board is being reached.
    bool spinning = true;
    bool operator==(const JoiningFacts&) const = default;
};

class JoiningView final : public QWidget {
    Q_OBJECT

public:
    explicit JoiningView(QWidget* parent = nullptr);

    void setFacts(const JoiningFacts& facts);

Q_SIGNALS:
    void signInAgainAsked();

private:
    QVBoxLayout* _column = nullptr;
    QPointer<QWidget> _spinner;
    QLabel* _title = nullptr;
    QLabel* _text = nullptr;
};

class JoiningOverlay final : public QWidget {
    Q_OBJECT

public:
    // `covered` is disabled while the overlay is shown.
    explicit JoiningOverlay(QWidget* covered, QWidget* parent = nullptr);

    // Shown with these facts, or hidden, letting everything through.
    void setFacts(const std::optional<JoiningFacts>& facts);

Q_SIGNALS:
    void signInAgainAsked();

private:
    QPointer<QWidget> _covered;
    QVBoxLayout* _layout = nullptr;
    QPointer<JoiningView> _joining;
};

}  // namespace velka::app
