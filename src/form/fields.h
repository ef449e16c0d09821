#pragma once

#include "form/field.h"

#include <string>

namespace dravo::form {

/// A one-line text input.
class TextField : public Field {
public:
    explicit TextField(std::string caption, FieldOptions options = {})
        : Field("text", std::move(caption), std::move(options))
    {
    }
};

/// A number input. The option `range`, a list of minimum and maximum, adds the limits and
/// their validation to its node and sizes the input to the longer limit.
class NumberField : public Field {
public:
    explicit NumberField(std::string caption, FieldOptions options = {})
        : Field("number", std::move(caption), std::move(options))
    {
    }
    /// TypeError when `range` is not a list of at least two numbers.
    base::Json render(const FormClass& form, const RenderContext& context) const override;
};

/// An input the editor keeps out of sight; its caption is always " ".
class HiddenField : public Field {
public:
    /// ValueError for the options "caption" and "style", which the field sets itself.
    explicit HiddenField(std::string caption = {}, FieldOptions options = {});
};

/// The limits and stops of a slider.
struct SliderRange {
    base::Json minVal = 0;
    base::Json maxVal = 100;
    base::Json step = 1;
    base::Json values = base::JsonArray{0, 25, 50, 75, 100};
};

/// A slider; its node carries the range under "options", never translated.
class SliderField : public Field {
public:
    /// ValueError for the option "options", which the field sets itself.
    explicit SliderField(std::string caption, SliderRange range = {}, FieldOptions options = {});
};

/// The choices of a selection field.
struct Choices {
    /// A map from stored value to label, or a list of values that are their own labels.
    base::Json options;
    /// The name of another field whose choice this one follows.
    base::Json link;
    /// Labels go through the request's catalogue when true.
    bool translateOptions = true;
};

/// A drop-down selection.
class SelectionField : public Field {
public:
    /// TypeError when the options are neither a map nor a list.
    explicit SelectionField(std::string caption, Choices choices = {}, FieldOptions options = {});
};

/// A check box: its node submits "YES"; an instance that never set it reads "NO", or the
/// `value` declared.
class CheckboxField : public Field {
public:
    explicit CheckboxField(std::string caption, FieldOptions options = {});
};

/// A multi-line text input.
class TextAreaField : public Field {
public:
    explicit TextAreaField(std::string caption, FieldOptions options = {})
        : Field("textarea", std::move(caption), std::move(options))
    {
    }
};

/// A free area the editor fills itself.
class EditorField : public Field {
public:
    explicit EditorField(std::string caption, FieldOptions options = {})
        : Field("div", std::move(caption), std::move(options))
    {
    }
};

/// A paragraph of text in the form.
class ParagraphField : public Field {
public:
    explicit ParagraphField(std::string caption, FieldOptions options = {})
        : Field("p", std::move(caption), std::move(options))
    {
    }
};

/// A group of fields under one caption. `options.fieldset` is the set's id, the value its
/// members give as their own `fieldset`; the set itself lies outside every set.
class Fieldset : public Field {
public:
    explicit Fieldset(std::string caption, FieldOptions options = {});
    const base::Json& myFieldset() const { return myFieldset_; }
    /// The members that lie on the tab being filled, each in a div wrapper.
    base::Json render(const FormClass& form, const RenderContext& context) const override;

private:
    base::Json myFieldset_;
};

/// One tab of a form's tab set. `options.tab` is the tab's id, the value its fields give as
/// their own `tab`. A tab marked with the option `_class` "Wizard" shows in the wizard view
/// only, every other tab in the normal view only.
class Tab : public FieldBase {
public:
    /// ValueError for a tab without id: it would take the form's own fields.
    explicit Tab(std::string caption, FieldOptions options = {});
    FieldKind kind() const override { return FieldKind::Tab; }
    const base::Json& myTab() const { return myTab_; }
    /// A map of one entry, the tab's name to its caption and fields, or an empty map when
    /// nothing lies on it or the view leaves it out.
    base::Json render(const FormClass& form, const RenderContext& context) const override;

private:
    base::Json myTab_;
};

/// The tab set of a form: the tabs of the current view that have something on them.
class Tabs : public Field {
public:
    explicit Tabs(std::string caption, FieldOptions options = {})
        : Field("tabs", std::move(caption), std::move(options))
    {
    }
    base::Json render(const FormClass& form, const RenderContext& context) const override;
};

} // namespace dravo::form
