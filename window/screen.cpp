// The window program's screen: the window, and the picture drawn into it by the renderer or
// on the CPU.
#include "window/screen.h"

#include <cstdint>

#include "host/frame_hash.h"

namespace window {
namespace {

using host::Area;
using host::Band;
using host::letterbox;
using host::PixelLayout;
// The picture's area is 4:3 and so is this size, so the window opens without black bars.
constexpr int kWindowWidth = 960;
constexpr int kWindowHeight = 720;

}  // namespace

bool Screen::open(std::string& error) {
  window_ = SDL_CreateWindow("Intro", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWindowWidth,
                             kWindowHeight, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window_) {
    error = SDL_GetError();
    return false;
  }
  // Whether OpenGL draws on the CPU can only be asked of a live renderer, so one is made first and
  // given up again if the answer is yes.
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
  if (!renderer_ || rasterised_in_software()) {
    if (renderer_) SDL_DestroyRenderer(renderer_);
    // A null renderer_ is what sends show() to paint() for the rest of the run. SDL does not allow
    // a renderer and a window surface on the same window, so the renderer has to be gone before
    // the surface is asked for.
    renderer_ = nullptr;
    // The window's pixels themselves, not a texture of SDL's in front of them.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Only a test that the window can give a surface: paint() asks for it again at every picture,
    // because a resize makes the old one invalid.
    if (!SDL_GetWindowSurface(window_)) {
      error = SDL_GetError();
      return false;
    }
  }
  SDL_ShowCursor(SDL_DISABLE);
  return true;
}

// Textures go before the renderer that owns them, and the renderer before its window. The surface
// in surface_ belongs to the window and is not freed here. After an open() that failed halfway,
// the null checks skip what was not made.
Screen::~Screen() {
  if (staging_) SDL_FreeSurface(staging_);
  if (scaled_) SDL_DestroyTexture(scaled_);
  if (source_) SDL_DestroyTexture(source_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
}

void Screen::toggle_fullscreen() {
  bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  redraw_ = true;
}

// Nothing is drawn here. The flag waits for the next show(), and only paint() reads it, since the
// renderer's way draws the whole window at each picture anyway.
void Screen::window_event(const SDL_WindowEvent& event) {
  if (event.event == SDL_WINDOWEVENT_EXPOSED || event.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
      event.event == SDL_WINDOWEVENT_RESIZED || event.event == SDL_WINDOWEVENT_RESTORED ||
      event.event == SDL_WINDOWEVENT_MAXIMIZED || event.event == SDL_WINDOWEVENT_SHOWN) {
    redraw_ = true;
  }
}

void Screen::show(const pc::Picture& picture) {
  const bool graphics = host::shows_graphics(picture);
  if (renderer_) {
    // SDL leaves the back buffer undefined after a present, so it is cleared each time. In text
    // mode this black is all that is shown.
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (graphics) render(picture);
    SDL_RenderPresent(renderer_);
  } else {
    paint(graphics ? &picture : nullptr);
  }
}

// On the CPU, into the window surface.
void Screen::paint(const pc::Picture* picture) {
  SDL_Surface* window = SDL_GetWindowSurface(window_);
  if (!window) return;
  // A new surface can be allocated at the old one's address, so the size is compared as well as
  // the pointer.
  const bool new_surface = window != surface_ || window->w != surface_w_ || window->h != surface_h_;
  bool whole = redraw_ || new_surface || (picture != nullptr) != graphics_;
  redraw_ = false;
  surface_ = window;
  surface_w_ = window->w;
  surface_h_ = window->h;
  graphics_ = picture != nullptr;
  const Area area = letterbox(window->w, window->h);
  if (picture && area.w > 0 &&
      (new_surface || picture->width != source_w_ || picture->height != source_h_ ||
       area.w != area_.w || area.h != area_.h)) {
    source_w_ = picture->width;
    source_h_ = picture->height;
    whole = true;
    prepare(window, area);
  }
  area_ = area;
  // This blackens the bars too, which the scaler does not reach.
  if (whole) SDL_FillRect(window, nullptr, SDL_MapRGB(window->format, 0, 0, 0));
  // In text mode the black window is sent once; later calls return here without sending anything
  // until something asks for a whole redraw.
  if (!picture || area.w <= 0) {
    if (whole) SDL_UpdateWindowSurface(window_);
    return;
  }

  // Straight into the window's pixels when they are 32-bit with 8-bit channels, else
  // through a surface of that kind and SDL's conversion.
  SDL_Surface* target = staging_ ? staging_ : window;
  if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return;
  // SDL's pitch counts bytes and may include padding, while the scaler steps in 32-bit pixels:
  // 3840 bytes are 960 pixels.
  const size_t pitch = static_cast<size_t>(target->pitch) / 4;
  uint32_t* pixels = static_cast<uint32_t*>(target->pixels);
  // The staging surface is only as large as the area and is filled from its own corner. In the
  // window the picture starts at the area's corner: with x 0, y 40 and a pitch of 960, that is
  // 38400 pixels in.
  if (!staging_) pixels += static_cast<size_t>(area.y) * pitch + area.x;
  const std::vector<Band>& bands = scaler_.scale(picture->rgb.data(), pixels, pitch, whole);
  // SDL does not allow a blit from a locked surface, so this comes before the copying below.
  if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);

  rects_.clear();
  // Bands count rows from the top of the area, rectangles from the top of the window: band row 10
  // in an area at y 40 becomes row 50.
  for (const Band& band : bands) rects_.push_back({area.x, area.y + band.y, area.w, band.h});
  if (staging_) {
    for (const SDL_Rect& rect : rects_) {
      SDL_Rect from{0, rect.y - area.y, rect.w, rect.h};
      // SDL_BlitSurface writes the clipped rectangle back into its last argument, so it gets a
      // copy; rects_ is still needed for the update below.
      SDL_Rect to = rect;
      SDL_BlitSurface(staging_, &from, window, &to);
    }
  }
  // A whole redraw has changed the bars as well, which the rectangles do not cover. When no row
  // changed, nothing is sent.
  if (whole) {
    SDL_UpdateWindowSurface(window_);
  } else if (!rects_.empty()) {
    SDL_UpdateWindowSurfaceRects(window_, rects_.data(), static_cast<int>(rects_.size()));
  }
}

// The scaler for a new size or window format.
void Screen::prepare(SDL_Surface* window, const Area& area) {
  if (staging_) SDL_FreeSurface(staging_);
  staging_ = nullptr;
  const SDL_PixelFormat* f = window->format;
  PixelLayout layout;
  // No loss means that a channel has all 8 bits, and a shift divisible by 8 that it fills one
  // byte. A 16-bit 5-6-5 window fails this and goes through the staging surface.
  if (f->BytesPerPixel == 4 && f->Rloss == 0 && f->Gloss == 0 && f->Bloss == 0 &&
      f->Rshift % 8 == 0 && f->Gshift % 8 == 0 && f->Bshift % 8 == 0) {
    layout = {f->Rshift, f->Gshift, f->Bshift, f->Amask};
  } else {
    staging_ = SDL_CreateRGBSurfaceWithFormat(0, area.w, area.h, 32, SDL_PIXELFORMAT_XRGB8888);
    if (staging_) SDL_SetSurfaceBlendMode(staging_, SDL_BLENDMODE_NONE);
  }
  scaler_.setup(source_w_, source_h_, area.w, area.h, layout);
}

// With a renderer: only the picture is uploaded; the renderer scales it.
void Screen::render(const pc::Picture& picture) {
  if (!source_ || picture.width != source_w_ || picture.height != source_h_) {
    if (source_) SDL_DestroyTexture(source_);
    source_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                picture.width, picture.height);
    if (!source_) return;
    SDL_SetTextureScaleMode(source_, SDL_ScaleModeNearest);
    source_w_ = picture.width;
    source_h_ = picture.height;
    // No texture has this size, so the check further down makes a new target for the new source.
    scaled_w_ = scaled_h_ = 0;
  }
  // 32-bit pixels, the renderers' own format, so the upload needs no conversion.
  void* locked = nullptr;
  int pitch = 0;
  // A locked streaming texture is for writing only and need not hold the last picture, so every
  // pixel is written again.
  if (SDL_LockTexture(source_, nullptr, &locked, &pitch) != 0) return;
  const uint8_t* rgb = picture.rgb.data();
  for (int y = 0; y < source_h_; ++y) {
    // Each row is found from the pitch, as the texture's rows may be padded; the source bytes run
    // on without gaps, three to a pixel.
    uint32_t* p =
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked) + static_cast<size_t>(y) * pitch);
    for (int x = 0; x < source_w_; ++x, rgb += 3) {
      // Red 0x12, green 0x34 and blue 0x56 give 0xFF123456, with alpha opaque.
      p[x] = 0xFF000000u | uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2];
    }
  }
  SDL_UnlockTexture(source_);

  int out_w = 0, out_h = 0;
  // The size in real pixels: on a high-DPI display it can be larger than the window's own size.
  SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
  const Area a = letterbox(out_w, out_h);
  if (a.w <= 0) return;
  const SDL_Rect area{a.x, a.y, a.w, a.h};
  // The two factors are independent, because the source's pixels are not square: 320 x 400 needs
  // at least 3 across and 2 down to cover 960 x 720.
  const int kx = host::prescale(a.w, source_w_);
  const int ky = host::prescale(a.h, source_h_);
  if (SDL_RenderTargetSupported(renderer_) &&
      (scaled_ == nullptr || scaled_w_ != kx * source_w_ || scaled_h_ != ky * source_h_)) {
    if (scaled_) SDL_DestroyTexture(scaled_);
    scaled_w_ = kx * source_w_;
    scaled_h_ = ky * source_h_;
    scaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                scaled_w_, scaled_h_);
    if (scaled_) SDL_SetTextureScaleMode(scaled_, SDL_ScaleModeLinear);
  }
  // The whole-number step goes into the target, then the smooth one into the window. Without a
  // usable target the source is drawn into the area directly with nearest neighbour, where rows
  // can differ in height.
  if (scaled_ && SDL_SetRenderTarget(renderer_, scaled_) == 0) {
    SDL_RenderCopy(renderer_, source_, nullptr, nullptr);
    // Drawing must return to the window before the second copy, or the target would be copied onto
    // itself.
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_RenderCopy(renderer_, scaled_, nullptr, &area);
  } else {
    SDL_RenderCopy(renderer_, source_, nullptr, &area);
  }
}

// Whether the OpenGL renderer in use draws on the CPU (Mesa's llvmpipe, softpipe, swrast),
// or is SDL's software renderer itself.
bool Screen::rasterised_in_software() {
  SDL_RendererInfo info{};
  // Where the renderer cannot be identified, the answer is no and open() keeps it.
  if (SDL_GetRendererInfo(renderer_, &info) != 0 || !info.name) return false;
  if (SDL_strcmp(info.name, "software") == 0) return true;
  // The prefix also matches SDL's "opengles" and "opengles2".
  if (SDL_strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned int);
  // The function needs a current OpenGL context, which creating the renderer has provided.
  auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (!get_string) return false;
  const unsigned char* name = get_string(0x1F01);  // GL_RENDERER
  if (!name) return false;
  const char* text = reinterpret_cast<const char*>(name);
  return SDL_strstr(text, "llvmpipe") || SDL_strstr(text, "softpipe") ||
         SDL_strstr(text, "swrast") || SDL_strstr(text, "Software Rasterizer");
}
}  // namespace window
