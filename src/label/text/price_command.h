#pragma once

#include "label/text/price_format.h"
#include "label/text/text_command.h"

#include <memory>
#include <optional>

namespace dravo::label {

class CommandForms;

/// Command kind "price": the value of its data read as a number and printed as a price in one
/// of the twelve formats, on one line fitted into the box. The integer part (ending in its
/// decimal point), the fraction and the currency symbol are runs of their own sizes.
class PriceCommand : public TextCommand {
public:
    static constexpr const char* title = "Add a formatted price";
    static constexpr const char* icon = "priceCommand";
    static std::unique_ptr<form::FormClass> declareForm(const CommandForms& forms);

    explicit PriceCommand(const CommandForms& forms);

    /// Nothing, and no message, for a value that is empty, cannot be evaluated or is no finite
    /// number, for a format other than 1 to 12 and for a precision that is no whole number
    /// from 0 to `maxPricePrecision`. ValueError for a size setting that is no number.
    void printOut(Label& canvas) override;

private:
    /// The price of the current label cut into its parts, with the format it is written in;
    /// nothing where `printOut` draws nothing.
    std::optional<std::pair<PriceText, const PriceFormat*>> price(Label& canvas) const;
};

} // namespace dravo::label
