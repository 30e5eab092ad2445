#include "dialogs/me_panel.hpp"

namespace velka::app {

MeForm::MeForm(Scope& scope, QWidget* parent) : QWidget(parent) {
    (void)scope;
}

}  // namespace velka::app
