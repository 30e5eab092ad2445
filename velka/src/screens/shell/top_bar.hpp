#pragma once
// The top bar: the category tabs ("All" first) and the settings glyph. It shows the tabs and
// the current one it is given and tells which one the person chose.

#include "components/keyed_rows.hpp"
#include "components/tab_strip.hpp"

#include <QWidget>

#include <string>
#include <vector>

class QHBoxLayout;

namespace velka::app {

class TabButton;

struct TabEntry {
    std::string id;
    std::string name;
    bool operator==(const TabEntry&) const = default;
};

class TopBar final : public QWidget {
    Q_OBJECT

public:
    explicit TopBar(QWidget* parent = nullptr);

    void setTabs(std::vector<TabEntry> entries);
    void setCurrent(const std::string& id);

Q_SIGNALS:
    void tabChosen(const QString& id);
    void settingsAsked();

private:
    void moveFrom(const std::string& id, int step);
    void select();

    QWidget* _strip = nullptr;
    QHBoxLayout* _row = nullptr;
    std::vector<TabEntry> _entries;
    KeyedRows<TabButton> _tabs{nullptr};
    bool _tabsShown = false;
    std::string _current;
};

}  // namespace velka::app
