#include "data/read_xml_job.h"

namespace dravo::data {

void ReadXmlJob::parse(std::string_view data)
{
    parseXml(data, *this);
}

void ReadXmlJob::startDocument()
{
    curPath_.assign(1, '/');
    curValue_.reset();
    path_.clear();
    value_.clear();
    parm_.clear();
    clearValues();
}

void ReadXmlJob::startElement(std::string_view name, const XmlAttributes& attrs)
{
    path_.push_back(curPath_.size());
    value_.push_back(std::move(curValue_));
    curPath_ += name;
    curPath_ += '/';
    if (atLabelPath(curPath_))
        parm_.push_back(snapshot());
    const std::size_t length = curPath_.size();
    for (std::size_t i = 0, n = attrs.size(); i < n; ++i) {
        curPath_ += '@';
        curPath_ += attrs.name(i);
        store(curPath_, StoredText(attrs.value(i)));
        curPath_.resize(length);
    }
    curValue_.reset();
}

void ReadXmlJob::characters(std::string_view content)
{
    if (curValue_ && !curValue_->empty())
        curValue_->append(content);
    else
        curValue_ = std::string(content);
}

void ReadXmlJob::endElement(std::string_view)
{
    static const StoredText none("None");
    store(curPath_, curValue_ ? StoredText(std::move(*curValue_)) : none);
    if (atLabelPath(curPath_)) {
        createLabel();
        restore(std::move(parm_.back()));
        parm_.pop_back();
    }
    curValue_ = std::move(value_.back());
    value_.pop_back();
    curPath_.resize(path_.back());
    path_.pop_back();
}

} // namespace dravo::data
