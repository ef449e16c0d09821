/*
 * Loads the rasteriser library on first use and hands out locked access to its exports. The path,
 * the loaded flag and the loading of the export table are guarded by one mutex, which enter moves
 * into the returned Session, so it stays held until that session ends. The mutex is not recursive:
 * a thread that holds a session must not call enter, loaded or setLibraryPath.
 */
#include "pdf/pdfium.h"

#include "base/error.h"

#include <dlfcn.h>
#include <memory>

namespace dravo::pdf {

namespace {

struct Loader {
    std::mutex mutex; // the library's own: every call into it runs under this
    std::string path = "lib/libpdfium.so";
    bool loaded = false;
};

Loader& loader()
{
    static Loader l;
    return l;
}

// Closes the library again when load throws before it gives up ownership.
struct LibraryCloser {
    void operator()(void* handle) const { ::dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

template <class Function>
void resolve(void* library, const char* name, Function& member, const std::string& path)
{
    void* symbol = ::dlsym(library, name);
    if (!symbol)
        throw base::SystemError("the rasteriser library " + path + " lacks " + name);
    member = reinterpret_cast<Function>(symbol);
}

// Resolves every export before the library is initialised, so that a library that lacks one
// is closed again untouched.
void load(PDFium& api, const std::string& path)
{
    ::dlerror();
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
    // library's symbols out of the lookup for others.
    LibraryHandle library(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        const char* reason = ::dlerror();
        throw base::SystemError("cannot load the rasteriser library: " +
                                std::string(reason ? reason : path));
    }
    void (*init)() = nullptr;
    // Exports are collected in a copy, so a missing one throws with the shared table unchanged.
    PDFium staged = api;
    resolve(library.get(), "FPDF_InitLibrary", init, path);
    resolve(library.get(), "FPDF_LoadMemDocument", staged.FPDF_LoadMemDocument, path);
    resolve(library.get(), "FPDF_CloseDocument", staged.FPDF_CloseDocument, path);
    resolve(library.get(), "FPDF_GetPageCount", staged.FPDF_GetPageCount, path);
    resolve(library.get(), "FPDF_LoadPage", staged.FPDF_LoadPage, path);
    resolve(library.get(), "FPDF_ClosePage", staged.FPDF_ClosePage, path);
    resolve(library.get(), "FPDF_GetPageWidth", staged.FPDF_GetPageWidth, path);
    resolve(library.get(), "FPDF_GetPageHeight", staged.FPDF_GetPageHeight, path);
    resolve(library.get(), "FPDF_RenderPageBitmap", staged.FPDF_RenderPageBitmap, path);
    resolve(library.get(), "FPDFBitmap_Create", staged.FPDFBitmap_Create, path);
    resolve(library.get(), "FPDFBitmap_CreateEx", staged.FPDFBitmap_CreateEx, path);
    resolve(library.get(), "FPDFBitmap_FillRect", staged.FPDFBitmap_FillRect, path);
    resolve(library.get(), "FPDFBitmap_GetBuffer", staged.FPDFBitmap_GetBuffer, path);
    resolve(library.get(), "FPDFBitmap_Destroy", staged.FPDFBitmap_Destroy, path);
    resolve(library.get(), "FPDFPage_TransFormWithClip", staged.FPDFPage_TransFormWithClip, path);
    init();
    api = staged;
    (void)library.release(); // loaded for the rest of the process
}

} // namespace

PDFium& PDFium::instance()
{
    static PDFium api;
    return api;
}

void PDFium::setLibraryPath(std::string path)
{
    std::lock_guard lock(loader().mutex);
    loader().path = std::move(path);
}

bool PDFium::loaded()
{
    std::lock_guard lock(loader().mutex);
    return loader().loaded;
}

PDFium::Session PDFium::enter()
{
    Loader& l = loader();
    // The lock comes before the test, so of several threads entering first, one loads and the
    // others find it done.
    std::unique_lock lock(l.mutex);
    if (!l.loaded) {
        load(instance(), l.path);
        // Set only after load returns; if it throws, the flag stays false and the next enter tries
        // again with the path set by then.
        l.loaded = true;
    }
    return Session(std::move(lock), &instance());
}

} // namespace dravo::pdf
