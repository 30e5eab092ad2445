#pragma once
// A text field of several lines that grows with its text between a least and a most number of
// lines and scrolls inside itself beyond that; Enter may submit it (Shift+Enter still breaks
// the line).

#include <QPlainTextEdit>

#include <functional>

namespace velka::app {

class GrowingText final : public QPlainTextEdit {
    Q_OBJECT

public:
    GrowingText(int leastLines, int mostLines, QWidget* parent = nullptr);

    // What Enter does; without it Enter breaks the line.
    void onSubmit(std::function<void()> submit) { _submit = std::move(submit); }
    int leastLines() const { return _least; }
    int mostLines() const { return _most; }
    // The height the field takes for `lines` lines of its font.
    int heightFor(int lines) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();

    int _least;
    int _most;
    std::function<void()> _submit;
};

}  // namespace velka::app
