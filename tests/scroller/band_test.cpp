// The scroll buffers, the plain output and the letter feed, on the emulated VGA.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "modex2/modex2.h"
#include "tests/scroller/harness.h"

using namespace scroller_test;

namespace {

// The message's length with its end byte, the one zero it holds.
std::size_t MESSAGE_BYTES() {
  return std::strlen(reinterpret_cast<const char*>(MESSAGE)) + 1;
}

// Byte offset, within a plane, of the page the band is drawn on. At 80 bytes a row, screen row 85
// starts at 32000 + 6800 = 38800.
constexpr WORD kPage = 32000;
constexpr int kBandRow = 85;

// Band pixel x (0-639) of band row r, from the buffers.
BYTE BandPixel(int r, int x) {
  BYTE* const buffers[4] = {SCROLLBUFFER1, SCROLLBUFFER2, SCROLLBUFFER3, SCROLLBUFFER4};
  // The four buffers hold every fourth pixel each, 160 bytes to a row, so 37 rows take 5920 bytes.
  // Pixel 318 of row 2 is in SCROLLBUFFER3 (318 % 4 = 2) at 320 + 79 = 399.
  return buffers[x % 4][160 * r + x / 4];
}

using Band = std::array<std::array<BYTE, 320>, 37>;
Band ReadBand(pc::Machine& m) {
  Band band;
  for (int r = 0; r < 37; ++r)
    for (int x = 0; x < 320; ++x) band[r][x] = Pixel(m, kPage, kBandRow + r, x);
  return band;
}

TEST(PlainOutput, ScreenPixelXShowsBandPixelFourPointerPlusPhasePlusX) {
  pc::Machine m;
  RunIn(m, [&] {
    ResetScroller();
    BYTE* const buffers[4] = {SCROLLBUFFER1, SCROLLBUFFER2, SCROLLBUFFER3, SCROLLBUFFER4};
    // Neighbouring bytes differ by 5, neighbouring buffers by 61 and neighbouring rows by 33 after
    // wrapping to a byte, so output shifted by one plane, column or row does not match.
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 5920; ++i) buffers[k][i] = BYTE(i * 5 + k * 61 + i / 160);
    struct Case {
      WORD ptr, offs;
    };
    // Pointer 79 with phase 2 reaches furthest right: 4 * 79 + 2 + 319 = 637, still inside the 640
    // pixels of a band row.
    for (Case c : {Case{0, 0}, Case{0, 2}, Case{37, 2}, Case{79, 0}, Case{79, 2}}) {
      SCOPED_TRACE(testing::Message() << "pointer " << c.ptr << " phase " << c.offs);
      SCROLLPTR = c.ptr;
      SCROLLOFFS = c.offs;
      VIDEO_FILL(0, 0x5A, 0);  // whatever was there (count 0: nothing) ...
      // Sequencer register 2 is the plane write mask, and 0Fh enables all four planes, so one
      // filled byte colours four pixels.
      OUTW(0x3C4, 0x0F02);
      VIDEO_FILL(kPage + 80 * 84, 0xEE, 80 * 40);  // ... rows 84-123 dirty
      PRINT_SCROLL();
      EXPECT_EQ(m.vga().seq(2), 0x08);  // left at plane 3
      for (int r = 0; r < 37; ++r)
        for (int x = 0; x < 320; ++x)
          ASSERT_EQ(Pixel(m, kPage, kBandRow + r, x), BandPixel(r, 4 * c.ptr + c.offs + x))
              << "row " << r << " x " << x;
      for (int x = 0; x < 320; ++x) {
        // Rows 84 and 122 border the band's rows 85 to 121. They must keep the fill value, which
        // shows that the output does not run over by a row at either end.
        ASSERT_EQ(Pixel(m, kPage, 84, x), 0xEE);
        ASSERT_EQ(Pixel(m, kPage, 122, x), 0xEE);
      }
    }
  });
}

TEST(PlainOutput, FirstCallDrawsABlackBandAndTheFirstCharacterArrivesAtCall36) {
  const std::vector<BYTE> font = PatternFont(61569);
  const pc::Options options = WithFont("arrival", font);
  pc::Machine m(options);
  RunIn(m, [&] {
    ResetScroller();
    ASSERT_FALSE(LOAD_FONT());
    OUTW(0x3C4, 0x0F02);
    // The band is filled with a nonzero value first, so the black expected from call 1 on has to
    // come from the scroller and not from an empty page.
    VIDEO_FILL(kPage + 80 * kBandRow, 0x99, 80 * 37);
    const int letter = MESSAGE[0] - 'A';
    for (int call = 1; call <= 36; ++call) {
      DO_SCROLLER();
      EXPECT_LE(SCROLLOFFS, 2);
      EXPECT_EQ(SCROLLPTR, call / 2);  // a pointer step on every second call
      const Band band = ReadBand(m);
      for (int r = 0; r < 37; ++r)
        for (int x = 0; x < 320; ++x) {
          BYTE expected = 0;
          // The picture moves two pixels a call, so on call 36 just glyph columns 0 and 1 are in
          // view, at x 318 and 319. A glyph is 37 rows of 64 bytes, or 2368. Its bytes appear with
          // 223 added modulo 256: a font byte of 40 shows as 7.
          if (call == 36 && x >= 318) expected = BYTE(font[letter * 2368 + 64 * r + x - 318] + 223);
          ASSERT_EQ(band[r][x], expected) << "call " << call << " row " << r << " x " << x;
        }
    }
  });
  // A failed ASSERT inside the lambda returns from the lambda alone, so the directory is still
  // removed.
  std::filesystem::remove_all(options.dir);
}

TEST(PlainOutput, TheBandMovesTwoPixelsEveryFrameAcrossThePointerWrap) {
  const pc::Options options = WithFont("wrap", PatternFont(61569));
  pc::Machine m(options);
  RunIn(m, [&] {
    ResetScroller();
    ASSERT_FALSE(LOAD_FONT());
    for (int call = 0; call < 200; ++call) DO_SCROLLER();
    bool wrapped = false;
    Band before{};
    // Pointer steps come every second call and wrap at 80. After 200 calls the pointer is at 100 -
    // 80 = 20, and after 320 it is back at 0, so this range crosses a wrap.
    for (int call = 200; call < 340; ++call) {
      const WORD ptr = SCROLLPTR, offs = SCROLLOFFS;
      DO_SCROLLER();
      const Band now = ReadBand(m);
      if (call > 200) {
        if (ptr == 0 && offs == 0) wrapped = true;
        // The last two columns have just come in and have no counterpart in the previous frame, so
        // the comparison stops at x 317.
        for (int r = 0; r < 37; ++r)
          for (int x = 0; x < 318; ++x)
            ASSERT_EQ(now[r][x], before[r][x + 2]) << "call " << call << " row " << r;
      }
      before = now;
    }
    EXPECT_TRUE(wrapped);
    int lit = 0;  // the comparison saw letters, not only black
    for (const auto& row : before)
      for (BYTE p : row) lit += p != 0;
    EXPECT_GT(lit, 1000);
  });
  std::filesystem::remove_all(options.dir);
}

TEST(LetterFeed, EachByteSetsItsWidthAndGlyph) {
  pc::Machine m;
  RunIn(m, [&] {
    struct Case {
      BYTE byte;
      WORD width;
      WORD glyph;
      WORD type;  // SCROLLTYPE after the fetch
    };
    // Widths count units of four pixels, and a glyph is the letter's index times 2368, so 'I' is
    // at 8 * 2368. FFFFh stands for a blank, since 0 is the valid offset of 'A'. The control bytes
    // and the end byte also take up 6 blank units.
    const Case cases[] = {
        {'I', 3, 8 * 2368, 0}, {'M', 12, 12 * 2368, 0}, {'W', 12, 22 * 2368, 0},
        {'A', 8, 0, 0},        {' ', 6, 0xFFFF, 0},     {0xFF, 6, 0xFFFF, 1},
        {0xFE, 6, 0xFFFF, 0},  {0x00, 6, 0xFFFF, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(int(c.byte));
      ResetScroller();
      const BYTE* at = static_cast<const BYTE*>(std::memchr(MESSAGE, c.byte, MESSAGE_BYTES()));
      ASSERT_NE(at, nullptr);
      CMESS = WORD(at - MESSAGE);
      // With one unit left, a single call uses it up and fetches the next byte, here the one CMESS
      // points at.
      LETTER_WIDTH = 1;
      // FEh clears the type, so its case starts from 1; the others start from 0, where FFh has to
      // set it.
      SCROLLTYPE = c.byte == 0xFE ? 1 : 0;
      CFLIP = 77;
      DRAW_LETTER_PART();
      EXPECT_EQ(LETTER_WIDTH, c.width);
      EXPECT_EQ(CLETTER, c.glyph);
      EXPECT_EQ(SCROLLTYPE, c.type);
      EXPECT_EQ(CMESS, c.byte == 0x00 ? 0 : (at - MESSAGE) + 1);
      EXPECT_EQ(CFLIP, (c.byte == 0xFF || c.byte == 0xFE) ? 0 : 77);
    }
  });
}

TEST(LetterFeed, ABlankUnitZeroesOneColumnOfEachBufferAndNothingElse) {
  pc::Machine m;
  RunIn(m, [&] {
    ResetScroller();
    std::memset(SCROLLBUFFER1, 0x11, 5920);
    std::memset(SCROLLBUFFER2, 0x22, 5920);
    std::memset(SCROLLBUFFER3, 0x33, 5920);
    std::memset(SCROLLBUFFER4, 0x44, 5920);
    // New units go 80 columns right of the pointer. Pointer 79 therefore writes column 159, the
    // last of a buffer row, where a step too far would land in the next row.
    SCROLLPTR = 79;
    LETTER_WIDTH = 3;
    DRAW_LETTER_PART();
    BYTE* const buffers[4] = {SCROLLBUFFER1, SCROLLBUFFER2, SCROLLBUFFER3, SCROLLBUFFER4};
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 5920; ++i)
        ASSERT_EQ(buffers[k][i], i % 160 == 159 ? 0 : 0x11 * (k + 1)) << k << " " << i;
    EXPECT_EQ(LETTER_WIDTH, 2);
  });
}

TEST(LetterFeed, ALetterUnitPutsFourGlyphColumnsLeftmostFirstIntoTheFourBuffers) {
  const std::vector<BYTE> font = PatternFont(61569);
  const pc::Options options = WithFont("unit", font);
  pc::Machine m(options);
  RunIn(m, [&] {
    ResetScroller();
    ASSERT_FALSE(LOAD_FONT());
    std::memset(SCROLLBUFFER1, 0x11, 5920);
    std::memset(SCROLLBUFFER2, 0x22, 5920);
    std::memset(SCROLLBUFFER3, 0x33, 5920);
    std::memset(SCROLLBUFFER4, 0x44, 5920);
    // A unit is four glyph columns, so the sixth starts at column 20 and the offset is 28416 + 20
    // = 28436. Column 20 goes to SCROLLBUFFER1 and column 23 to SCROLLBUFFER4, at buffer column 6
    // + 80 = 86.
    const WORD glyph = 12 * 2368 + 4 * 5;  // the sixth unit of 'M'
    CLETTER = glyph;
    LETTER_WIDTH = 3;
    SCROLLPTR = 6;
    DRAW_LETTER_PART();
    EXPECT_EQ(CLETTER, glyph + 4);
    EXPECT_EQ(LETTER_WIDTH, 2);
    BYTE* const buffers[4] = {SCROLLBUFFER1, SCROLLBUFFER2, SCROLLBUFFER3, SCROLLBUFFER4};
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 5920; ++i) {
        const int row = i / 160, column = i % 160;
        const BYTE want =
            column == 86 ? BYTE(font[glyph + k + 64 * row] + 223) : BYTE(0x11 * (k + 1));
        ASSERT_EQ(buffers[k][i], want)
            << "buffer " << k + 1 << " row " << row << " column " << column;
      }
  });
  std::filesystem::remove_all(options.dir);
}

// Words and their lengths in one stretch of the message.
std::vector<std::string> Words(int from, int to) {
  std::string text(reinterpret_cast<const char*>(MESSAGE) + from, to - from);
  std::vector<std::string> words;
  size_t i = 0;
  while ((i = text.find_first_not_of(' ', i)) != std::string::npos) {
    size_t end = text.find(' ', i);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(i, end - i));
    i = end;
  }
  return words;
}

TEST(Message, HasTheLayoutOfItsEffects) {
  EXPECT_EQ(MESSAGE_BYTES(), 292u);
  const std::pair<int, BYTE> controls[] = {
      {51, 0xFF}, {142, 0xFE}, {160, 0xFF}, {290, 0xFE}, {291, 0x00}};
  int units = 0;
  for (int i = 0; i < 292; ++i) {
    const BYTE b = MESSAGE[i];
    bool control = false;
    for (auto [at, value] : controls) control |= at == i;
    if (control) {
      for (auto [at, value] : controls) {
        if (at == i) {
          EXPECT_EQ(b, value) << i;
        }
      }
    } else {
      ASSERT_TRUE(b == ' ' || (b >= 'A' && b <= 'Z')) << "byte " << i << " is " << int(b);
    }
    // Spaces and control bytes alike count 6 units. At two calls a unit, the total of 1929 gives
    // the pass of 3858 frames that the stretch test expects.
    units += (b >= 'A' && b <= 'Z') ? WIDTH_TABLE[b - 'A'] : 6;
  }
  EXPECT_EQ(units, 1929);
  // Lines: first byte, characters, words; then the spaces after them.
  struct Line {
    int from, chars, words, spaces;
  };
  // The first entry covers bytes 0 to 42 and spaces 43 to 50, ending just before the control byte
  // at 51. An edit to the message moves the start of each later line and the control positions
  // above.
  const Line lines[] = {{0, 43, 8, 8},   {52, 18, 3, 8}, {78, 24, 4, 8},  {110, 16, 3, 16},
                        {143, 9, 2, 8},  {161, 3, 1, 8}, {172, 10, 2, 8}, {190, 8, 1, 8},
                        {206, 16, 2, 8}, {230, 8, 1, 8}, {246, 28, 6, 16}};
  for (const Line& l : lines) {
    SCOPED_TRACE(l.from);
    const auto words = Words(l.from, l.from + l.chars);
    EXPECT_EQ(int(words.size()), l.words);
    EXPECT_NE(MESSAGE[l.from], ' ');
    EXPECT_NE(MESSAGE[l.from + l.chars - 1], ' ');
    std::string joined;
    for (const auto& w : words) joined += (joined.empty() ? "" : " ") + w;
    EXPECT_EQ(joined, std::string(reinterpret_cast<const char*>(MESSAGE) + l.from, l.chars));
    for (int s = 0; s < l.spaces; ++s) EXPECT_EQ(MESSAGE[l.from + l.chars + s], ' ');
    // A byte other than a space must follow, which makes the count of spaces exact and not just a
    // minimum.
    EXPECT_NE(MESSAGE[l.from + l.chars + l.spaces], ' ');
  }
}

TEST(Message, FlipStretchesAndPassLengthInFrames) {
  const pc::Options options = WithFont("stretch", PatternFont(61569));
  pc::Machine m(options);
  RunIn(m, [&] {
    ResetScroller();
    ASSERT_FALSE(LOAD_FONT());
    std::vector<int> on, off;
    WORD type = SCROLLTYPE;
    // Two passes plus 1000 calls are enough for three flips in each direction, so a whole pass can
    // be measured between two flips of the same kind.
    for (int call = 1; call <= 2 * 3858 + 1000; ++call) {
      DO_SCROLLER();
      if (SCROLLTYPE != type) (SCROLLTYPE ? on : off).push_back(call);
      type = SCROLLTYPE;
    }
    ASSERT_GE(on.size(), 3u);
    ASSERT_GE(off.size(), 3u);
    EXPECT_EQ(off[0] - on[0], 1208);
    EXPECT_EQ(off[1] - on[1], 1704);
    EXPECT_EQ(on[2] - on[0], 3858);
    EXPECT_EQ(off[2] - off[0], 3858);
    // The first flip-on byte is fetched after 16 blank units and bytes 0-50.
    EXPECT_EQ(on[0], 2 * (16 + 252 + 7 * 6 + 8 * 6));
  });
  std::filesystem::remove_all(options.dir);
}

}  // namespace
