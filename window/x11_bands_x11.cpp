// The band image on X11. The image's memory is written only between puts the server has
// finished: Reclaim is an XSync, after which the server has carried out every request sent
// (a shared-memory put copies from the segment while it is carried out). The functions are
// called on the program's thread, the thread SDL's driver uses the same connection on.
#include "window/x11_bands.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "sdl/sdl_api.h"

// Xlib defines macros (None, Status, Bool) that clash with names in our headers: last.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace korveld {

namespace {

#define KORVELD_X11_FUNCTIONS(X)                                                                   \
    X(XSync)                                                                                       \
    X(XFlush)                                                                                      \
    X(XCreateGC)                                                                                   \
    X(XFreeGC)                                                                                     \
    X(XGetWindowAttributes)                                                                        \
    X(XCreateImage)                                                                                \
    X(XPutImage)                                                                                   \
    X(XSetErrorHandler)                                                                            \
    X(XDisplayString)                                                                              \
    X(XFree)

#define KORVELD_XEXT_FUNCTIONS(X)                                                                  \
    X(XShmQueryExtension)                                                                          \
    X(XShmCreateImage)                                                                             \
    X(XShmAttach)                                                                                  \
    X(XShmDetach)                                                                                  \
    X(XShmPutImage)

// The Xlib and MIT-SHM functions used here, each a pointer of the function's own type.
struct XApi {
#define KORVELD_X_POINTER(name) decltype(&::name) name = nullptr;
    KORVELD_X11_FUNCTIONS(KORVELD_X_POINTER)
    KORVELD_XEXT_FUNCTIONS(KORVELD_X_POINTER)
#undef KORVELD_X_POINTER
};

// libX11 and libXext, opened once and never closed (SDL keeps them loaded as well). nullptr
// when either library or any function is missing, with the reason in `why`.
const XApi* LoadedX(std::string& why)
{
    static std::string failure;
    static const std::optional<XApi> api = [&]() -> std::optional<XApi> {
        void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        void* xext = x11 != nullptr ? dlopen("libXext.so.6", RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (xext == nullptr) {
            const char* error = dlerror();
            failure = error != nullptr ? error : "no libX11 or libXext";
            return std::nullopt;
        }
        XApi x;
        std::string missing;
        const auto resolve = [&](void* library, auto& pointer, const char* name) {
            void* address = dlsym(library, name);
            if (address == nullptr) {
                missing += missing.empty() ? name : std::string(", ") + name;
                return;
            }
            pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(address);
        };
#define KORVELD_X11_RESOLVE(name) resolve(x11, x.name, #name);
#define KORVELD_XEXT_RESOLVE(name) resolve(xext, x.name, #name);
        KORVELD_X11_FUNCTIONS(KORVELD_X11_RESOLVE)
        KORVELD_XEXT_FUNCTIONS(KORVELD_XEXT_RESOLVE)
#undef KORVELD_X11_RESOLVE
#undef KORVELD_XEXT_RESOLVE
        if (!missing.empty()) {
            failure = "libX11 or libXext lacks " + missing;
            return std::nullopt;
        }
        return x;
    }();
    why = failure;
    return api ? &*api : nullptr;
}

// Set while an attach is tried: an X error meanwhile means the server refused it.
bool x_error_seen = false;

extern "C" int NoteXError(Display*, XErrorEvent*)
{
    x_error_seen = true;
    return 0;
}

// A display on this machine, reached through a local socket: only there can the server see
// our shared memory (on another machine, a segment of the same number would be another one).
bool LocalDisplay(std::string_view name)
{
    return name.starts_with(':') || name.starts_with("unix:");
}

// The shift of an 8-bit colour component's mask; -1 when the mask is not 8 bits in a row.
int ShiftOf(unsigned long mask)
{
    const int shift = std::countr_zero(mask);
    return mask != 0 && (mask >> shift) == 0xFF ? shift : -1;
}

// Rows of `width` pixels for a window `height` high: a quarter of them, and at least
// MinBandBytes.
int RowsOf(int width, int height)
{
    const size_t row_bytes = 4 * static_cast<size_t>(width);
    const auto least = static_cast<int>((X11Bands::MinBandBytes + row_bytes - 1) / row_bytes);
    return std::max(least, height / 4);
}

class X11BandImage final : public X11Bands {
  public:
    X11BandImage(const XApi& x, Display* display, Window window, Visual* visual, int depth,
                 PixelLayout layout)
        : x_(x), display_(display), window_(window), visual_(visual), depth_(depth),
          layout_(layout),
          share_(x.XShmQueryExtension(display) != 0 && LocalDisplay(x.XDisplayString(display)))
    {
        XGCValues values{};
        values.graphics_exposures = False;
        gc_ = x_.XCreateGC(display_, window_, GCGraphicsExposures, &values);
    }
    ~X11BandImage() override
    {
        Drop();
        if (gc_ != nullptr) {
            x_.XFreeGC(display_, gc_);
        }
        x_.XSync(display_, False);
    }
    X11BandImage(const X11BandImage&) = delete;
    X11BandImage& operator=(const X11BandImage&) = delete;

    bool Fit(int width, int height) override
    {
        const int rows = RowsOf(width, height);
        if (image_ != nullptr && image_->width >= width && image_->height >= rows) {
            return false;
        }
        Drop();
        if (share_ && !MakeShared(width, rows)) {
            share_ = false; // refused once: the server cannot reach our memory
        }
        if (!share_) {
            MakeSent(width, rows);
        }
        return true;
    }
    PixelLayout Layout() const override { return layout_; }
    bool Shared() const override { return shm_attached_; }

    bool ServerSize(int& width, int& height) const override
    {
        XWindowAttributes attributes{};
        if (x_.XGetWindowAttributes(display_, window_, &attributes) == 0) {
            return false;
        }
        width = attributes.width;
        height = attributes.height;
        return true;
    }

    uint8_t* Memory() override
    {
        return image_ != nullptr ? reinterpret_cast<uint8_t*>(image_->data) : nullptr;
    }
    size_t Capacity() const override
    {
        return image_ != nullptr ? static_cast<size_t>(image_->bytes_per_line) * image_->height : 0;
    }
    void Put(size_t offset, const PixelRect& area) override
    {
        // The pixels at `offset` as an image of their own: the same format, area.w across.
        XImage piece = *image_;
        piece.width = area.w;
        piece.height = area.h;
        piece.bytes_per_line = 4 * area.w;
        piece.data = image_->data + offset;
        const auto w = static_cast<unsigned>(area.w);
        const auto h = static_cast<unsigned>(area.h);
        if (shm_attached_) {
            x_.XShmPutImage(display_, window_, gc_, &piece, 0, 0, area.x, area.y, w, h, False);
        } else {
            x_.XPutImage(display_, window_, gc_, &piece, 0, 0, area.x, area.y, w, h);
        }
    }
    void Reclaim() override
    {
        // XPutImage copies the pixels into the request it sends: only a shared image waits.
        if (shm_attached_) {
            x_.XSync(display_, False);
        }
    }
    void Flush() override { x_.XFlush(display_); }

    bool ok() const { return gc_ != nullptr && image_ != nullptr; }

  private:
    bool MakeShared(int width, int rows)
    {
        image_ =
            x_.XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr,
                               &shm_, static_cast<unsigned>(width), static_cast<unsigned>(rows));
        if (image_ == nullptr || image_->bits_per_pixel != 32) {
            Drop();
            return false;
        }
        const size_t bytes = Capacity();
        shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shm_.shmid < 0) {
            Drop();
            return false;
        }
        void* at = shmat(shm_.shmid, nullptr, 0);
        if (at == reinterpret_cast<void*>(-1)) {
            shmctl(shm_.shmid, IPC_RMID, nullptr);
            shm_.shmid = -1;
            Drop();
            return false;
        }
        shm_.shmaddr = static_cast<char*>(at);
        shm_.readOnly = True;
        image_->data = shm_.shmaddr;
        x_error_seen = false;
        const auto previous = x_.XSetErrorHandler(NoteXError);
        const bool requested = x_.XShmAttach(display_, &shm_) != 0;
        x_.XSync(display_, False); // the server's answer to the attach, if an error
        x_.XSetErrorHandler(previous);
        const bool attached = requested && !x_error_seen;
        // Gone once both sides have let go of it, whatever becomes of either.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        shm_attached_ = attached;
        if (!attached) {
            Drop();
        }
        return attached;
    }
    void MakeSent(int width, int rows)
    {
        image_ =
            x_.XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                            static_cast<unsigned>(width), static_cast<unsigned>(rows), 32, 0);
        if (image_ == nullptr || image_->bits_per_pixel != 32) {
            Drop();
            return;
        }
        // Our pixels are 32-bit words in this machine's byte order; Xlib reorders them for a
        // server of the other one.
        image_->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
        sent_.assign(Capacity(), 0);
        image_->data = sent_.data();
    }
    void Drop()
    {
        if (shm_attached_) {
            x_.XShmDetach(display_, &shm_);
            shm_attached_ = false;
        }
        if (shm_.shmaddr != nullptr) {
            shmdt(shm_.shmaddr);
            shm_.shmaddr = nullptr;
        }
        shm_.shmid = -1;
        if (image_ != nullptr) {
            // The pixels are ours (shared memory or sent_), not Xlib's to free.
            image_->data = nullptr;
            image_->obdata = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
        }
        sent_.clear();
        sent_.shrink_to_fit();
    }

    const XApi& x_;
    Display* display_;
    Window window_;
    Visual* visual_;
    int depth_;
    PixelLayout layout_;
    bool share_;
    GC gc_ = nullptr;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{0, -1, nullptr, False};
    bool shm_attached_ = false;
    std::vector<char> sent_; // the pixels of an image sent over the connection
};

} // namespace

std::unique_ptr<X11Bands> OpenX11Bands(const SdlApi& sdl, SDL_Window* window, int width, int height,
                                       std::string* why)
{
    const auto fail = [why](std::string reason) -> std::unique_ptr<X11Bands> {
        if (why != nullptr) {
            *why = std::move(reason);
        }
        return nullptr;
    };
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (sdl.GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return fail("not an X11 window");
    }
    std::string failure;
    const XApi* x = LoadedX(failure);
    if (x == nullptr) {
        return fail(failure);
    }
    Display* display = info.info.x11.display;
    const Window xwindow = info.info.x11.window;
    XWindowAttributes attributes{};
    if (x->XGetWindowAttributes(display, xwindow, &attributes) == 0 ||
        attributes.visual == nullptr) {
        return fail("no attributes of the X11 window");
    }
    const Visual* v = attributes.visual;
    const int red = ShiftOf(v->red_mask), green = ShiftOf(v->green_mask),
              blue = ShiftOf(v->blue_mask);
    // SDL gives its windows a DirectColor visual where there is one, with a colour map of
    // straight ramps: its pixels mean what TrueColor's do.
    if ((v->c_class != TrueColor && v->c_class != DirectColor) ||
        (attributes.depth != 24 && attributes.depth != 32) || red < 0 || green < 0 || blue < 0) {
        return fail("the X11 window's visual has no 8-bit red, green and blue");
    }
    PixelLayout layout{red, green, blue, 0};
    if (attributes.depth == 32) {
        layout.alpha_mask = ~static_cast<uint32_t>(v->red_mask | v->green_mask | v->blue_mask);
    }
    auto bands = std::make_unique<X11BandImage>(*x, display, xwindow, attributes.visual,
                                                attributes.depth, layout);
    bands->Fit(width, height);
    if (!bands->ok()) {
        return fail("no band image for the X11 window");
    }
    return bands;
}

} // namespace korveld
