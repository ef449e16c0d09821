/*
 * Turns the first page of a PDF held in memory into a drawing that no longer needs its source:
 * box, content, resources and the objects these refer to. The copier writes objects as text and
 * notes where each reference's number belongs. Copying the resources fills its queue, so that must
 * come before the queued objects are copied, which can lengthen the queue further.
 */
#include "pdf/drawing.h"

#include "base/crypto.h"
#include "base/error.h"
#include "pdf/qpdf_handles.h"

#include <map>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace dravo::pdf {

namespace {

/// More objects than any drawing needs: a document that references more is refused rather
/// than copied without end.
constexpr std::size_t kMaxObjects = 100'000;

/// Copies objects out of the source document. Every indirect object reached becomes one object
/// of the drawing, once, and references are kept as places to fill in.
class ObjectCopier {
public:
    using Object = Drawing::Data::Object;

    Object copyTop(QPDFObjectHandle h)
    {
        Object out;
        write(h, out, true);
        return out;
    }

    /// Copies every object that the copied ones refer to, in the order they were met.
    std::vector<Object> copyReferred()
    {
        std::vector<Object> objects;
        // Copying an object may append to the queue, so the size is read again each round;
        // iterators would not survive the growth.
        for (std::size_t i = 0; i < queue_.size(); ++i)
            objects.push_back(copyTop(queue_[i]));
        return objects;
    }

private:
    int indexOf(QPDFObjectHandle h)
    {
        // The number is the queue's size before the push, so it is also the object's place in the
        // copied list: 0 for the first, 1 for the second. An object met again keeps its number,
        // which ends cycles.
        const auto [it, fresh] = index_.emplace(h.getObjGen(), static_cast<int>(queue_.size()));
        if (fresh) {
            if (queue_.size() >= kMaxObjects)
                throw base::ValueError("the drawing refers to too many objects");
            queue_.push_back(h);
        }
        return it->second;
    }

    void write(QPDFObjectHandle h, Object& out, bool top)
    {
        // A queued handle is itself indirect; without `top` it would be written as a reference to
        // itself.
        if (!top && h.isIndirect()) {
            out.text += ' ';
            // The offset lies just after the space: in " << /Font " the reference goes at 10.
            out.refs.emplace_back(out.text.size(), indexOf(h));
            return;
        }
        if (h.isStream()) {
            // The entries go without enclosing brackets, unlike a plain dictionary's. The data is
            // copied still encoded, so the filter entries must stay with it.
            writeEntries(h.getDict(), out, "/Length");
            out.stream = true;
            const std::shared_ptr<Buffer> raw = h.getRawStreamData();
            out.streamData.assign(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
        } else if (h.isDictionary()) {
            writeDictionary(h, out, nullptr);
        } else if (h.isArray()) {
            out.text += " [";
            for (QPDFObjectHandle item : h.aitems())
                write(item, out, false);
            out.text += " ]";
        } else {
            out.text += ' ';
            out.text += h.unparse();
        }
    }

    void writeDictionary(QPDFObjectHandle h, Object& out, const char* leaveOut)
    {
        out.text += " <<";
        writeEntries(h, out, leaveOut);
        out.text += " >>";
    }

    void writeEntries(QPDFObjectHandle h, Object& out, const char* leaveOut)
    {
        for (auto [key, value] : h.ditems()) {
            // In PDF a null value means the same as an absent key.
            if ((leaveOut && key == leaveOut) || value.isNull())
                continue;
            out.text += ' ';
            out.text += QPDFObjectHandle::newName(key).unparse();
            write(value, out, false);
        }
    }

    std::map<QPDFObjGen, int> index_;
    std::vector<QPDFObjectHandle> queue_;
};

} // namespace

Drawing Drawing::fromPdf(const std::string& pdf)
{
    return detail::guarded("cannot read the drawing", [&] {
        QPDF qpdf;
        qpdf.setSuppressWarnings(true);
        qpdf.processMemoryFile("drawing", pdf.data(), pdf.size());
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(qpdf).getAllPages();
        if (pages.empty())
            throw base::ValueError("the drawing has no page");
        QPDFPageObjectHelper& page = pages.front();

        auto d = std::make_shared<Data>();
        const PdfRect box = detail::readBox(page, PageBox::Media);
        d->x = box.llx;
        d->y = box.lly;
        d->width = box.urx - box.llx;
        d->height = box.ury - box.lly;
        Pl_String content("drawing content", nullptr, d->content);
        page.pipeContents(&content);

        ObjectCopier copier;
        // Resources may be inherited from the page tree. Without a dictionary the text becomes "
        // << >>".
        QPDFObjectHandle resources = page.getAttribute("/Resources", false);
        d->resources = copier.copyTop(resources.isDictionary() ? resources
                                                               : QPDFObjectHandle::newDictionary());
        d->objects = copier.copyReferred();
        // Identical file bytes give the same key.
        d->key = "F" + base::sha256(pdf);
        return Drawing(std::move(d));
    });
}

double Drawing::width() const
{
    return data_->width;
}

double Drawing::height() const
{
    return data_->height;
}

} // namespace dravo::pdf
