// The window program's screen. Where a graphics processor draws, the picture goes into a
// 320 x 400 texture, is scaled up by whole numbers with nearest neighbour into a target
// texture at least as large as the 4:3 area, and that is drawn into the area with linear
// filtering, so every row keeps an even height. Where OpenGL would be rasterised on the CPU
// (or there is none), no renderer is used: SharpScaler draws the same result straight into the
// window's own pixels (shared memory on X11), only the rows that changed, and only those are
// sent on.
#pragma once

#include <SDL.h>

#include <string>
#include <vector>

#include "host/sharp_scaler.h"
#include "machine/machine.h"

namespace window {

class Screen {
 public:
  // Opens the window; false with SDL's reason in `error` when it cannot.
  bool open(std::string& error);
  ~Screen();

  void toggle_fullscreen();
  // Size changes and uncovered parts need the whole window drawn again.
  void window_event(const SDL_WindowEvent& event);
  void show(const pc::Picture& picture);

 private:
  void paint(const pc::Picture* picture);
  void prepare(SDL_Surface* window, const host::Area& area);
  void render(const pc::Picture& picture);
  bool rasterised_in_software();

  SDL_Window* window_ = nullptr;
  bool redraw_ = true;
  int source_w_ = 0, source_h_ = 0;

  // With a renderer.
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* source_ = nullptr;
  SDL_Texture* scaled_ = nullptr;
  int scaled_w_ = 0, scaled_h_ = 0;

  // On the window surface.
  SDL_Surface* surface_ = nullptr;  // the window surface last drawn on
  int surface_w_ = 0, surface_h_ = 0;
  bool graphics_ = false;  // the last picture was shown (not text mode)
  host::Area area_;
  SDL_Surface* staging_ = nullptr;
  host::SharpScaler scaler_;
  std::vector<SDL_Rect> rects_;
};

}  // namespace window
