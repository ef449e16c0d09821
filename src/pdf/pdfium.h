#pragma once

#include <mutex>
#include <string>

namespace dravo::pdf {

/// Bitmap formats of the rasteriser library, by its own numbers.
inline constexpr int FPDFBitmap_Gray = 1;
inline constexpr int FPDFBitmap_BGR = 2;
inline constexpr int FPDFBitmap_BGRx = 3;
inline constexpr int FPDFBitmap_BGRA = 4;

/// A transformation matrix as the library lays it out.
struct FS_MATRIX {
    float a, b, c, d, e, f;
};

/// A rectangle as the library lays it out.
struct FS_RECTF {
    float left, top, right, bottom;
};

/// The PDFium rasteriser, loaded at run time from a shared library file and initialised once
/// per process; it is never unloaded. Its exports are typed members named as the exports.
///
/// The library is not safe for calls from several threads, not even on separate documents, so
/// the members are reached only through a `Session`, which holds the one process-wide mutex of
/// the library for as long as it lives. Hold a session only around library calls: never while
/// waiting for anything else, and never while a caller's code runs.
class PDFium {
public:
    using Handle = void*;

    /// Holds the library's mutex; `->` reaches the exports.
    class Session {
    public:
        const PDFium* operator->() const { return api_; }

    private:
        friend class PDFium;
        Session(std::unique_lock<std::mutex> lock, const PDFium* api)
            : lock_(std::move(lock)), api_(api)
        {
        }
        std::unique_lock<std::mutex> lock_;
        const PDFium* api_;
    };

    /// The file to load, a path relative to the working folder or absolute. Default:
    /// "lib/libpdfium.so". Takes effect at the next load: once the library is loaded, it stays.
    static void setLibraryPath(std::string path);

    /// Loads and initialises the library at first use, then enters a session. A library that
    /// cannot be loaded, or that lacks an export, is a SystemError naming the file and the
    /// loader's reason, and leaves nothing loaded: the next call tries again.
    static Session enter();

    /// Whether a load has succeeded in this process.
    static bool loaded();

    Handle (*FPDF_LoadMemDocument)(const void* data, int size, const char* password) = nullptr;
    void (*FPDF_CloseDocument)(Handle document) = nullptr;
    int (*FPDF_GetPageCount)(Handle document) = nullptr;
    Handle (*FPDF_LoadPage)(Handle document, int index) = nullptr;
    void (*FPDF_ClosePage)(Handle page) = nullptr;
    double (*FPDF_GetPageWidth)(Handle page) = nullptr;
    double (*FPDF_GetPageHeight)(Handle page) = nullptr;
    void (*FPDF_RenderPageBitmap)(Handle bitmap, Handle page, int startX, int startY, int sizeX,
                                  int sizeY, int rotate, int flags) = nullptr;
    Handle (*FPDFBitmap_Create)(int width, int height, int alpha) = nullptr;
    Handle (*FPDFBitmap_CreateEx)(int width, int height, int format, void* firstScan,
                                  int stride) = nullptr;
    void (*FPDFBitmap_FillRect)(Handle bitmap, int left, int top, int width, int height,
                                unsigned long colour) = nullptr;
    void* (*FPDFBitmap_GetBuffer)(Handle bitmap) = nullptr;
    void (*FPDFBitmap_Destroy)(Handle bitmap) = nullptr;
    int (*FPDFPage_TransFormWithClip)(Handle page, const FS_MATRIX* matrix,
                                      const FS_RECTF* clip) = nullptr;

private:
    PDFium() = default;
    static PDFium& instance();
};

} // namespace dravo::pdf
