// svg2bmp: draws an SVG artwork source into a gauge bitmap, or checks an existing one.
//
//   svg2bmp --width W --height H IN.svg OUT.bmp
//   svg2bmp --check --width W --height H FILE.bmp
//
// Every failure is one line on stderr and exit status 2.
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/bitmap/dib.h"
#include "palettise.h"

namespace {

// Turns one SVG into one verified gauge bitmap, or checks a bitmap that exists already. In drawing
// mode the pixels pass from render, through the palettising step, to write_verified, which alone
// touches the output path. In check mode the file is read and put through the same
// check_gauge_bitmap test that a newly written bitmap must pass. No step returns an error to its
// caller's caller: each failure ends in die, so code after a call can rely on its having
// succeeded.
constexpr int exit_fault = 2;

constexpr std::string_view usage_text =
    "usage: svg2bmp --width W --height H IN.svg OUT.bmp\n"
    "       svg2bmp --check --width W --height H FILE.bmp\n"
    "\n"
    "Draws IN.svg at exactly W x H pixels into OUT.bmp, an uncompressed 8-bit bitmap with\n"
    "a 256-colour palette: transparent pixels (alpha below 50%) become palette entry 0,\n"
    "pure black; pure black is used for nothing else, so black artwork comes out\n"
    "near-black. At most 255 colours; fewer come through exactly. The SVG must declare\n"
    "width and height of exactly W x H pixels. OUT.bmp is replaced atomically and only\n"
    "after the written bitmap has been read back and verified.\n"
    "\n"
    "--check verifies that FILE.bmp is such a bitmap of W x H pixels.\n"
    "\n"
    "Exit status: 0 when done, 2 on any fault (one line on stderr).\n";

// Line breaks inside the message, which library texts may carry, become spaces and trailing spaces
// go, so "a\nb\n" prints as "a b". std::exit does not unwind the stack: destructors of local
// objects never run, so anything that must not outlive the process, such as a temporary file, has
// to be removed before the call.
[[noreturn]] void die(const std::string& message) {
    std::string line = message;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::fprintf(stderr, "svg2bmp: %s\n", line.c_str());
    std::exit(exit_fault);
}

struct options {
    // Zero width or height means "not given"; parse_size never returns zero, so the two cannot be
    // confused.
    bool check = false;
    int width = 0;
    int height = 0;
    std::vector<std::string> files;
};

int parse_size(std::string_view name, std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end test refuses "64px", which
    // would otherwise read as 64. Too large a number for an int sets ec, and "-5" parses but fails
    // the range test.
    if (ec != std::errc{} || end != text.data() + text.size() || value <= 0 || value > dib::max_dimension)
        die(std::string(name) + " wants a whole number of pixels from 1 to " +
            std::to_string(dib::max_dimension) + ", not \"" + std::string(text) + "\"");
    return value;
}

// Arguments are taken from left to right, so a fault before --help is reported instead of the
// help, and a repeated size option keeps its last value. Only a leading "--" marks an unknown
// option: "-x" counts as a file name.
options parse_arguments(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage_text.data(), stdout);
            std::exit(0);
        } else if (arg == "--check") {
            o.check = true;
        } else if (arg == "--width" || arg == "--height") {
            if (i + 1 >= argc) die(std::string(arg) + " needs a value (see --help)");
            (arg == "--width" ? o.width : o.height) = parse_size(arg, argv[++i]);
        } else if (arg.starts_with("--")) {
            die("unknown option " + std::string(arg) + " (see --help)");
        } else {
            o.files.emplace_back(arg);
        }
    }
    // Checked only after the loop, because options and files may come in any order. This is also
    // what lets main index the file list without testing its length.
    if (o.width == 0 || o.height == 0) die("--width and --height are required (see --help)");
    const std::size_t wanted = o.check ? 1 : 2;
    if (o.files.size() != wanted)
        die(o.check ? "--check takes one bitmap file (see --help)"
                    : "takes one SVG file and one bitmap file (see --help)");
    return o;
}

// %g drops needless decimals: 64 and 32 give "64x32", while a fractional 64.5 stays visible in the
// message.
std::string size_text(double w, double h) {
    char text[64];
    std::snprintf(text, sizeof text, "%gx%g", w, h);
    return text;
}

// These three deleters let unique_ptr release the C libraries' objects through their own
// functions; unique_ptr skips the call for a null pointer.
struct gobject_unref {
    void operator()(gpointer p) const {
        g_object_unref(p);
    }
};
struct surface_destroy {
    void operator()(cairo_surface_t* s) const {
        cairo_surface_destroy(s);
    }
};
struct context_destroy {
    void operator()(cairo_t* c) const {
        cairo_destroy(c);
    }
};

// Takes ownership of the error. The text is copied before the free because it belongs to the
// GError; a null error is accepted.
std::string take_message(GError* error) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

// Renders the SVG at exactly width x height and returns its premultiplied ARGB pixels,
// one row after another without padding.
std::vector<std::uint32_t> render(const std::string& path, int width, int height) {
    GError* error = nullptr;
    std::unique_ptr<RsvgHandle, gobject_unref> handle(rsvg_handle_new_from_file(path.c_str(), &error));
    if (!handle) die(path + ": cannot read SVG: " + take_message(error));
    // Must come before the size is asked for, since physical units are converted with it: at 96
    // dpi a width of 1in is 96 pixels.
    rsvg_handle_set_dpi(handle.get(), 96.0);

    double svg_width = 0, svg_height = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &svg_width, &svg_height))
        die(path + ": the <svg> element gives no width and height in pixels; " + size_text(width, height) +
            " expected");
    // An exact comparison: artwork 64.5 wide is refused for a 64-pixel bitmap rather than scaled
    // to fit.
    if (svg_width != width || svg_height != height)
        die(path + ": drawn at " + size_text(svg_width, svg_height) + " pixels, but the bitmap is " +
            size_text(width, height));

    std::unique_ptr<cairo_surface_t, surface_destroy> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    // cairo reports failure through a status on the object it returns, not through a null pointer,
    // so the surface needs this test before use.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        die(path + ": cannot make a drawing surface: " +
            cairo_status_to_string(cairo_surface_status(surface.get())));
    {
        // The inner scope ends the drawing context before the surface is flushed and its memory
        // read directly.
        std::unique_ptr<cairo_t, context_destroy> cr(cairo_create(surface.get()));
        const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
        if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error))
            die(path + ": cannot draw: " + take_message(error));
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
            die(path + ": cannot draw: " + cairo_status_to_string(cairo_status(cr.get())));
    }
    cairo_surface_flush(surface.get());

    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get()));
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    // cairo's stride may be larger than width * 4, so rows are copied singly to drop any padding.
    // ARGB32 pixels are native-endian 32-bit values, so a plain byte copy keeps alpha in the top
    // byte.
    for (int y = 0; y < height; ++y)
        std::memcpy(&pixels[static_cast<std::size_t>(y) * width], data + y * stride,
                    static_cast<std::size_t>(width) * 4);
    return pixels;
}

// One write may take only part of the data: if 600 of 1000 bytes go out, the next call starts at
// offset 600 with 400 left. A call interrupted by a signal before writing anything is simply
// repeated.
bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes beside the target, reads the result back and verifies it, then renames it into
// place: OUT is either the old file or a verified new one, never a partial one.
void write_verified(const std::string& out, const dib::bitmap& image) {
    const std::vector<std::uint8_t> bytes = dib::encode_gauge_bitmap(image);
    if (bytes.empty()) die(out + ": internal fault: the converted image cannot be encoded");

    // The temporary file shares the target's directory, and so its file system, which rename needs
    // to replace the target in one step. mkstemp overwrites the X's in place, so from then on temp
    // holds the real name.
    std::string temp = out + ".tmp-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) die(out + ": cannot create a file beside it: " + std::strerror(errno));
    // Removes the temporary file before die ends the process; every failure after mkstemp has to
    // go through here or the file stays behind.
    auto fail = [&temp](const std::string& why) {
        ::unlink(temp.c_str());
        die(why);
    };
    // mkstemp creates the file readable by its owner alone; the bitmap should be readable by
    // others too.
    const bool written = ::fchmod(fd, 0644) == 0 && write_all(fd, bytes);
    // Saved at once because close may overwrite errno. The descriptor is closed even after a
    // failed write, and a failing close counts as a failed write, since some errors surface only
    // there.
    const int write_errno = errno;
    if (::close(fd) != 0 || !written)
        fail(temp + ": cannot write: " + std::strerror(written ? errno : write_errno));

    const dib::file_bytes back = dib::read_file(temp);
    if (!back.error.empty()) fail(back.error);
    const std::string what = out + ": written bitmap fails verification: ";
    if (const std::string why = dib::check_gauge_bitmap(back.bytes, image.width, image.height); !why.empty())
        fail(what + why);
    const dib::parse_result reread = dib::parse_dib(back.bytes);
    if (!reread.ok()) fail(what + reread.error);
    if (reread.image.pixels != image.pixels) fail(what + "pixels differ from the converted image");
    // Only the converted image's own entries are compared: it holds 1 + n colours, while the
    // file's table has 256.
    for (std::size_t i = 0; i < image.palette.size(); ++i)
        if (reread.image.palette[i] != image.palette[i])
            fail(what + "palette differs from the converted image");

    if (::rename(temp.c_str(), out.c_str()) != 0) fail(out + ": cannot replace: " + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
    const options o = parse_arguments(argc, argv);

    // Check mode returns before the second file name is used, as only drawing mode has one.
    if (o.check) {
        const std::string& path = o.files[0];
        const dib::file_bytes file = dib::read_file(path);
        if (!file.error.empty()) die(file.error);
        if (const std::string why = dib::check_gauge_bitmap(file.bytes, o.width, o.height); !why.empty())
            die(path + ": " + why);
        return 0;
    }

    const std::string& in = o.files[0];
    const std::string& out = o.files[1];
    const std::vector<std::uint32_t> pixels = render(in, o.width, o.height);
    // The row step equals the width because render has already removed cairo's padding.
    const dib::bitmap image =
        palettise::from_premultiplied_argb(pixels, o.width, o.height, static_cast<std::size_t>(o.width));
    write_verified(out, image);
    return 0;
}
