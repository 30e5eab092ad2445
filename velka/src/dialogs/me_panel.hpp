#pragma once
// The person's details: name and photo, as a dialog and as the settings dialog's "Me" section.

#include <QWidget>

namespace velka::app {

class Scope;

// The settings dialog's "Me" section: the person's details on their record, redrawn when it
// reloads.
class MeForm final : public QWidget {
    Q_OBJECT

public:
    explicit MeForm(Scope& scope, QWidget* parent = nullptr);
};

}  // namespace velka::app
