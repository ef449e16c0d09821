#pragma once

#include "base/json.h"
#include "form/form_class.h"

#include <string>

/// Two complete example forms, covering every node kind of the form description. They share
/// their names with label commands and are no such thing.
namespace dravo::form::sample {

/// A text, a field set with two members, a selection and a tab set with two tabs.
const FormClass& fieldCommand();
/// Text and selection fields only; served by nothing.
const FormClass& barCommand();
/// The rotations offered by the sample field command, each its own label.
const base::JsonObject& angels();

/// The untranslated description of `fieldCommand` as JSON text, the body of "/formdata".
std::string fieldCommandJson();

} // namespace dravo::form::sample
