#pragma once
// The field controls stand below the dialogs, where the views that are not dialogs (the
// schedule editor) can use them too; the dialogs keep finding them here.
#include "components/fields.hpp"
