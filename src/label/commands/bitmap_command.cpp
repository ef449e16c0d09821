#include "label/commands/bitmap_command.h"

#include "base/busy.h"
#include "base/error.h"
#include "base/log.h"
#include "base/text.h"
#include "form/data_object.h"
#include "form/key_access.h"
#include "form/resource_field.h"
#include "label/commands/command_forms.h"
#include "label/commands/command_options.h"
#include "label/commands/data_uri.h"
#include "label/commands/picture_fetch.h"
#include "label/generator/drawing_task.h"

namespace dravo::label {

namespace {

/// The most of a picture's address, and of the error that quotes it, that the log keeps.
constexpr std::size_t kMostIdBytes = 1000;

} // namespace

using base::Json;
using base::JsonArray;

namespace {

base::Logger& log()
{
    static base::Logger& logger = base::logger("trybitmap");
    return logger;
}

/// A stored graphic reference as text; null, or nothing stored, is the empty reference.
std::string referenceText(const Json& value)
{
    if (value.isText())
        return value.text();
    return value.isNull() ? std::string() : base::toJson(value);
}

} // namespace

std::unique_ptr<form::FormClass> BitmapCommand::declareForm(const CommandForms& forms)
{
    // Made before the kind's own fields, so that the form lists them first.
    const form::FormClass& bitmapBase = forms.of<BitmapBaseForm>();
    return std::make_unique<form::FormClass>(
        "BitmapCommand", std::vector{&forms.namedCommand(), &forms.directionControl(), &bitmapBase},
        std::vector{form::declare<form::ResourceField>(
            "bitmap", _("Bitmap"),
            form::FieldOptions{
                .tab = JsonArray{"data", "wizardGeneral"},
                .extra = {{"fileSelect", "Graphic"},
                          {"titleOri", _("Select or upload a bitmap (JPG, GIF, PNG or SVG file) "
                                         "or specify a bitmap URL")}}})});
}

BitmapCommand::BitmapCommand(const CommandForms& forms)
    : BitmapBaseCommand(forms.of<BitmapCommand>())
{
}

std::string BitmapCommand::getBitmap(Label& canvas) const
{
    return data("bitmap")->evaluate(&canvas);
}

void BitmapCommand::printOut(Label& canvas)
{
    const std::string reference = getBitmap(canvas);
    if (reference.empty())
        return;
    const FieldScope placement(*this, canvas, true, true); // ends the placement on every way out
    if (const auto bitmap = prepareBitmap(reference, canvas))
        positionAndPrintBitmap(*bitmap, canvas);
}

bool BitmapCommand::isEmpty(Label& canvas)
{
    return getBitmap(canvas).empty();
}

void BitmapCommand::save(form::SaveTarget& target) const
{
    const auto reference = data("bitmap");
    target.saveGraphic(referenceText(reference->value()));
    if (const Json& mapping = reference->mapping(); mapping.isObject())
        for (const auto& [key, graphic] : mapping.members())
            target.saveGraphic(referenceText(graphic));
}

std::optional<std::string> BitmapCommand::loadBitmap(const std::string& id, Label& canvas)
{
    if (id.starts_with("http")) {
        try {
            return fetchPicture(id);
        } catch (const base::BusyError& busy) {
            // Kept by the drawing's refusal scope, which answers it; no fault of this label.
            log().info("A picture refused for now: {}", busy.what());
            return std::nullopt;
        } catch (const std::exception&) {
            // The address comes from the design or its data and may be megabytes long; so may
            // the error that quotes it.
            if (firstInDrawing(log(), "Error loading", kMorePictures, this))
                log().emit(base::LogLevel::Error,
                           "Error loading " + base::clipped(id, kMostIdBytes),
                           base::clipped(base::Logger::currentException(), kMostIdBytes));
            return std::nullopt;
        }
    }
    if (id.starts_with("data:"))
        return decodeDataUri(id);
    if (!canvas.designBlobs)
        return std::nullopt;
    return canvas.designBlobs->getDesignBlob(id);
}

} // namespace dravo::label
