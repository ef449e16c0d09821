#include "data/stored_text.h"

#include "base/json.h"
#include "data/text_form.h"

#include <mutex>

namespace dravo::data {

struct StoredText::Shared {
    explicit Shared(std::string t) : text(std::move(t)) {}
    Shared(std::shared_ptr<const base::Json> o, const base::Json* n) : owner(std::move(o)), node(n)
    {
    }

    const std::string& get() const
    {
        // The document is let go once printed: the text is all that is needed from then on.
        if (node)
            std::call_once(printOnce, [this] {
                text = printedForm(*node);
                owner.reset();
            });
        return text;
    }

    mutable std::string text;
    mutable std::shared_ptr<const base::Json> owner;
    const base::Json* node = nullptr;
    mutable std::once_flag printOnce;

    static const std::shared_ptr<const Shared>& empty()
    {
        static const auto value = std::make_shared<const Shared>(std::string());
        return value;
    }
};

StoredText::StoredText() : shared_(Shared::empty()) {}

StoredText::StoredText(std::string text)
    : shared_(text.empty() ? Shared::empty() : std::make_shared<const Shared>(std::move(text)))
{
}

StoredText StoredText::printed(std::shared_ptr<const base::Json> owner, const base::Json* node)
{
    return StoredText(std::make_shared<const Shared>(std::move(owner), node));
}

const std::string& StoredText::str() const
{
    return shared_->get();
}

std::size_t StoredText::givenSize() const
{
    // A printed form's text is written once, when first asked for; given text never changes.
    return shared_->node ? 0 : shared_->text.size();
}

} // namespace dravo::data
