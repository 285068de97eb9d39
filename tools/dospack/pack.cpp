#include "tools/dospack/pack.h"

#include <algorithm>
#include <array>
#include <limits>
#include <queue>
#include <stdexcept>

namespace dospack {
namespace {

// ---- Values and their slots ------------------------------------------------------------

struct Slot {
  int slot, extra_bits;
  uint32_t extra;
};

Slot slot_of(uint32_t v) {
  if (v < 4) return {(int)v, 0, 0};
  int n = 31 - __builtin_clz(v);
  int b = (int)((v >> (n - 1)) & 1);
  return {2 * n + b, n - 1, v & ((1u << (n - 1)) - 1)};
}

// ---- Bits ------------------------------------------------------------------------------

class BitWriter {
 public:
  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      word_ = (uint16_t)(word_ << 1 | ((value >> i) & 1));
      if (++used_ == 16) flush();
    }
  }
  Bytes finish() {
    if (used_ > 0) {
      word_ = (uint16_t)(word_ << (16 - used_));
      flush();
    }
    return std::move(out_);
  }

 private:
  void flush() {
    out_.push_back((uint8_t)word_);
    out_.push_back((uint8_t)(word_ >> 8));
    word_ = 0;
    used_ = 0;
  }
  Bytes out_;
  uint16_t word_ = 0;
  int used_ = 0;
};

class BitReader {
 public:
  explicit BitReader(const Bytes& in) : in_(in) {}
  // The next bit, or -1 past the end.
  int get() {
    if (left_ == 0) {
      if (at_ + 2 > in_.size()) return -1;
      word_ = (uint16_t)(in_[at_] | in_[at_ + 1] << 8);
      at_ += 2;
      left_ = 16;
    }
    --left_;
    return (word_ >> left_) & 1;
  }

 private:
  const Bytes& in_;
  size_t at_ = 0;
  uint16_t word_ = 0;
  int left_ = 0;
};

// ---- Canonical Huffman codes ----------------------------------------------------------

// Code lengths for FREQUENCIES, none longer than kMaxCodeLength; a lone used symbol gets
// length 1.
std::vector<int> code_lengths(std::vector<uint64_t> freq) {
  size_t n = freq.size();
  std::vector<int> lengths(n, 0);
  for (;;) {
    std::vector<size_t> used;
    for (size_t i = 0; i < n; ++i)
      if (freq[i]) used.push_back(i);
    if (used.empty()) return lengths;
    if (used.size() == 1) {
      lengths[used[0]] = 1;
      return lengths;
    }
    // Nodes: leaves first, then the merged ones; ties go to the lower index.
    std::vector<uint64_t> weight;
    std::vector<int> parent;
    using Item = std::pair<uint64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    for (size_t i : used) {
      queue.push({freq[i], (int)weight.size()});
      weight.push_back(freq[i]);
      parent.push_back(-1);
    }
    while (queue.size() > 1) {
      auto [wa, a] = queue.top();
      queue.pop();
      auto [wb, b] = queue.top();
      queue.pop();
      int node = (int)weight.size();
      weight.push_back(wa + wb);
      parent.push_back(-1);
      parent[a] = parent[b] = node;
      queue.push({wa + wb, node});
    }
    int longest = 0;
    for (size_t k = 0; k < used.size(); ++k) {
      int depth = 0;
      for (int p = (int)k; parent[p] >= 0; p = parent[p]) ++depth;
      lengths[used[k]] = depth;
      longest = std::max(longest, depth);
    }
    if (longest <= kMaxCodeLength) return lengths;
    for (auto& f : freq)
      if (f) f = (f + 1) / 2;
    std::fill(lengths.begin(), lengths.end(), 0);
  }
}

// The canonical codes for LENGTHS.
std::vector<uint32_t> canonical_codes(const std::vector<int>& lengths) {
  std::vector<uint32_t> codes(lengths.size(), 0);
  uint32_t code = 0;
  for (int len = 1; len <= kMaxCodeLength; ++len) {
    for (size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s] == len) codes[s] = code++;
    code <<= 1;
  }
  return codes;
}

// A decoder for one alphabet, as the unpacker walks it: the count of codes of each length
// and the symbols in code order.
struct Decoder {
  std::array<int, kMaxCodeLength + 1> count{};
  std::vector<int> symbols;
  explicit Decoder(const std::vector<int>& lengths) {
    for (int len = 1; len <= kMaxCodeLength; ++len)
      for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] == len) {
          ++count[len];
          symbols.push_back((int)s);
        }
  }
  // The next symbol, or -1.
  int decode(BitReader& in) const {
    int v = 0, index = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len) {
      int bit = in.get();
      if (bit < 0) return -1;
      v = 2 * v + bit;
      if (v < count[len]) return symbols[(size_t)(index + v)];
      v -= count[len];
      index += count[len];
    }
    return -1;
  }
};

// ---- Parsing -----------------------------------------------------------------------------

struct Token {
  uint32_t length;  // 0: a literal
  uint32_t offset;  // 0 with a length: the last offset again
};

// Prices in 1/16 bits.
struct Prices {
  std::vector<uint32_t> main, offset;
  uint32_t literal(uint8_t b) const { return main[b]; }
  uint32_t length(uint32_t len) const {
    Slot s = slot_of(len - kMinMatch);
    return main[(size_t)(257 + s.slot)] + 16u * (uint32_t)s.extra_bits;
  }
  uint32_t distance(uint32_t off) const {
    Slot s = slot_of(off - 1);
    return offset[(size_t)(1 + s.slot)] + 16u * (uint32_t)s.extra_bits;
  }
  uint32_t repeat() const { return offset[0]; }
};

Prices prices_from(const std::vector<int>& main_lengths, const std::vector<int>& offset_lengths,
                   uint32_t unused) {
  Prices p;
  for (int len : main_lengths) p.main.push_back(len ? 16u * (uint32_t)len : unused);
  for (int len : offset_lengths) p.offset.push_back(len ? 16u * (uint32_t)len : unused);
  return p;
}

// For each position, the matches worth trying: each the shortest offset for its length, in
// increasing length.
struct Match {
  uint32_t length, offset;
};

class MatchFinder {
 public:
  explicit MatchFinder(const Bytes& data) : data_(data), head_(1u << 16, -1), chain_(data.size()) {
    for (size_t i = 0; i + 2 < data.size(); ++i) {
      uint32_t h = hash(i);
      chain_[i] = head_[h];
      head_[h] = (int32_t)i;
    }
  }
  uint32_t common(size_t a, size_t b, uint32_t limit) const {
    uint32_t n = 0;
    while (n < limit && data_[a + n] == data_[b + n]) ++n;
    return n;
  }
  std::vector<Match> at(size_t i) const {
    std::vector<Match> found;
    size_t n = data_.size();
    uint32_t limit = (uint32_t)std::min<size_t>(kMaxMatch, n - i);
    if (limit < kMinMatch) return found;
    uint32_t best = 1;
    // Offsets 1-8 always (runs and short repeats), then the chain of the next three bytes.
    for (uint32_t off = 1; off <= 8 && off <= i; ++off) {
      uint32_t len = common(i, i - off, limit);
      if (len > best) {
        best = len;
        found.push_back({len, off});
      }
    }
    if (i + 2 < n && best < limit) {
      int depth = 0;
      for (int32_t p = next_before(i); p >= 0 && depth < kDepth; p = chain_[(size_t)p], ++depth) {
        uint32_t off = (uint32_t)(i - (size_t)p);
        if (off > kMaxOffset) break;
        if (off <= 8) continue;
        if (data_[(size_t)p + best] != data_[i + best]) continue;
        uint32_t len = common(i, (size_t)p, limit);
        if (len > best) {
          best = len;
          found.push_back({len, off});
          if (len == limit) break;
        }
      }
    }
    return found;
  }

 private:
  static constexpr int kDepth = 1024;
  uint32_t hash(size_t i) const {
    return ((uint32_t)data_[i] << 8 ^ (uint32_t)data_[i + 1] << 4 ^ (uint32_t)data_[i + 2] * 0x9E5u) &
           0xFFFF;
  }
  // The latest position before I with the same hash.
  int32_t next_before(size_t i) const { return chain_[i]; }
  const Bytes& data_;
  std::vector<int32_t> head_, chain_;
};

// The cheapest tokens for DATA at PRICES, with the last offset followed along the way.
std::vector<Token> parse(const Bytes& data, const std::vector<std::vector<Match>>& matches,
                         const Prices& prices) {
  size_t n = data.size();
  const uint64_t kInfinity = std::numeric_limits<uint64_t>::max();
  std::vector<uint64_t> cost(n + 1, kInfinity);
  std::vector<Token> via(n + 1, {0, 0});
  std::vector<uint32_t> last(n + 1, 0);
  cost[0] = 0;
  auto relax = [&](size_t to, uint64_t c, Token t, uint32_t offset) {
    if (c < cost[to]) {
      cost[to] = c;
      via[to] = t;
      last[to] = offset;
    }
  };
  const uint32_t kAllLengths = 300;  // longer matches are tried at their full length only
  for (size_t i = 0; i < n; ++i) {
    uint64_t c = cost[i];
    relax(i + 1, c + prices.literal(data[i]), {0, 0}, last[i]);
    uint32_t limit = (uint32_t)std::min<size_t>(kMaxMatch, n - i);
    if (last[i] && last[i] <= i) {
      uint32_t len = 0, off = last[i];
      while (len < limit && data[i + len] == data[i + len - off]) ++len;
      for (uint32_t l = kMinMatch; l <= len; ++l) {
        if (l > kAllLengths && l != len) continue;
        relax(i + l, c + prices.length(l) + prices.repeat(), {l, 0}, off);
      }
    }
    uint32_t from = kMinMatch;
    for (const Match& m : matches[i]) {
      uint64_t base = c + prices.distance(m.offset);
      for (uint32_t l = from; l <= m.length; ++l) {
        if (l > kAllLengths && l != m.length) continue;
        relax(i + l, base + prices.length(l), {l, m.offset}, m.offset);
      }
      from = m.length + 1;
    }
  }
  std::vector<Token> tokens;
  for (size_t at = n; at > 0;) {
    Token t = via[at];
    tokens.push_back(t);
    at -= t.length ? t.length : 1;
  }
  std::reverse(tokens.begin(), tokens.end());
  return tokens;
}

// The symbols' frequencies in TOKENS (the end included); an offset that equals the last
// one becomes the repeat.
void count(const std::vector<Token>& tokens, std::vector<uint64_t>& main,
           std::vector<uint64_t>& offset, const Bytes& data) {
  main.assign(kMainSymbols, 0);
  offset.assign(kOffsetSymbols, 0);
  size_t at = 0;
  for (const Token& t : tokens) {
    if (!t.length) {
      ++main[data[at++]];
      continue;
    }
    ++main[(size_t)(257 + slot_of(t.length - kMinMatch).slot)];
    ++offset[t.offset ? (size_t)(1 + slot_of(t.offset - 1).slot) : 0];
    at += t.length;
  }
  ++main[256];
}

Bytes encode(const Bytes& data, const std::vector<Token>& tokens,
             const std::vector<int>& main_lengths, const std::vector<int>& offset_lengths) {
  BitWriter out;
  int before = 0;
  for (const auto* lengths : {&main_lengths, &offset_lengths})
    for (int len : *lengths) {
      if (len == before) {
        out.put(0, 1);
      } else {
        out.put(1, 1);
        out.put((uint32_t)len, 4);
        before = len;
      }
    }
  std::vector<uint32_t> main_codes = canonical_codes(main_lengths);
  std::vector<uint32_t> offset_codes = canonical_codes(offset_lengths);
  auto put_main = [&](int s) { out.put(main_codes[(size_t)s], main_lengths[(size_t)s]); };
  auto put_offset = [&](int s) { out.put(offset_codes[(size_t)s], offset_lengths[(size_t)s]); };
  size_t at = 0;
  uint32_t last = 0;
  for (const Token& t : tokens) {
    if (!t.length) {
      put_main(data[at++]);
      continue;
    }
    Slot ls = slot_of(t.length - kMinMatch);
    put_main(257 + ls.slot);
    out.put(ls.extra, ls.extra_bits);
    uint32_t off = t.offset ? t.offset : last;
    if (off == last) {
      put_offset(0);
    } else {
      Slot os = slot_of(off - 1);
      put_offset(1 + os.slot);
      out.put(os.extra, os.extra_bits);
      last = off;
    }
    at += t.length;
  }
  put_main(256);
  return out.finish();
}

}  // namespace

Bytes pack(const Bytes& data) {
  MatchFinder finder(data);
  std::vector<std::vector<Match>> matches(data.size());
  for (size_t i = 0; i < data.size(); ++i) matches[i] = finder.at(i);

  // First prices: 8 bits a literal, 4 for each other symbol; then each parse's own codes.
  std::vector<int> main_lengths(kMainSymbols, 4), offset_lengths(kOffsetSymbols, 4);
  std::fill(main_lengths.begin(), main_lengths.begin() + 256, 8);
  Prices prices = prices_from(main_lengths, offset_lengths, 16 * 12);
  Bytes best;
  for (int pass = 0; pass < 8; ++pass) {
    std::vector<Token> tokens = parse(data, matches, prices);
    std::vector<uint64_t> main_freq, offset_freq;
    count(tokens, main_freq, offset_freq, data);
    main_lengths = code_lengths(main_freq);
    offset_lengths = code_lengths(offset_freq);
    Bytes stream = encode(data, tokens, main_lengths, offset_lengths);
    if (best.empty() || stream.size() < best.size()) best = std::move(stream);
    prices = prices_from(main_lengths, offset_lengths, 16 * 16);
  }
  return best;
}

std::optional<Bytes> unpack(const Bytes& stream, size_t limit) {
  BitReader in(stream);
  std::vector<int> main_lengths(kMainSymbols), offset_lengths(kOffsetSymbols);
  int before = 0;
  for (auto* lengths : {&main_lengths, &offset_lengths})
    for (int& len : *lengths) {
      int bit = in.get();
      if (bit < 0) return std::nullopt;
      if (bit) {
        before = 0;
        for (int i = 0; i < 4; ++i) {
          int b = in.get();
          if (b < 0) return std::nullopt;
          before = 2 * before + b;
        }
      }
      len = before;
    }
  Decoder main(main_lengths), offsets(offset_lengths);
  auto value = [&](int slot) -> std::optional<uint32_t> {
    if (slot < 4) return (uint32_t)slot;
    int n = slot / 2;
    uint32_t v = 2u | (uint32_t)(slot & 1);
    for (int i = 0; i < n - 1; ++i) {
      int b = in.get();
      if (b < 0) return std::nullopt;
      v = 2 * v + (uint32_t)b;
    }
    return v;
  };
  Bytes out;
  uint32_t last = 0;
  for (;;) {
    int s = main.decode(in);
    if (s < 0) return std::nullopt;
    if (s < 256) {
      if (out.size() >= limit) return std::nullopt;
      out.push_back((uint8_t)s);
      continue;
    }
    if (s == 256) return out;
    auto len = value(s - 257);
    int o = offsets.decode(in);
    if (!len || o < 0) return std::nullopt;
    if (o > 0) {
      auto v = value(o - 1);
      if (!v) return std::nullopt;
      last = *v + 1;
    }
    uint32_t length = *len + kMinMatch;
    if (last == 0 || last > out.size() || out.size() + length > limit) return std::nullopt;
    for (uint32_t k = 0; k < length; ++k) out.push_back(out[out.size() - last]);
  }
}

// ---- Executables ---------------------------------------------------------------------------

namespace {

uint16_t get16(const Bytes& b, size_t at) {
  return (uint16_t)(b[at] | b[at + 1] << 8);
}
void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}

}  // namespace

Executable read_executable(const Bytes& file) {
  if (file.size() < 28 || file[0] != 'M' || file[1] != 'Z')
    throw std::runtime_error("not an MS-DOS executable");
  size_t size = (size_t)get16(file, 4) * 512;
  if (get16(file, 2)) size = size - 512 + get16(file, 2);
  size_t header = (size_t)get16(file, 8) * 16;
  if (get16(file, 4) == 0 || size > file.size() || header > size)
    throw std::runtime_error("the executable's header does not fit the file");
  if (get16(file, 6) != 0) throw std::runtime_error("the executable has relocations");
  Executable exe;
  exe.module.assign(file.begin() + (long)header, file.begin() + (long)size);
  exe.min_paragraphs = get16(file, 0x0A);
  exe.max_paragraphs = get16(file, 0x0C);
  exe.ss = get16(file, 0x0E);
  exe.sp = get16(file, 0x10);
  exe.ip = get16(file, 0x14);
  exe.cs = get16(file, 0x16);
  return exe;
}

Bytes write_executable(const Executable& exe) {
  const uint32_t header = 32;
  uint32_t total = header + (uint32_t)exe.module.size();
  Bytes file(total, 0);
  if (total > 512u * 0xFFFF) throw std::runtime_error("the executable is too large");
  file[0] = 'M';
  file[1] = 'Z';
  put16(file, 0x02, total % 512);
  put16(file, 0x04, (total + 511) / 512);
  put16(file, 0x06, 0);
  put16(file, 0x08, header / 16);
  put16(file, 0x0A, exe.min_paragraphs);
  put16(file, 0x0C, exe.max_paragraphs);
  put16(file, 0x0E, exe.ss);
  put16(file, 0x10, exe.sp);
  put16(file, 0x14, exe.ip);
  put16(file, 0x16, exe.cs);
  put16(file, 0x18, 0x1C);
  std::copy(exe.module.begin(), exe.module.end(), file.begin() + header);
  return file;
}

Bytes pack_executable(const Executable& exe, const Bytes& unpacker) {
  // The unpacker's parameter block, its last 12 bytes: the paragraphs from the module's
  // start to the copy, the bytes of the copy, then the program's IP, CS, SP and SS.
  const size_t kParameters = 12;
  const uint32_t kScratch = 1280;  // dos/unpack.s: the tables and a stack past the copy
  if (unpacker.size() < kParameters || unpacker.size() % 2)
    throw std::runtime_error("the unpacker is not a whole number of words");
  Bytes stream = pack(exe.module);
  Bytes module(unpacker.size() + stream.size() + stream.size() % 2, 0);
  std::copy(unpacker.begin(), unpacker.end(), module.begin());
  std::copy(stream.begin(), stream.end(), module.begin() + (long)unpacker.size());
  uint32_t copy_bytes = (uint32_t)module.size();
  if (copy_bytes + kScratch > 0xFFF0) throw std::runtime_error("the packed image is too large");
  // The copy goes past the unpacked image, which is written from the module's start.
  uint32_t image_paragraphs = ((uint32_t)exe.module.size() + 15) / 16;
  uint32_t moved = image_paragraphs;
  uint32_t needed = std::max(image_paragraphs + exe.min_paragraphs,
                             moved + (copy_bytes + kScratch + 15) / 16);
  uint32_t module_paragraphs = (copy_bytes + 15) / 16;
  Executable packed;
  packed.min_paragraphs = (uint16_t)(needed - module_paragraphs);
  uint32_t spare = exe.max_paragraphs > exe.min_paragraphs ? exe.max_paragraphs - exe.min_paragraphs : 0;
  packed.max_paragraphs = (uint16_t)std::min<uint32_t>(0xFFFF, packed.min_paragraphs + spare);
  if (needed > 0xFFFF) throw std::runtime_error("the program needs more than 1 MB");
  packed.ss = (uint16_t)moved;
  packed.sp = (uint16_t)(copy_bytes + kScratch);
  packed.ip = 0;
  packed.cs = 0;
  size_t p = unpacker.size() - kParameters;
  for (uint32_t v : {moved, copy_bytes, (uint32_t)exe.ip, (uint32_t)exe.cs, (uint32_t)exe.sp,
                     (uint32_t)exe.ss})
    put16(module, (p += 2) - 2, v);
  packed.module = std::move(module);
  return write_executable(packed);
}

}  // namespace dospack
