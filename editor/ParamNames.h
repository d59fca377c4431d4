#pragma once
// The editor's names for the plug-in's parameters: their indices (the editor's hit records and
// gestures carry indices), named by their ids and derived from the parameter table.

#include "engine/Parameters.h"

namespace orvane::param {
enum : int {
#define ORVANE_EDITOR_PARAMETER_NAME(Name, field, ...) field = indexOf(Param::Name),
    ORVANE_PARAMETERS(ORVANE_EDITOR_PARAMETER_NAME)
#undef ORVANE_EDITOR_PARAMETER_NAME
};
}  // namespace orvane::param
