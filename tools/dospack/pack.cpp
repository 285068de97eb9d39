/*
 * Compresses a program image with LZ77 matches and canonical Huffman codes, and wraps the result
 * behind an unpacker as a new MZ file. Packing goes round in a loop: parse finds the cheapest
 * tokens at the current prices, encode writes them with codes made from their own frequencies, and
 * those codes give the prices for the next parse. Writing, counting and unpacking must agree on
 * the order of symbols and on the list of recent offsets, which runs on across blocks. The unpack
 * function reverses the stream and refuses a malformed one. The executable functions need the
 * image to have no relocations.
 */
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

// The slot of V, where values below 2^DIRECT have a slot each.
Slot slot_of(uint32_t v, int direct) {
  // Zero has to leave here, since __builtin_clz is undefined for it.
  if (v < (1u << direct)) return {(int)v, 0, 0};
  int n = 31 - __builtin_clz(v);
  int b = (int)((v >> (n - 1)) & 1);
  // Above the direct values, the top bit's place and the bit below it choose the slot, and the
  // remaining bits go along as extra. With DIRECT 2, 13 is 1101b: n is 3 and b is 1, so the slot
  // is 4 + 2 + 1 = 7 with two extra bits of value 1.
  return {(1 << direct) + 2 * (n - direct) + b, n - 1, v & ((1u << (n - 1)) - 1)};
}
Slot length_slot(uint32_t length) {
  // Shifted so that the shortest match is value 0; a length below kMinMatch would wrap round.
  return slot_of(length - kMinMatch, kLengthDirect);
}
Slot offset_slot(uint32_t offset) {
  // Offset 1 is value 0, so offset 0 must not get here; unpack adds the 1 again.
  return slot_of(offset - 1, kOffsetDirect);
}

// ---- Bits ------------------------------------------------------------------------------

class BitWriter {
 public:
  // The highest bit goes first. With BITS 0 nothing is written, which lets callers put the extra
  // bits of a slot that has none.
  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      word_ = (uint16_t)(word_ << 1 | ((value >> i) & 1));
      if (++used_ == 16) flush();
    }
  }
  Bytes finish() {
    if (used_ > 0) {
      // The bits still waiting move to the top of the word and zeros fill the rest: a single 1 bit
      // becomes 8000h, stored as the bytes 00h and 80h. The result is moved out, so the writer is
      // finished after this.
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
      // Input is taken in little-endian words, as BitWriter stores them, so a lone last byte
      // counts as the end.
      if (at_ + 2 > in_.size()) return -1;
      word_ = (uint16_t)(in_[at_] | in_[at_ + 1] << 8);
      at_ += 2;
      left_ = 16;
    }
    --left_;
    return (word_ >> left_) & 1;
  }

 private:
  // A reference, so the stream has to outlive the reader.
  const Bytes& in_;
  size_t at_ = 0;
  uint16_t word_ = 0;
  int left_ = 0;
};

// ---- Canonical Huffman codes ----------------------------------------------------------

// Code lengths for FREQUENCIES, none longer than kMaxCodeLength; a lone used symbol gets
// length 1.
std::vector<int> code_lengths(std::vector<uint64_t> freq, int limit = kMaxCodeLength) {
  // Builds a Huffman tree and measures its depth; if it is too deep, flattens the frequencies and
  // builds it again. The frequencies are a copy because that changes them. An alphabet without any
  // used symbol, such as the offsets of a block without matches, keeps all its lengths at 0.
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
    // A smallest-first queue; comparing the index after the weight makes the result the same on
    // every run.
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
      // A merged node comes after its children and the root keeps parent -1, so the number of
      // steps up is the code's length.
      for (int p = (int)k; parent[p] >= 0; p = parent[p]) ++depth;
      lengths[used[k]] = depth;
      longest = std::max(longest, depth);
    }
    if (longest <= limit) return lengths;
    // Halving brings the weights closer together, which makes the tree shallower. It rounds up, so
    // that a used symbol stays used: 5 becomes 3, and 1 stays 1.
    for (auto& f : freq)
      if (f) f = (f + 1) / 2;
    std::fill(lengths.begin(), lengths.end(), 0);
  }
}

// The canonical codes for LENGTHS.
std::vector<uint32_t> canonical_codes(const std::vector<int>& lengths) {
  std::vector<uint32_t> codes(lengths.size(), 0);
  uint32_t code = 0;
  // Codes are given out by length and then by symbol. Lengths 2, 1, 0, 2 give symbol 1 the code 0,
  // symbol 0 the code 10 and symbol 3 the code 11; symbol 2 has none. Decoder lists its symbols in
  // the same order and depends on it.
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
    // V is the code's distance from the first code of the current length. For lengths 2, 1, 0, 2
    // the symbols are 1, 0, 3: the bits 11 give v = 1, not below the one code of length 1, so v
    // becomes 0 and index 1; the next bit makes v = 1, below 2, and the result is symbols[2],
    // which is 3.
    int v = 0, index = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len) {
      int bit = in.get();
      if (bit < 0) return -1;
      v = 2 * v + bit;
      if (v < count[len]) return symbols[(size_t)(index + v)];
      v -= count[len];
      index += count[len];
    }
    // Bits that belong to no code end here, as the 1 bit can when a lone symbol has the code 0.
    return -1;
  }
};

// ---- Parsing -----------------------------------------------------------------------------

struct Token {
  uint32_t length;  // 0: a literal
  uint32_t offset;
};

// The last three offsets, the latest first; a match names one of them or a new offset,
// which then comes first. A named one moves to the front.
struct Reps {
  // Zero marks an entry that is not filled yet, as no real offset is 0.
  std::array<uint32_t, kReps> r{};
  int find(uint32_t off) const {
    for (int k = 0; k < kReps; ++k)
      if (r[(size_t)k] == off) return k;
    return -1;
  }
  void use(uint32_t off) {
    // An offset that is not in the list pushes out the last one. From 5, 9, 7, using 9 gives 9, 5,
    // 7 and using 4 gives 4, 5, 9. An offset is therefore not listed twice, and its index is
    // unambiguous.
    int k = find(off);
    if (k < 0) k = kReps - 1;
    for (; k > 0; --k) r[(size_t)k] = r[(size_t)k - 1];
    r[0] = off;
  }
};

// A new offset's extra bits: the top ones raw, the low kAlignBits (when there are that
// many) from the align alphabet.
struct OffsetBits {
  int slot, raw_bits;
  uint32_t raw;
  int align;  // -1: none
};
OffsetBits offset_bits(uint32_t off) {
  Slot s = offset_slot(off);
  // Too few extra bits to fill an align symbol: they are all written raw.
  if (s.extra_bits < kAlignBits) return {s.slot, s.extra_bits, s.extra, -1};
  return {s.slot, s.extra_bits - kAlignBits, s.extra >> kAlignBits,
          (int)(s.extra & ((1u << kAlignBits) - 1))};
}

// Prices in 1/16 bits.
struct Prices {
  std::vector<uint32_t> main, offset, align;
  // The main alphabet holds the bytes at 0-255, the end of a block at 256 and the length slots
  // from 257.
  uint32_t literal(uint8_t b) const { return main[b]; }
  uint32_t length(uint32_t len) const {
    Slot s = length_slot(len);
    return main[(size_t)(257 + s.slot)] + 16u * (uint32_t)s.extra_bits;
  }
  uint32_t distance(uint32_t off, const Reps& reps) const {
    // The price depends on the repeats at that point: a listed offset costs its symbol alone, a
    // new one its slot, its raw bits and its align symbol.
    int k = reps.find(off);
    if (k >= 0) return offset[(size_t)k];
    OffsetBits b = offset_bits(off);
    return offset[(size_t)(kReps + b.slot)] + 16u * (uint32_t)b.raw_bits +
           (b.align >= 0 ? align[(size_t)b.align] : 0);
  }
};

Prices prices_from(const std::vector<int>& main_lengths, const std::vector<int>& offset_lengths,
                   const std::vector<int>& align_lengths, uint32_t unused) {
  Prices p;
  // A symbol that the last parse did not use has no code, but it gets the price UNUSED instead of
  // nothing, so the next parse can still choose it and does not take it for free.
  for (int len : main_lengths) p.main.push_back(len ? 16u * (uint32_t)len : unused);
  for (int len : offset_lengths) p.offset.push_back(len ? 16u * (uint32_t)len : unused);
  for (int len : align_lengths) p.align.push_back(len ? 16u * (uint32_t)len : unused);
  return p;
}

// For each position, the matches worth trying: each the shortest offset for its length, in
// increasing length.
struct Match {
  uint32_t length, offset;
};

// Finds earlier copies of the bytes at a position. The constructor links each position to the
// latest one before it with the same hash, and the matches are searched on demand and remembered,
// since they depend on the data alone and every parse asks for them again.
class MatchFinder {
 public:
  explicit MatchFinder(const Bytes& data)
      : data_(data),
        head_(1u << 16, -1),
        chain_(data.size()),
        found_(data.size()),
        done_(data.size(), false) {
    // The hash reads three bytes, so the last two positions get no link; find checks for that
    // before it follows the chain.
    for (size_t i = 0; i + 2 < data.size(); ++i) {
      uint32_t h = hash(i);
      chain_[i] = head_[h];
      head_[h] = (int32_t)i;
    }
  }
  // The two stretches may overlap: in a run of one byte, offset 1 matches all the way to LIMIT.
  // The caller keeps LIMIT within the data left after the later position.
  uint32_t common(size_t a, size_t b, uint32_t limit) const {
    uint32_t n = 0;
    while (n < limit && data_[a + n] == data_[b + n]) ++n;
    return n;
  }
  // The matches at I, found once.
  const std::vector<Match>& at(size_t i) {
    if (!done_[i]) {
      found_[i] = find(i);
      done_[i] = true;
    }
    return found_[i];
  }

 private:
  std::vector<Match> find(size_t i) const {
    std::vector<Match> found;
    size_t n = data_.size();
    uint32_t limit = (uint32_t)std::min<size_t>(kMaxMatch, n - i);
    if (limit < kMinMatch) return found;
    // Starting from 1 drops matches of a single byte, and taking only longer ones from here on
    // gives the increasing lengths. Offsets are tried in rising order, so the first match of a
    // length has the shortest offset.
    uint32_t best = 1;
    // Near offsets always (runs, short repeats and pairs of bytes), then the chain of the
    // next three bytes.
    for (uint32_t off = 1; off <= kNear && off <= i && best < limit; ++off) {
      // A match longer than BEST must agree at this byte; one comparison rules out most candidates
      // before the full count. BEST stays below LIMIT here, which keeps the index inside the data.
      if (data_[i - off + best] != data_[i + best]) continue;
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
        // The chain runs backwards through the data, so all later candidates would be farther away
        // still.
        if (off > kMaxOffset) break;
        // Already tried by the loop above. Such a step still uses up depth.
        if (off <= kNear) continue;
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

  // Limits the time spent on data with very long chains, at the price of missing older matches.
  static constexpr int kDepth = 1024;
  static constexpr uint32_t kNear = 512;
  // Different bytes may share a hash; this costs time only, as common compares the bytes
  // themselves.
  uint32_t hash(size_t i) const {
    return ((uint32_t)data_[i] << 8 ^ (uint32_t)data_[i + 1] << 4 ^
            (uint32_t)data_[i + 2] * 0x9E5u) &
           0xFFFF;
  }
  // The latest position before I with the same hash.
  int32_t next_before(size_t i) const { return chain_[i]; }
  const Bytes& data_;
  std::vector<int32_t> head_, chain_;
  std::vector<std::vector<Match>> found_;
  std::vector<bool> done_;
};

// The cheapest tokens for DATA, with the last offsets followed along the way; the prices
// of position i are PRICES[BLOCK[i]]. A match of kLong bytes or more is taken as it is:
// the positions inside it are not tried (long runs cost no time).
std::vector<Token> parse(const Bytes& data, MatchFinder& finder, const std::vector<Prices>& prices,
                         const std::vector<uint16_t>& block) {
  size_t n = data.size();
  const uint64_t kInfinity = std::numeric_limits<uint64_t>::max();
  // The cheapest known way to reach each position, the token that arrives there and the repeats
  // after it. Tokens lead only forward, so a position's cost is final when the loop gets to it.
  std::vector<uint64_t> cost(n + 1, kInfinity);
  std::vector<Token> via(n + 1, {0, 0});
  std::vector<Reps> reps(n + 1);
  cost[0] = 0;
  auto relax = [&](size_t from, size_t to, uint64_t c, Token t) {
    if (c < cost[to]) {
      cost[to] = c;
      via[to] = t;
      // Only the repeats of the cheapest way are kept. A dearer way whose repeats would have paid
      // off later is lost, so the result is cheapest within that limit.
      reps[to] = reps[from];
      if (t.length) reps[to].use(t.offset);
    }
  };
  const uint32_t kLong = 300;
  size_t skip_to = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i < skip_to) continue;
    const Prices& p = prices[block[i]];
    uint64_t c = cost[i];
    // The literal makes the next position reachable at all times, so a path to the end exists even
    // without matches.
    relax(i, i + 1, c + p.literal(data[i]), {0, 0});
    uint32_t limit = (uint32_t)std::min<size_t>(kMaxMatch, n - i);
    uint32_t longest = 0;
    for (uint32_t off : reps[i].r) {
      // Skips unfilled entries and offsets that reach back before the start of the data.
      if (!off || off > i) continue;
      uint32_t len = finder.common(i, i - off, limit);
      uint64_t base = c + p.distance(off, reps[i]);
      for (uint32_t l = kMinMatch; l <= len; ++l) {
        // Above kLong, only the full length is tried: for 1000 bytes, the lengths up to 300 and
        // then 1000.
        if (l > kLong && l != len) continue;
        relax(i, i + l, base + p.length(l), {l, off});
      }
      longest = std::max(longest, len);
    }
    // Each length is priced with the first match that reaches it, the one with the shortest
    // offset. With matches of 4 bytes at offset 10 and 9 bytes at offset 600, lengths up to 4 use
    // offset 10 and 5 to 9 use offset 600.
    uint32_t from = kMinMatch;
    for (const Match& m : finder.at(i)) {
      uint64_t base = c + p.distance(m.offset, reps[i]);
      for (uint32_t l = from; l <= m.length; ++l) {
        if (l > kLong && l != m.length) continue;
        relax(i, i + l, base + p.length(l), {l, m.offset});
      }
      from = m.length + 1;
      longest = std::max(longest, m.length);
    }
    // The position jumped to has been reached above by the full-length match, so its cost is known
    // when the loop resumes there.
    if (longest >= kLong) skip_to = i + longest;
  }
  std::vector<Token> tokens;
  // The way is followed back from the end, each token giving its own start, and then turned round.
  for (size_t at = n; at > 0;) {
    Token t = via[at];
    tokens.push_back(t);
    at -= t.length ? t.length : 1;
  }
  std::reverse(tokens.begin(), tokens.end());
  return tokens;
}

// The symbols that TOKENS[FIRST, LAST) give, one by one: LITERAL(byte) or MATCH(length,
// offset, the repeat it names or -1). REPS and AT are where the walk stands.
template <typename Literal, typename Match>
void walk(const Bytes& data, const std::vector<Token>& tokens, size_t first, size_t last,
          size_t& at, Reps& reps, Literal literal, Match match) {
  for (size_t k = first; k < last; ++k) {
    const Token& t = tokens[k];
    if (!t.length) {
      literal(data[at++]);
      continue;
    }
    // The repeat is looked up before the offset moves to the front; afterwards it would be found
    // at index 0 every time.
    match(t.length, t.offset, reps.find(t.offset));
    reps.use(t.offset);
    at += t.length;
  }
}

// How often each symbol of the three alphabets occurs in a block; lengths_for turns them into
// Alphabets, the code lengths.
struct Frequencies {
  std::vector<uint64_t> main = std::vector<uint64_t>(kMainSymbols, 0);
  std::vector<uint64_t> offset = std::vector<uint64_t>(kOffsetSymbols, 0);
  std::vector<uint64_t> align = std::vector<uint64_t>(kAlignSymbols, 0);
};

struct Alphabets {
  std::vector<int> main, offset, align;
};

// The frequencies of a block's symbols, its end included.
Frequencies frequencies(const Bytes& data, const std::vector<Token>& tokens, size_t first,
                        size_t last, size_t& at, Reps& reps) {
  Frequencies f;
  walk(
      data, tokens, first, last, at, reps, [&](uint8_t b) { ++f.main[b]; },
      [&](uint32_t length, uint32_t off, int rep) {
        ++f.main[(size_t)(257 + length_slot(length).slot)];
        if (rep >= 0) {
          ++f.offset[(size_t)rep];
          return;
        }
        OffsetBits b = offset_bits(off);
        ++f.offset[(size_t)(kReps + b.slot)];
        if (b.align >= 0) ++f.align[(size_t)b.align];
      });
  // The end symbol is counted too, because encode writes it after the tokens. It also means that
  // the main alphabet is not empty, even for a block without tokens.
  ++f.main[256];
  return f;
}

Alphabets lengths_for(const Frequencies& f) {
  return {code_lengths(f.main), code_lengths(f.offset), code_lengths(f.align)};
}

// A block's code lengths (the three alphabets' one after another) as the symbols of the
// code-length alphabet: 0-15 a length, 16 the length before again 3-6 times (2 extra bits),
// 17 a run of 3-10 zeros (3 bits), 18 a run of 11-138 zeros (7 bits).
struct LengthToken {
  int symbol, extra_bits;
  uint32_t extra;
};
std::vector<LengthToken> length_tokens(const Alphabets& a) {
  // The three alphabets are joined before the runs are looked for, so a run may cross from one
  // into the next. Symbols up to 15 are the lengths themselves, so a longer code could not be told
  // from the run symbols.
  std::vector<int> all;
  for (const auto* lengths : {&a.main, &a.offset, &a.align})
    all.insert(all.end(), lengths->begin(), lengths->end());
  std::vector<LengthToken> tokens;
  for (size_t i = 0; i < all.size();) {
    size_t run = 1;
    while (i + run < all.size() && all[i + run] == all[i]) ++run;
    if (all[i] == 0 && run >= 11) {
      // A longer run goes on in the next round: 300 zeros become 138, 138 and 24, with extra
      // values 127, 127 and 13.
      run = std::min<size_t>(run, 138);
      tokens.push_back({18, 7, (uint32_t)(run - 11)});
    } else if (all[i] == 0 && run >= 3) {
      tokens.push_back({17, 3, (uint32_t)(run - 3)});
    } else {
      // The length is written once and then repeated. Five codes of length 5 become the symbol 5
      // and a 16 with extra value 1, for four more. Fewer than three repeats are written out
      // singly.
      tokens.push_back({all[i], 0, 0});
      run = 1;
      size_t again = 0;
      while (i + 1 + again < all.size() && all[i + 1 + again] == all[i] && again < 6) ++again;
      if (again >= 3) {
        tokens.push_back({16, 2, (uint32_t)(again - 3)});
        run += again;
      }
    }
    i += run;
  }
  return tokens;
}

// The code of the code-length alphabet: kLengthCodeSymbols lengths of 3 bits.
std::vector<int> length_code(const std::vector<LengthToken>& tokens) {
  std::vector<uint64_t> freq(kLengthCodeSymbols, 0);
  for (const LengthToken& t : tokens) ++freq[(size_t)t.symbol];
  // Limited to 7 because each of these lengths is stored in 3 bits.
  return code_lengths(freq, 7);
}

void put_lengths(BitWriter& out, const Alphabets& a) {
  std::vector<LengthToken> tokens = length_tokens(a);
  std::vector<int> code = length_code(tokens);
  std::vector<uint32_t> codes = canonical_codes(code);
  // All the lengths of this small code go out first, zeros included, since the reader needs them
  // to decode the tokens that follow.
  for (int len : code) out.put((uint32_t)len, 3);
  for (const LengthToken& t : tokens) {
    out.put(codes[(size_t)t.symbol], code[(size_t)t.symbol]);
    out.put(t.extra, t.extra_bits);
  }
}
uint64_t lengths_bits(const Alphabets& a) {
  std::vector<LengthToken> tokens = length_tokens(a);
  std::vector<int> code = length_code(tokens);
  // Has to add up exactly what put_lengths writes, or split would weigh its choices against a
  // wrong header size.
  uint64_t bits = 3 * kLengthCodeSymbols;
  for (const LengthToken& t : tokens) bits += (uint64_t)(code[(size_t)t.symbol] + t.extra_bits);
  return bits;
}

// A block's bits, but for the extra bits (the same however the blocks fall): its header and
// its codes.
uint64_t block_bits(const Frequencies& f) {
  Alphabets a = lengths_for(f);
  uint64_t bits = 1 + lengths_bits(a);  // the bit after the end, the code lengths
  for (size_t s = 0; s < f.main.size(); ++s) bits += f.main[s] * (uint64_t)a.main[s];
  for (size_t s = 0; s < f.offset.size(); ++s) bits += f.offset[s] * (uint64_t)a.offset[s];
  for (size_t s = 0; s < f.align.size(); ++s) bits += f.align[s] * (uint64_t)a.align[s];
  return bits;
}

// The blocks for TOKENS, each the index of its first token: a block is split in two where
// that saves the most bits, as long as a split saves any.
std::vector<size_t> split(const Bytes& data, const std::vector<Token>& tokens) {
  // Where each token starts, the repeats before it, and a token every kStep bytes as the
  // places to split.
  const size_t kStep = 128;
  std::vector<size_t> position(tokens.size() + 1);
  std::vector<Reps> reps_at(tokens.size() + 1);
  std::vector<size_t> places;
  {
    size_t at = 0;
    Reps reps;
    for (size_t k = 0; k < tokens.size(); ++k) {
      position[k] = at;
      reps_at[k] = reps;
      // A token is a place if it starts in another 128-byte stretch than the one before it: starts
      // at 120 and 130 make the second a place. A match across several stretches gives one place,
      // not several.
      if (k > 0 && at / kStep != position[k - 1] / kStep) places.push_back(k);
      size_t next = k + 1;
      walk(
          data, tokens, k, next, at, reps, [](uint8_t) {}, [](uint32_t, uint32_t, int) {});
    }
    position[tokens.size()] = at;
    reps_at[tokens.size()] = reps;
  }
  auto bits = [&](size_t first, size_t last) {
    // The recorded position and repeats let any range of tokens be counted by itself, with the
    // same repeats as in the full walk.
    size_t at = position[first];
    Reps reps = reps_at[first];
    return block_bits(frequencies(data, tokens, first, last, at, reps));
  };
  std::vector<size_t> starts;
  auto divide = [&](auto& self, size_t first, size_t last) -> void {
    uint64_t whole = bits(first, last), best = whole;
    // Zero can stand for no split, as token 0 is not among the places.
    size_t best_at = 0;
    for (size_t place : places) {
      if (place <= first || place >= last) continue;
      // Both halves include a header of their own, so a split has to save more than the second
      // header costs.
      uint64_t b = bits(first, place) + bits(place, last);
      if (b < best) {
        best = b;
        best_at = place;
      }
    }
    if (!best_at) {
      starts.push_back(first);
      return;
    }
    // The earlier half goes first, which leaves the starts in ascending order, as encode and
    // prices_of need them.
    self(self, first, best_at);
    self(self, best_at, last);
  };
  divide(divide, 0, tokens.size());
  return starts;
}

Bytes encode(const Bytes& data, const std::vector<Token>& tokens,
             const std::vector<size_t>& starts) {
  BitWriter out;
  size_t at = 0;
  Reps reps;
  for (size_t b = 0; b < starts.size(); ++b) {
    size_t first = starts[b], last = b + 1 < starts.size() ? starts[b + 1] : tokens.size();
    // The block is walked twice, once to count and once to write. The count works on copies, so
    // that the writing starts from the same position and repeats and meets the same symbols.
    size_t count_at = at;
    Reps count_reps = reps;
    Alphabets a = lengths_for(frequencies(data, tokens, first, last, count_at, count_reps));
    put_lengths(out, a);
    std::vector<uint32_t> main_codes = canonical_codes(a.main);
    std::vector<uint32_t> offset_codes = canonical_codes(a.offset);
    std::vector<uint32_t> align_codes = canonical_codes(a.align);
    auto put_main = [&](int s) { out.put(main_codes[(size_t)s], a.main[(size_t)s]); };
    walk(
        data, tokens, first, last, at, reps, [&](uint8_t byte) { put_main(byte); },
        [&](uint32_t length, uint32_t off, int rep) {
          // The order here is the one unpack reads: the length's symbol and extra bits, the
          // offset's symbol, its raw bits, then the align symbol.
          Slot ls = length_slot(length);
          put_main(257 + ls.slot);
          out.put(ls.extra, ls.extra_bits);
          size_t s = rep >= 0 ? (size_t)rep : (size_t)(kReps + offset_bits(off).slot);
          out.put(offset_codes[s], a.offset[s]);
          if (rep >= 0) return;
          OffsetBits o = offset_bits(off);
          out.put(o.raw, o.raw_bits);
          if (o.align >= 0) out.put(align_codes[(size_t)o.align], a.align[(size_t)o.align]);
        });
    put_main(256);
    // After the end symbol, one bit tells whether another block follows.
    out.put(b + 1 < starts.size() ? 1 : 0, 1);
  }
  return out.finish();
}

// The prices of each block of TOKENS, and the block of each position.
void prices_of(const Bytes& data, const std::vector<Token>& tokens,
               const std::vector<size_t>& starts, std::vector<Prices>& prices,
               std::vector<uint16_t>& block) {
  prices.clear();
  size_t at = 0;
  Reps reps;
  for (size_t b = 0; b < starts.size(); ++b) {
    size_t first = starts[b], last = b + 1 < starts.size() ? starts[b + 1] : tokens.size();
    size_t from = at;
    Alphabets a = lengths_for(frequencies(data, tokens, first, last, at, reps));
    prices.push_back(prices_from(a.main, a.offset, a.align, 16 * 16));
    // The positions from the block's start up to where the walk stopped get its number, so the
    // next parse pays this block's prices there, even though its own tokens may fall differently.
    std::fill(block.begin() + (long)from, block.begin() + (long)at, (uint16_t)b);
  }
}

}  // namespace

Bytes pack(const Bytes& data) {
  MatchFinder finder(data);

  // First prices: 8 bits a literal, 4 for each other symbol; then each parse's own codes, in
  // one block, then in the blocks that parse splits into.
  std::vector<int> main(kMainSymbols, 4), offset(kOffsetSymbols, 4), align(kAlignSymbols, 4);
  std::fill(main.begin(), main.begin() + 256, 8);
  std::vector<Prices> prices{prices_from(main, offset, align, 16 * 12)};
  std::vector<uint16_t> block(data.size(), 0);
  std::vector<size_t> starts{0};
  Bytes best;
  // The first five passes use one block and the last five split it. Prices come from the parse
  // before, so they tend to settle, but a pass can also turn out longer; the shortest stream is
  // therefore kept rather than the last.
  for (int pass = 0; pass < 10; ++pass) {
    std::vector<Token> tokens = parse(data, finder, prices, block);
    if (pass >= 5) starts = split(data, tokens);
    Bytes stream = encode(data, tokens, starts);
    if (best.empty() || stream.size() < best.size()) best = std::move(stream);
    prices_of(data, tokens, starts, prices, block);
  }
  return best;
}

// Decodes block by block until the bit after an end symbol is 0. A stream that ends early, holds
// an invalid code, reaches back before the output's start or would give more than LIMIT bytes
// yields nullopt, without a partial result.
std::optional<Bytes> unpack(const Bytes& stream, size_t limit) {
  BitReader in(stream);
  auto bits = [&](int count) -> std::optional<uint32_t> {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
      int b = in.get();
      if (b < 0) return std::nullopt;
      v = 2 * v + (uint32_t)b;
    }
    return v;
  };
  Alphabets a{std::vector<int>(kMainSymbols), std::vector<int>(kOffsetSymbols),
              std::vector<int>(kAlignSymbols)};
  auto read_lengths = [&]() -> bool {
    std::vector<int> code(kLengthCodeSymbols);
    for (int& len : code) {
      auto v = bits(3);
      if (!v) return false;
      len = (int)*v;
    }
    Decoder lengths(code);
    std::vector<int> all;
    size_t total = kMainSymbols + kOffsetSymbols + kAlignSymbols;
    while (all.size() < total) {
      int s = lengths.decode(in);
      if (s < 0) return false;
      if (s < 16) {
        all.push_back(s);
        continue;
      }
      // The counterpart of length_tokens: symbol 18 with extra value 9 stands for 11 + 9 = 20
      // zeros.
      static const int kBits[] = {2, 3, 7}, kBase[] = {3, 3, 11};
      auto extra = bits(kBits[s - 16]);
      // Symbol 16 repeats the length before it, so it cannot come first.
      if (!extra || (s == 16 && all.empty())) return false;
      int value = s == 16 ? all.back() : 0;
      all.insert(all.end(), (size_t)kBase[s - 16] + *extra, value);
    }
    // A last run may overshoot the total; such a stream is refused, not cut to size.
    if (all.size() != total) return false;
    auto at = all.begin();
    for (auto* l : {&a.main, &a.offset, &a.align}) {
      std::copy(at, at + (long)l->size(), l->begin());
      at += (long)l->size();
    }
    return true;
  };
  if (!read_lengths()) return std::nullopt;
  Decoder main(a.main), offsets(a.offset), align(a.align);
  // A slot's value with its extra bits, the low kAlignBits of an offset's from ALIGN.
  auto value = [&](int slot, int direct, const Decoder* low) -> std::optional<uint32_t> {
    // Undoes slot_of. With DIRECT 2, slot 7 becomes 3 after the direct ones are taken off: 3 / 2 +
    // 1 = 2 extra bits and the leading bits 11b, so extra value 1 gives 1101b, which is 13.
    if (slot < (1 << direct)) return (uint32_t)slot;
    slot -= 1 << direct;
    int extra = slot / 2 + direct - 1;
    uint32_t v = 2u | (uint32_t)(slot & 1);
    int raw = low && extra >= kAlignBits ? extra - kAlignBits : extra;
    auto r = bits(raw);
    if (!r) return std::nullopt;
    v = v << raw | *r;
    // No align symbol was written for this value: it is a length, or an offset with too few extra
    // bits.
    if (raw == extra) return v;
    int s = low->decode(in);
    if (s < 0) return std::nullopt;
    return v << kAlignBits | (uint32_t)s;
  };
  Bytes out;
  // Declared outside the loop because the repeats carry over from one block to the next, as they
  // do in encode.
  Reps reps;
  for (;;) {
    int s = main.decode(in);
    if (s < 0) return std::nullopt;
    if (s < 256) {
      if (out.size() >= limit) return std::nullopt;
      out.push_back((uint8_t)s);
      continue;
    }
    if (s == 256) {
      auto more = bits(1);
      if (!more) return std::nullopt;
      if (!*more) return out;
      if (!read_lengths()) return std::nullopt;
      main = Decoder(a.main);
      offsets = Decoder(a.offset);
      align = Decoder(a.align);
      continue;
    }
    auto len = value(s - 257, kLengthDirect, nullptr);
    int o = offsets.decode(in);
    if (!len || o < 0) return std::nullopt;
    uint32_t off;
    if (o < kReps) {
      off = reps.r[(size_t)o];
    } else {
      auto v = value(o - kReps, kOffsetDirect, &align);
      if (!v) return std::nullopt;
      // The slots code the offset less 1.
      off = *v + 1;
    }
    reps.use(off);
    uint32_t length = *len + kMinMatch;
    // An offset of 0 comes from naming a repeat that has not been filled yet.
    if (off == 0 || off > out.size() || out.size() + length > limit) return std::nullopt;
    // Copied byte by byte, since the source may run into bytes that this same match has just
    // added: offset 1 repeats the last byte LENGTH times.
    for (uint32_t k = 0; k < length; ++k) out.push_back(out[out.size() - off]);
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
  // The header counts 512-byte pages and the bytes used in the last one, with 0 for a full page: 3
  // pages and 100 bytes make 1536 - 512 + 100 = 1124. Anything in the file after that is not part
  // of the module.
  size_t size = (size_t)get16(file, 4) * 512;
  if (get16(file, 2)) size = size - 512 + get16(file, 2);
  size_t header = (size_t)get16(file, 8) * 16;
  if (get16(file, 4) == 0 || size > file.size() || header > size)
    throw std::runtime_error("the executable's header does not fit the file");
  // DOS would apply relocations to the image it loads, which after packing is the compressed one,
  // so a program that needs them cannot be packed this way.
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
  // The header's size is stored in paragraphs of 16 bytes, so it has to be a multiple of 16.
  const uint32_t header = 32;
  uint32_t total = header + (uint32_t)exe.module.size();
  Bytes file(total, 0);
  if (total > 512u * 0xFFFF) throw std::runtime_error("the executable is too large");
  file[0] = 'M';
  file[1] = 'Z';
  // The reverse of the sum in read_executable: a total of 1124 is stored as 100 bytes in the last
  // of 3 pages, and a multiple of 512 as 0 bytes with all its pages full.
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
  if (unpacker.size() < kParameters || unpacker.size() % 2)
    throw std::runtime_error("the unpacker is not a whole number of words");
  Bytes stream = pack(exe.module);
  // The new module is the unpacker with the stream right behind it, an even number of bytes in
  // all.
  Bytes module(unpacker.size() + stream.size() + stream.size() % 2, 0);
  std::copy(unpacker.begin(), unpacker.end(), module.begin());
  std::copy(stream.begin(), stream.end(), module.begin() + (long)unpacker.size());
  uint32_t copy_bytes = (uint32_t)module.size();
  // The copy and its scratch space share one segment, and their sum becomes the stack pointer, so
  // it has to fit in 16 bits.
  if (copy_bytes + kUnpackerScratch > 0xFFF0)
    throw std::runtime_error("the packed image is too large");
  // The copy goes past the unpacked image, which is written from the module's start.
  uint32_t image_paragraphs = ((uint32_t)exe.module.size() + 15) / 16;
  uint32_t moved = image_paragraphs;
  // Memory must hold the larger of two layouts: the program with the room it asked for, or the
  // unpacked image with the copy and its scratch space above it.
  uint32_t needed = std::max(image_paragraphs + exe.min_paragraphs,
                             moved + (copy_bytes + kUnpackerScratch + 15) / 16);
  uint32_t module_paragraphs = (copy_bytes + 15) / 16;
  Executable packed;
  // DOS counts the minimum on top of the loaded module, so the module's own size comes off. An
  // image of 2500 paragraphs that asks for 5000 more needs 7500; packed into 20000 bytes, or 1250
  // paragraphs, it has to ask for 6250.
  packed.min_paragraphs = (uint16_t)(needed - module_paragraphs);
  uint32_t spare =
      exe.max_paragraphs > exe.min_paragraphs ? exe.max_paragraphs - exe.min_paragraphs : 0;
  // The program keeps the same leeway above its minimum as before, capped at what the field can
  // hold: a maximum of FFFFh stays FFFFh as long as the minimum has not shrunk.
  packed.max_paragraphs = (uint16_t)std::min<uint32_t>(0xFFFF, packed.min_paragraphs + spare);
  if (needed > 0xFFFF) throw std::runtime_error("the program needs more than 1 MB");
  // The stack lies in the copy's segment and starts at the top of the scratch space, so it grows
  // down towards the copy's end.
  packed.ss = (uint16_t)moved;
  packed.sp = (uint16_t)(copy_bytes + kUnpackerScratch);
  packed.ip = 0;
  packed.cs = 0;
  size_t p = unpacker.size() - kParameters;
  // Fills in the six parameter words in the module's copy of the unpacker; the one passed in is
  // left as it was. Their order is fixed by the block's layout.
  for (uint32_t v :
       {moved, copy_bytes, (uint32_t)exe.ip, (uint32_t)exe.cs, (uint32_t)exe.sp, (uint32_t)exe.ss})
    put16(module, (p += 2) - 2, v);
  packed.module = std::move(module);
  return write_executable(packed);
}

}  // namespace dospack
