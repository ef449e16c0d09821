/*
 * Reads one named stream out of an OLE compound file in memory, and writes a compound file that
 * holds a single stream, both through libgsf. The library's objects are reference counted, so each
 * is held in a GsfPtr that drops its reference on return and on a throw alike. Reading goes from
 * memory input to container to child stream and ends in a copied string. Writing goes the other
 * way, and there the order of the closes matters.
 */
#include "data/compound_file.h"

#include "base/error.h"
#include "base/log.h"
#include "base/text.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <memory>
#include <mutex>

namespace dravo::data {

namespace {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GsfPtr = std::unique_ptr<T, Unref>;

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};

constexpr std::size_t kMaxStream = std::size_t(512) << 20;

/// The compound file library complains on standard error about every damaged file it is
/// shown; damaged files are outside input, so its complaints go to the debug log instead.
void quietenLibrary()
{
    static std::once_flag once;
    // GLib keeps log handlers for the whole process, so one installation serves all threads. It
    // also catches what other users of these domains log.
    std::call_once(once, [] {
        for (const char* domain : {"libgsf", "libgsf:msole", "libgsf:MSOLE"})
            g_log_set_handler(
                domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK),
                [](const gchar* where, GLogLevelFlags, const gchar* message, gpointer) {
                    base::logger("data.compound").debug("{}: {}", where ? where : "", message);
                },
                nullptr);
    });
}

} // namespace

std::string readCompoundStream(std::string_view data, std::string_view name)
{
    quietenLibrary();
    // FALSE leaves the bytes with the caller: the library reads them in place, so data must stay
    // valid until this function returns.
    GsfPtr<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8*>(data.data()),
                                                static_cast<gsf_off_t>(data.size()), FALSE));
    GError* error = nullptr;
    GsfPtr<GsfInfile> file(gsf_infile_msole_new(input.get(), &error));
    // Takes the error over at once, so that it is freed even when the throw below leaves the
    // function. The plain pointer stays usable for the message.
    std::unique_ptr<GError, ErrorFree> owned(error);
    if (!file)
        throw base::ValueError(std::string("not a compound file: ") +
                               (error ? error->message : "unreadable"));
    GsfPtr<GsfInput> stream;
    // Looks only at the direct children of the root, and the first name that matches wins.
    for (int i = 0, n = gsf_infile_num_children(file.get()); i < n; ++i) {
        const char* child = gsf_infile_name_by_index(file.get(), i);
        if (child && base::equalsIgnoreCase(child, name)) {
            stream.reset(gsf_infile_child_by_index(file.get(), i));
            break;
        }
    }
    if (!stream)
        throw base::KeyError("the compound file has no stream \"" + std::string(name) + "\"");
    gsf_off_t size = gsf_input_size(stream.get());
    // The size is what the file claims, so it is tested before a string of that size is allocated.
    // The negative case comes first because the cast would turn it into a huge number.
    if (size < 0 || static_cast<std::size_t>(size) > kMaxStream)
        throw base::ValueError("the stream \"" + std::string(name) + "\" is too large");
    std::string out(static_cast<std::size_t>(size), '\0');
    if (size > 0 && !gsf_input_read(stream.get(), static_cast<std::size_t>(size),
                                    reinterpret_cast<guint8*>(out.data())))
        throw base::ValueError("the stream \"" + std::string(name) + "\" is damaged");
    return out;
}

std::string writeCompoundFile(std::string_view name, std::string_view content)
{
    GsfPtr<GsfOutput> memory(gsf_output_memory_new());
    {
        GsfPtr<GsfOutfile> file(gsf_outfile_msole_new(memory.get()));
        GsfPtr<GsfOutput> stream(
            gsf_outfile_new_child(file.get(), std::string(name).c_str(), FALSE));
        // The order of the conditions is the order of the work: write, close the child, then close
        // the container, which is when the library completes the file's directory and tables.
        if (!stream ||
            !gsf_output_write(stream.get(), content.size(),
                              reinterpret_cast<const guint8*>(content.data())) ||
            !gsf_output_close(stream.get()) || !gsf_output_close(GSF_OUTPUT(file.get())))
            throw base::SystemError("cannot write the compound file");
    }
    // The buffer belongs to the memory output, so it is copied into the result before that object
    // is released.
    auto* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory.get()));
    gsf_off_t size = gsf_output_size(memory.get());
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

} // namespace dravo::data
