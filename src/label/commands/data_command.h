#pragma once

#include "label/commands/base_command.h"

#include <string>

namespace dravo::label {

/// A command whose printed value comes, label by label, from its data reference: the field
/// `data` that its form declares (the common one of `CommandForms::dataCommand`, or one of the
/// kind's own).
class DataCommandBase : public BaseCommand {
public:
    using BaseCommand::BaseCommand;

    /// The value for the current label, evaluated afresh on every call (a data script runs
    /// each time). Errors of the evaluation reach the caller; ValueError for a value longer than
    /// any label shows (`kLongestText`).
    std::string getValue(Label& canvas) const;
    /// True exactly when the value for the current label is the empty text.
    bool isEmpty(Label& canvas) override;
};

} // namespace dravo::label
